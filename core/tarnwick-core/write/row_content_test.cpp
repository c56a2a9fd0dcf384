/*
 * Checks which stamps the two comparison forms drop, how same_json treats numbers, and how a
 * stored folder name is read. The first three tests work on values in memory; the last one needs
 * the fixture's database.
 */
#include "core/tarnwick-core/write/row_content.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

using row_test::kParentCollection;
using row_test::kParentEntry;
using row_test::row_of;

TEST(RowContent, LeavesOutClockAndUpdateTimeOnly) {
  EntryRow a = row_of<EntryRow>(kParentEntry);
  EntryRow b = a;
  b.hlc = "other";
  b.updated_at = 99;
  // The rows differ in their stamps alone, so the content forms agree, while row_without_hlc still
  // sees the 99 in updatedAt.
  EXPECT_TRUE(same_json(row_content(a), row_content(b)));
  EXPECT_FALSE(same_json(row_without_hlc(a), row_without_hlc(b)));
  b.title = "Other";
  EXPECT_FALSE(same_json(row_content(a), row_content(b)));

  const json::Value content = row_content(a);
  EXPECT_EQ(content.find("hlc"), nullptr);
  EXPECT_EQ(content.find("updatedAt"), nullptr);
  // The creation time stays part of the content, so a row that differs in it compares as
  // different.
  ASSERT_NE(content.find("createdAt"), nullptr);
}

TEST(RowContent, RowsWithoutUpdateTimeLoseOnlyTheirClock) {
  ValueMemberRow m{"E", "P", MemberKind::Tag, "T", "a0", "h"};
  const json::Value content = row_content(m);
  EXPECT_EQ(content.find("hlc"), nullptr);
  // Six fields go in and "hlc" comes out, which leaves entryId, propertyId, kind, memberId and
  // orderKey.
  EXPECT_EQ(content.as_object().size(), 5u);
}

TEST(RowContent, NumbersCompareByValue) {
  struct Case {
    json::Value a, b;
    bool same;
  };
  // The list mixes an unsigned and a signed integer against floats, a number against a string, and
  // numbers nested in an array and in an object, where the same rule must hold.
  const Case cases[] = {
      {json::Value(uint64_t{1}), json::Value(1.0), true},
      {json::Value(int64_t{-2}), json::Value(-2.0), true},
      {json::Value(uint64_t{1}), json::Value(1.5), false},
      {json::Value(uint64_t{1}), json::Value("1"), false},
      {json::Value(json::Array{json::Value(2.0)}), json::Value(json::Array{json::Value(uint64_t{2})}), true},
      {json::Value(json::Object{{"a", json::Value(1.0)}}), json::Value(json::Object{{"a", json::Value(uint64_t{1})}}),
       true},
      {json::Value(json::Object{{"a", json::Value(1.0)}}), json::Value(json::Object{{"b", json::Value(1.0)}}), false},
      {json::Value(), json::Value(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_json(c.a, c.b), c.same) << json::to_text(c.a) << " " << json::to_text(c.b);
}

class RowColumnsTest : public row_test::RowStoreTest {};

TEST_F(RowColumnsTest, FolderColumnReadsDatabase) {
  ASSERT_TRUE(store_collection_row(conn_, row_of<CollectionRow>(kParentCollection), "{}"));
  // Plain SQL sets the column, so the expected enum can come from the reader's own mapping of the
  // text and not from what the writer stored.
  exec("UPDATE collection SET folder = 'database'");
  auto read = read_collection_row(conn_, "C");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->folder, CollectionFolder::Database);
}

}  // namespace
}  // namespace tw::core
