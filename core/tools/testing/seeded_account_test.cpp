/*
 * Checks that the seed commands land in a real engine and that the person and the twk caller read
 * the same counts from a snapshot.
 */
#include "core/tools/testing/seeded_account_test_support.h"

#include "core/tarnwick-core/tool_host.h"

namespace tw::tools::test_support {
namespace {

using SeededAccount = SeededAccountTest;

TEST_F(SeededAccount, HoldsTheSeededCollectionsForEveryCaller) {
  for (const core::Actor& caller : {user_actor(), twk_actor()}) {
    auto snap = core::host_snapshot(engine(), caller);
    ASSERT_TRUE(snap) << snap.error().text();
    // "Notes" and "notes" count as two; the global collection is counted apart, below.
    EXPECT_EQ(snap->collections.size(), 4u);
    EXPECT_EQ(snap->properties.size(), 7u);
    EXPECT_EQ(snap->entries.size(), 4u);
    EXPECT_EQ(snap->tags.size(), 2u);
    EXPECT_EQ(snap->global_collections.size(), 1u);
    // One tag on the morning run and one relation from "Dune".
    EXPECT_EQ(snap->value_members.size(), 2u);
  }
  auto q = core::host_query(engine(), twk_actor(), core::Query{core::CollectionsQuery{}});
  ASSERT_TRUE(q) << q.error().text();
}

}  // namespace
}  // namespace tw::tools::test_support
