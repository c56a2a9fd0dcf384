/*
 * Checks the id filters against small hand-made rows, where each row stands for one way of passing
 * or failing. The comparing filters are run with current rows and again with none, which shows
 * what the lookup of the current row decides. The filter that adds to a set is called repeatedly
 * on the same set to show that it gathers.
 */
#include "core/folder/model/row_id_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;

// The filters ask only whether deleted_at is set, so 1 serves as well as any time. The row is a
// copy, and the one passed in stays as it was.
template <class Row>
Row trashed(Row row) {
  row.deleted_at = 1;
  return row;
}

// Sets of views compare by the text of the ids, so views of literals can equal views into rows.
IdViewSet views(std::initializer_list<std::string_view> ids) { return IdViewSet(ids); }

TEST(RowIdSets, LiveCollectionsAreAliveOnEitherSide) {
  const std::vector<core::CollectionRow> backup = {collection_row("a"), trashed(collection_row("b")),
                                                   trashed(collection_row("c"))};
  const std::vector<core::CollectionRow> current = {trashed(collection_row("a")), collection_row("b"),
                                                    trashed(collection_row("c")), collection_row("d")};
  // One live side is enough: a lives in the backup, b and d in the current data, and c in neither.
  EXPECT_EQ(live_collection_ids(backup, current), views({"a", "b", "d"}));
  EXPECT_TRUE(live_collection_ids({}, {}).empty());
}

TEST(RowIdSets, KeptPropertiesTable) {
  const core::PropertyRow same_kind_trashed_now = trashed(property_row("p1", "c", core::PropertyKind::Number));
  const core::PropertyRow other_kind_trashed_now = trashed(property_row("p2", "c", core::PropertyKind::Text));
  const core::PropertyRow same_kind = property_row("p3", "c", core::PropertyKind::Date);
  // The map holds pointers, so the rows above are named locals that outlive it.
  const std::unordered_map<std::string_view, const core::PropertyRow*> current = {
      {"p1", &same_kind_trashed_now}, {"p2", &other_kind_trashed_now}, {"p3", &same_kind}};
  const std::vector<core::PropertyRow> backup = {
      property_row("p1", "c", core::PropertyKind::Number),  // same kind, in the Trash now: kept
      property_row("p2", "c", core::PropertyKind::Number),  // another kind now: left out
      property_row("p3", "other", core::PropertyKind::Date),  // the collection is not looked at
      property_row("p4", "c"),                                // unknown now: kept
      trashed(property_row("p5", "c")),                       // in the Trash in the backup: never
  };
  EXPECT_EQ(kept_property_ids(backup, current), views({"p1", "p3", "p4"}));
  // With nothing current the kind is not compared, so p2 comes back too; p5 stays out because its
  // own backup row is in the Trash.
  EXPECT_EQ(kept_property_ids(backup, {}), views({"p1", "p2", "p3", "p4"}));
}

TEST(RowIdSets, EntriesToBringBackTable) {
  const core::EntryRow alive = entry_row("e1", "c");
  const core::EntryRow in_trash = trashed(entry_row("e2", "c"));
  const std::unordered_map<std::string_view, const core::EntryRow*> current = {{"e1", &alive}, {"e2", &in_trash}};
  const core::EntryRow b1 = entry_row("e1", "c"), b2 = entry_row("e2", "c"), b3 = entry_row("e3", "c");
  const std::vector<const core::EntryRow*> given = {&b1, &b2, &b3};
  EXPECT_EQ(entries_to_bring_back(given, current), views({"e2", "e3"}));
  // Without current rows even e1 counts as missing.
  EXPECT_EQ(entries_to_bring_back(given, {}), views({"e1", "e2", "e3"}));
}

TEST(RowIdSets, KeptOutFileValuesNameHeldAttachmentsOnce) {
  FolderModel m;
  put_rows(m, attachment_row("att-a"), attachment_row("att-b"));
  IdSet set = {"before"};
  add_kept_out_file_values(set, {}, m);
  EXPECT_EQ(set, IdSet({"before"}));
  // Only the first two rows count, and both give att-a. The tag row fails on its kind although
  // att-b is held, ATT-B differs in case, and the model holds no att-z.
  add_kept_out_file_values(set,
                           {member_row("e", "p", core::MemberKind::File, "att-a"),
                            member_row("e", "q", core::MemberKind::File, "att-a"),
                            member_row("e", "p", core::MemberKind::Tag, "att-b"),
                            member_row("e", "p", core::MemberKind::File, "ATT-B"),
                            member_row("e", "p", core::MemberKind::File, "att-z")},
                           m);
  // The same file under another entry leaves the set as it was.
  add_kept_out_file_values(set, {member_row("f", "p", core::MemberKind::File, "att-a")}, m);
  EXPECT_EQ(set, IdSet({"before", "att-a"}));
  IdSet none;
  add_kept_out_file_values(none, {member_row("e", "p", core::MemberKind::File, "att-a")}, FolderModel{});
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tw::folder
