// Reading the copy of a whole entry on a real engine: every row under it, nothing of other
// entries, an entry in the Trash like any other, an unknown id as none.
#include "core/tarnwick-core/sync/apply/whole_entries.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"

namespace tw::core::sync {
namespace {

// The tests count on two entries from the base fixture: e1 with one text value stamped H5, and e2
// with nothing under it.
class WholeEntryTest : public sync_test::RemoteApplyTest {
 protected:
  // A failed read is reported here as a test failure and then handed on as none, so a test that
  // expects none cannot pass quietly on a database error.
  std::optional<WholeEntry> whole(std::string_view id) {
    auto r = engine().read([&](Connection& c) { return read_whole_entry(c, id); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : std::nullopt;
  }
};

TEST_F(WholeEntryTest, AnEntryComesWithItsValuesMembersAndDocumentsOnly) {
  // e2 gets a member and a document under the same properties and the same tag, so a read that did
  // not filter by entry would return two rows where the test wants one. Setting deleted_at on e1
  // makes it the entry in the Trash.
  exec(R"sql(
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p2', 'c1', 'Tags', 'tags', 'b', 'H1', '{}', 1, 1),
         ('p3', 'c1', 'Notes', 'document', 'c', 'H1', '{}', 1, 1);
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, order_key, hlc)
  VALUES ('e1', 'p2', 'tag', 't1', 'a', 'H2'), ('e2', 'p2', 'tag', 't1', 'a', 'H2');
INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at)
  VALUES ('e1', 'p3', 'Spice', 'H3', 3), ('e2', 'p3', 'Ripley', 'H3', 3);
UPDATE main.entry SET deleted_at = 9 WHERE id = 'e1';
)sql");
  const auto got = whole("e1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entry.id, "e1");
  EXPECT_EQ(got->entry.title, "Dune");
  EXPECT_EQ(got->entry.deleted_at, std::optional<int64_t>(9));
  ASSERT_EQ(got->values.size(), 1u);
  EXPECT_EQ(got->values[0].text, std::optional<std::string>("Dune"));
  EXPECT_EQ(got->values[0].hlc, "H5");
  ASSERT_EQ(got->members.size(), 1u);
  EXPECT_EQ(got->members[0].entry_id, "e1");
  EXPECT_EQ(got->members[0].member_id, "t1");
  ASSERT_EQ(got->documents.size(), 1u);
  // The whole row is compared, which also covers the property id and the time.
  EXPECT_EQ(got->documents[0],
            (DocumentRow{.entry_id = "e1", .property_id = "p3", .markdown = "Spice", .hlc = "H3", .updated_at = 3}));
}

TEST_F(WholeEntryTest, AnEntryWithNothingUnderItAndAnUnknownId) {
  const auto bare = whole("e2");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->entry.id, "e2");
  EXPECT_TRUE(bare->values.empty());
  EXPECT_TRUE(bare->members.empty());
  EXPECT_TRUE(bare->documents.empty());
  // An id without an entry must come back as a successful read holding none, since whole() reports
  // errors on its own.
  EXPECT_FALSE(whole("e404"));
}

}  // namespace
}  // namespace tw::core::sync
