// Held snapshot parts opened at last and applied on a pull's writer: each part whole or not at
// all, the ones that cannot be applied come back with why, and the counts of changed and
// unchanged ops cover only the parts that were applied.
#include "core/tarnwick-core/sync/apply/opened_parts.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"

namespace tw::core::sync {
namespace {

class OpenedPartsTest : public sync_test::RemoteApplyTest {
 protected:
  Result<std::vector<UnappliedPart>> apply(const std::vector<Part>& parts) {
    return with_context<std::vector<UnappliedPart>>(
        [&](PullApplyContext& context) { return apply_opened_parts(context, parts); });
  }
  SyncPut new_tag(std::string_view id) {
    return SyncPut{"tag", std::string(id), row_of(tag_json(id, R"("hlc":"H3",)")), FieldClocks{{"_created", "H3"}},
                   std::nullopt};
  }
};

TEST_F(OpenedPartsTest, EachPartAppliesWholeOrComesBackWithItsReason) {
  const std::vector<Part> parts{
      Part{{}, {Tomb{"tag", "t1", "U9"}}},  // later than the tag's creation clock T1
      // A document update the CRDT engine cannot read fails its part, after a put in the same part.
      Part{{SyncOp{new_tag("t2")},
            SyncOp{SyncDoc{"e1:p1", "I1", "H9", 9, "AAECAwQF", std::nullopt}}},
           {}},
      Part{{SyncOp{new_tag("t3")}}, {Tomb{"entry", "e2", "H9"}}},
  };
  auto unapplied = apply(parts);
  ASSERT_TRUE(unapplied) << unapplied.error().text();
  ASSERT_EQ(unapplied->size(), 1u);
  EXPECT_EQ((*unapplied)[0].position, 1u);
  EXPECT_FALSE((*unapplied)[0].text.empty());
  EXPECT_EQ(stored("tag", "t1"), "none");
  EXPECT_EQ(stored("tag", "t2"), "none") << "the failed part is taken back whole";
  EXPECT_NE(stored("tag", "t3"), "none");
  EXPECT_EQ(stored("entry", "e2"), "none");
  EXPECT_EQ(report_.changed_ops, 3u);
  EXPECT_EQ(report_.unchanged_ops, 0u);
}

TEST_F(OpenedPartsTest, OpsThatChangeNothingCountAsUnchanged) {
  // A tombstone older than the row, and a put of a table no device syncs.
  const std::vector<Part> parts{Part{{SyncOp{SyncPut{"no_such_table", "k", row_of("{}"), std::nullopt, std::nullopt}}},
                                     {Tomb{"tag", "t1", "H0"}}}};
  auto unapplied = apply(parts);
  ASSERT_TRUE(unapplied) << unapplied.error().text();
  EXPECT_TRUE(unapplied->empty());
  EXPECT_NE(stored("tag", "t1"), "none");
  EXPECT_EQ(report_.changed_ops, 0u);
  EXPECT_EQ(report_.unchanged_ops, 2u);
}

}  // namespace
}  // namespace tw::core::sync
