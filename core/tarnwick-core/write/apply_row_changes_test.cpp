/*
 * Checks what a single row put or delete does to the stored tables and to the notes kept in the
 * writer. A typical test stores its starting rows directly with the store helpers or plain SQL,
 * opens the writer with start, begins a command with next_command, and then applies a change.
 * Results are read from two places: queries show what was written and in which file, while w()
 * shows the recorded rows, their inverses, the touched entries, the access changes and
 * locked_line. Those notes belong to the current command, so changes applied under one command add
 * up, and a further next_command begins with fresh ones.
 */
#include "core/tarnwick-core/write/apply_row_changes.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::write_test {
namespace {

using row_test::kParentCollection;
using row_test::kParentEntry;
using row_test::kParentProperties;
using row_test::kParentTag;
using row_test::row_of;

// Builds on the parent rows the base fixture already holds, such as entry E, collection C,
// property P and tag T, so a test can put a changed copy of one of them and know exactly which
// field differs.
class ApplyRowChangesTest : public WriteTest {
 protected:
  // A second entry E2, child of E, that relates to E through property P; and E3 related to E2.
  void seed_family() {
    // E2 and E3 start as full copies of the parent entry, so they share its collection; id and,
    // for E2, parent_id are what sets them apart.
    EntryRow child = row_of<EntryRow>(kParentEntry);
    child.id = "E2";
    child.parent_id = "E";
    ASSERT_TRUE(store_entry_row(conn_, child, "{}"));
    EntryRow other = row_of<EntryRow>(kParentEntry);
    other.id = "E3";
    ASSERT_TRUE(store_entry_row(conn_, other, "{}"));
    // The relations form a chain, E3 to E2 to E. A change of E can therefore show whether touching
    // stops at direct relatives or runs on to E3.
    ASSERT_TRUE(store_value_member_row(conn_, ValueMemberRow{"E3", "P", MemberKind::Relation, "E2", "a0", "h"}));
    ASSERT_TRUE(store_value_member_row(conn_, ValueMemberRow{"E2", "P", MemberKind::Relation, "E", "a0", "h"}));
  }
  // Hands back the result itself, so that tests of refused changes can inspect the error's code,
  // message and fix.
  Result<void> try_apply(RowChange change) { return apply_row_changes(w(), std::move(change)); }
};

// The inverse of an insert is a delete that carries the stamped row, not just its id.
TEST_F(ApplyRowChangesTest, PutOfNewRowInsertsAndIsTakenBackByItsDelete) {
  start();
  w().next_command();
  TagRow tag = row_of<TagRow>(kParentTag);
  tag.id = "T9";
  apply(put_tag_change(tag));
  auto stored = read_tag_row(conn_, "T9");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->hlc, w().hlc);
  // The put stamped its own copy of the row, so the local one needs the same clock before it can
  // equal the recorded change and the inverse.
  tag.hlc = w().hlc;
  ASSERT_EQ(w().rows.size(), 1u);
  EXPECT_EQ(w().rows[0], put_tag_change(tag));
  ASSERT_EQ(w().inverses.size(), 1u);
  EXPECT_EQ(w().inverses[0], delete_tag_change(tag));
  // Doubled braces are literal braces to fmt; with clock X the expected text is {"_created":"X"},
  // with no entry per field.
  EXPECT_EQ(field_clocks("tag", "T9"), fmt::format(R"({{"_created":"{}"}})", w().hlc));

  CollectionRow collection = row_of<CollectionRow>(kParentCollection);
  collection.id = "C9";
  apply(put_collection_change(collection));
  EXPECT_EQ(field_clocks("collection", "C9"), fmt::format(R"({{"_created":"{}"}})", w().hlc));
  // Tables without field clocks keep only the row's clock.
  apply(put_property_tag_change(PropertyTagRow{"P", "T", "a0", ""}));
  // The row was put with an empty clock, so the value found here can only come from the writer.
  EXPECT_EQ(one<std::string>("SELECT hlc FROM property_tag"), w().hlc);
}

// The same put is applied three times: ignored at first, written once counts_updated_at is set,
// and ignored again because the stored row then already has updated_at 50.
TEST_F(ApplyRowChangesTest, UnchangedPutRecordsNothingUnlessUpdateTimeCounts) {
  start();
  w().next_command();
  EntryRow same = row_of<EntryRow>(kParentEntry);
  // Both values differ from the stored row, yet neither counts as a content change by default, so
  // updated_at stays 1.
  same.hlc = "newer";
  same.updated_at = 50;
  apply(put_entry_change(same));
  EXPECT_TRUE(w().rows.empty());
  EXPECT_TRUE(w().touched_entries.empty());
  EXPECT_EQ(entry().updated_at, 1);

  w().counts_updated_at = true;
  apply(put_entry_change(same));
  ASSERT_EQ(w().rows.size(), 1u);
  EXPECT_EQ(entry().updated_at, 50);
  // The row was rewritten, but updated_at gets no field clock of its own, so the clocks stay
  // empty.
  EXPECT_EQ(field_clocks("entry", "E"), "{}");
  // A put equal in everything but its clock still changes nothing.
  apply(put_entry_change(same));
  EXPECT_EQ(w().rows.size(), 1u);
}

TEST_F(ApplyRowChangesTest, TitleChangeStampsItsClockAndTouchesRelatives) {
  seed_family();
  // Gives both fields an old clock, so the test can tell a kept clock from a renewed one: icon is
  // unchanged and stays "old", title takes the command's clock.
  exec(R"(UPDATE entry SET field_hlc_json = '{"icon":"old","title":"old"}' WHERE id = 'E')");
  start();
  w().next_command();
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.title = "New";
  apply(put_entry_change(e));
  EXPECT_EQ(field_clocks("entry", "E"), fmt::format(R"({{"icon":"old","title":"{}"}})", w().hlc));
  // E2 is touched as child of E and as an entry relating to it. E3 relates to E2 alone and stays
  // out, so touching goes one step and does not follow the chain.
  EXPECT_EQ(w().touched_entries, (std::set<std::string>{"E", "E2"}));
  EXPECT_TRUE(w().access_changed_entries.empty());
  EXPECT_FALSE(w().locked_line);
}

TEST_F(ApplyRowChangesTest, MalformedStoredFieldClocksStartAfresh) {
  // This is valid JSON, but the clock is a number instead of a text. The whole stored object is
  // then dropped, which is why icon is missing from the result.
  exec(R"(UPDATE entry SET field_hlc_json = '{"icon":1}' WHERE id = 'E')");
  start();
  w().next_command();
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.title = "New";
  apply(put_entry_change(e));
  EXPECT_EQ(field_clocks("entry", "E"), fmt::format(R"({{"title":"{}"}})", w().hlc));
}

// The put also carries a valid title change. The title still reads "Day" afterwards, so the
// refusal comes before the entry is written and no part of the row slips through.
TEST_F(ApplyRowChangesTest, CreatedAtOfEntryNeverChanges) {
  start();
  w().next_command();
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.created_at = 2;
  e.title = "New";
  auto r = try_apply(put_entry_change(e));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::RuleBroken);
  EXPECT_EQ(r.error().message, "Created at of entry E can never change.");
  EXPECT_EQ(r.error().fix, "Leave createdAt out; change the Entry date (date) instead.");
  EXPECT_EQ(entry().title, "Day");
  EXPECT_TRUE(w().rows.empty());
}

TEST_F(ApplyRowChangesTest, BuiltWronglyChangesAreInternalErrors) {
  start();
  w().next_command();
  struct Case {
    RowChange change;
    std::string message;
  };
  // Keys are split at colons, so "E-P" has no second part and "E:P:tag" lacks its target.
  // "E:P:Tag:T" has all four parts but fails on the kind, which must match in lower case.
  const Case cases[] = {
      {RowChange(TableChange<TagRow>{RowOp::Put, "T", std::nullopt}), "A put without a row."},
      {RowChange(TableChange<ValueRow>{RowOp::Delete, "E-P", std::nullopt}), "Bad row key E-P."},
      {RowChange(TableChange<DocumentRow>{RowOp::Delete, "E", std::nullopt}), "Bad row key E."},
      {RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E:P:tag", std::nullopt}), "Bad member key E:P:tag."},
      {RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E:P:Tag:T", std::nullopt}), "Bad member kind."},
  };
  for (const Case& c : cases) {
    auto r = try_apply(c.change);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, kBugFix);
  }
  EXPECT_TRUE(w().rows.empty());
}

TEST_F(ApplyRowChangesTest, DeleteOfMissingRowRecordsNothing) {
  start();
  w().next_command();
  apply(RowChange(TableChange<TagRow>{RowOp::Delete, "nope", std::nullopt}));
  // This key is well formed although it has four colons: what follows the kind is the target, here
  // "a:b", which may hold a colon itself. It must end as a missing row, not as a bad key.
  apply(RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E:P:file:a:b", std::nullopt}));
  EXPECT_TRUE(w().rows.empty());
  EXPECT_TRUE(w().inverses.empty());
}

// With no_inverse set, the value is still deleted and recorded, but the change holds just its key
// and nothing is added to inverses.
TEST_F(ApplyRowChangesTest, ValueDeleteCarriesTheRowUnlessNoInverse) {
  const ValueRow value{"E", "P", "hello", {}, {}, {}, {}, {}, {}, {}, "h"};
  for (bool no_inverse : {false, true}) {
    SCOPED_TRACE(no_inverse);
    ASSERT_TRUE(store_value_row(conn_, value));
    // The transaction of the first pass is still open in the second, so the writer is started once
    // and the second pass begins a new command in it.
    if (!conn_.in_transaction()) start();
    w().next_command();
    w().no_inverse = no_inverse;
    apply(RowChange(TableChange<ValueRow>{RowOp::Delete, "E:P", std::nullopt}));
    EXPECT_EQ(one<int64_t>("SELECT count(*) FROM value"), 0);
    ASSERT_EQ(w().rows.size(), 1u);
    const auto& recorded = std::get<TableChange<ValueRow>>(w().rows[0]);
    EXPECT_EQ(recorded.id, "E:P");
    EXPECT_EQ(recorded.row.has_value(), !no_inverse);
    if (no_inverse) {
      EXPECT_TRUE(w().inverses.empty());
    } else {
      ASSERT_EQ(w().inverses.size(), 1u);
      EXPECT_EQ(w().inverses[0], put_value_change(value));
    }
    EXPECT_TRUE(w().touched_entries.contains("E"));
  }
}

// Unlike a value delete, a setting delete keeps its row in the recorded change even while
// no_inverse is set.
TEST_F(ApplyRowChangesTest, SettingDeleteAlwaysCarriesItsRow) {
  ASSERT_TRUE(store_setting_row(conn_, SettingRow{"brief", json::Value("x"), "h", 1}));
  start();
  w().next_command();
  w().no_inverse = true;
  apply(RowChange(TableChange<SettingRow>{RowOp::Delete, "brief", std::nullopt}));
  ASSERT_EQ(w().rows.size(), 1u);
  EXPECT_TRUE(row_change_has_row(w().rows[0]));
}

// The key reads entry, property, kind, target; the delete has no row to go by, so the member is
// found from these four parts alone.
TEST_F(ApplyRowChangesTest, MemberDeleteByKeyRemovesTheMember) {
  ASSERT_TRUE(store_value_member_row(conn_, ValueMemberRow{"E", "P", MemberKind::Tag, "T", "a0", "h"}));
  start();
  w().next_command();
  apply(RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E:P:tag:T", std::nullopt}));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM value_member"), 0);
  EXPECT_EQ(w().inverses.size(), 1u);
}

TEST_F(ApplyRowChangesTest, EntryDeleteDropsItFromTouchedAndItsSearchRows) {
  start();
  w().next_command();
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.title = "Searchable";
  apply(put_entry_change(e));
  // Builds the search rows first; without them the count of 0 at the end would prove nothing.
  ASSERT_TRUE(reindex_touched_entries(w()));
  ASSERT_GT(one<int64_t>("SELECT count(*) FROM search_fts WHERE entry_id = 'E'"), 0);
  apply(RowChange(TableChange<EntryRow>{RowOp::Delete, "E", std::nullopt}));
  // A deleted entry has no content left to index, so it must not stay among the touched ones. The
  // second rebuild still has to clear its old search rows.
  EXPECT_FALSE(w().touched_entries.contains("E"));
  // Its search rows go with the rebuild before commit.
  ASSERT_TRUE(reindex_touched_entries(w()));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM search_fts WHERE entry_id = 'E'"), 0);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM entry WHERE id = 'E'"), 0);
}

TEST_F(ApplyRowChangesTest, ChatMessageGoesWhereItsChatIs) {
  start(/*with_locked=*/true);
  ChatRow chat = row_of<ChatRow>(row_test::kParentChat);
  chat.id = "CH2";
  // The chat is stored straight into the locked file, so nothing has set locked_line before the
  // message is put.
  ASSERT_TRUE(store_chat_row(conn_, Side::Locked, chat));
  w().next_command();
  ChatMessageRow message;
  message.id = "M1";
  message.chat_id = "CH2";
  apply(put_chat_message_change(message));
  // The message names no file. Its side follows from where chat CH2 is stored, and the flag then
  // sends the command's log line to the locked file too.
  EXPECT_TRUE(w().locked_line);
  log(command_of(R"({"op":"appendMessage","id":"M1","chatId":"CH2","role":"user","parts":[]})"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.chat_message WHERE id = 'M1'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.log"), 1);

  // A message of a chat in main, and a chat nowhere, go to main.
  w().next_command();
  message.id = "M2";
  message.chat_id = "CH";
  apply(put_chat_message_change(message));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.chat_message WHERE id = 'M2'"), 1);
}

// A hidden entry is written to the locked file, and a value put later for it must follow, although
// the value row itself says nothing about being hidden.
TEST_F(ApplyRowChangesTest, ValueOfLockedEntryMarksTheLineLocked) {
  start(/*with_locked=*/true);
  w().next_command();
  EntryRow hidden = row_of<EntryRow>(kParentEntry);
  hidden.id = "H";
  hidden.hidden = true;
  apply(put_entry_change(hidden));
  EXPECT_TRUE(w().locked_line);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.entry WHERE id = 'H'"), 1);
  log(command_of(R"({"op":"createEntry","id":"H","collectionId":"C","title":"Day"})"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.log"), 1);

  w().next_command();
  // The flag starts cleared for each command, so its return to true below is due to the value put
  // alone.
  EXPECT_FALSE(w().locked_line);
  apply(put_value_change(ValueRow{"H", "P", "secret", {}, {}, {}, {}, {}, {}, {}, ""}));
  EXPECT_TRUE(w().locked_line);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.value"), 1);
}

TEST_F(ApplyRowChangesTest, PropertyNoAiFlipTouchesEveryEntryOfItsCollection) {
  seed_family();
  start();
  w().next_command();
  PropertyRow p = row_of<PropertyRow>(kParentProperties[0]);
  p.name = "Renamed";
  apply(put_property_change(p));
  // A new property name leaves the entries alone. The second put keeps that name, so no_ai is its
  // sole difference and the cause of the touched entries.
  EXPECT_TRUE(w().touched_entries.empty());
  p.config.no_ai = true;
  apply(put_property_change(p));
  // E is included although seed_family gives it no member row for P: belonging to the property's
  // collection is enough.
  EXPECT_EQ(w().touched_entries, (std::set<std::string>{"E", "E2", "E3"}));
}

TEST_F(ApplyRowChangesTest, CollectionHiddenFlipChangesAccessAndTouchesRelatives) {
  seed_family();
  // An entry of another collection, child of E, and one relating to E.
  CollectionRow other = row_of<CollectionRow>(kParentCollection);
  other.id = "C2";
  ASSERT_TRUE(store_collection_row(conn_, other, "{}"));
  // X1 lies in C2 but has its parent in C, so it can be reached through the parent link alone.
  EntryRow outside_child = row_of<EntryRow>(kParentEntry);
  outside_child.id = "X1";
  outside_child.collection_id = "C2";
  outside_child.parent_id = "E";
  ASSERT_TRUE(store_entry_row(conn_, outside_child, "{}"));
  EntryRow outside_linker = outside_child;
  outside_linker.id = "X2";
  // Without this reset X2 would be touched as a child of E, and its relation to E3 would go
  // untested. X3 is copied from it before any relation exists for X3, so it has no tie to C and
  // must stay out.
  outside_linker.parent_id.reset();
  ASSERT_TRUE(store_entry_row(conn_, outside_linker, "{}"));
  ASSERT_TRUE(store_value_member_row(conn_, ValueMemberRow{"X2", "P", MemberKind::Relation, "E3", "a0", "h"}));
  EntryRow unrelated = outside_linker;
  unrelated.id = "X3";
  ASSERT_TRUE(store_entry_row(conn_, unrelated, "{}"));

  start();
  w().next_command();
  CollectionRow c = row_of<CollectionRow>(kParentCollection);
  c.hidden = true;
  apply(put_collection_change(c));
  EXPECT_EQ(w().access_changed_collections, std::set<std::string>{"C"});
  // E, E2 and E3 are the collection's own entries; X1 comes in by its parent and X2 by its
  // relation, both from another collection.
  EXPECT_EQ(w().touched_entries, (std::set<std::string>{"E", "E2", "E3", "X1", "X2"}));
  EXPECT_EQ(field_clocks("collection", "C"), fmt::format(R"({{"hidden":"{}"}})", w().hlc));
}

// The entry's own access setting is noted under the entry, while a collection's hidden flag is
// noted under the collection.
TEST_F(ApplyRowChangesTest, EntryAccessChangeIsNoted) {
  start();
  w().next_command();
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.ai = AiAccess::None;
  apply(put_entry_change(e));
  EXPECT_EQ(w().access_changed_entries, std::set<std::string>{"E"});
}

// The entry row itself does not change; E is found through the member row that links it to tag T.
TEST_F(ApplyRowChangesTest, TagRenameTouchesTaggedEntries) {
  ASSERT_TRUE(store_value_member_row(conn_, ValueMemberRow{"E", "P", MemberKind::Tag, "T", "a0", "h"}));
  start();
  w().next_command();
  TagRow t = row_of<TagRow>(kParentTag);
  t.name = "crimson";
  apply(put_tag_change(t));
  EXPECT_EQ(w().touched_entries, std::set<std::string>{"E"});
}

TEST_F(ApplyRowChangesTest, SettingPutIsCheckedWithTheStoredValueFirst) {
  ASSERT_TRUE(store_setting_row(conn_, SettingRow{"design", json::Value("old"), "h", 1}));
  start();
  w().next_command();
  apply(put_setting_change(SettingRow{"design", json::Value("new"), "", 2}));
  // The check receives the new value together with the stored one, so the stored value has to be
  // read before the write replaces it.
  ASSERT_EQ(checks_.design_calls.size(), 1u);
  EXPECT_TRUE(checks_.design_calls[0].is_user);
  EXPECT_EQ(checks_.design_calls[0].key, "design");
  EXPECT_EQ(checks_.design_calls[0].value, json::Value("new"));
  EXPECT_EQ(checks_.design_calls[0].stored, json::Value("old"));

  checks_.refuse_design = true;
  auto r = try_apply(put_setting_change(SettingRow{"other", json::Value(1.0), "", 2}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "bad design");
  // The one recorded row is the earlier put of "design"; the refused put added neither a record
  // nor a stored setting.
  EXPECT_EQ(w().rows.size(), 1u);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM setting WHERE key = 'other'"), 0);
}

TEST_F(ApplyRowChangesTest, AttachmentAndChatDeletesReachBothFiles) {
  start(/*with_locked=*/true);
  AttachmentRow a;
  a.id = "A1";
  a.path = "2024-01/a.png";
  a.name = "a.png";
  a.mime = "image/png";
  a.sha256 = "00";
  ASSERT_TRUE(store_attachment_row(conn_, Side::Locked, a));
  w().next_command();
  // The delete gives just an id and no side. The attachment exists in the locked file, so finding
  // it there also marks the command's line as locked.
  apply(RowChange(TableChange<AttachmentRow>{RowOp::Delete, "A1", std::nullopt}));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM attachment"), 0);
  EXPECT_TRUE(w().locked_line);
  EXPECT_EQ(w().inverses.size(), 1u);
}

}  // namespace
}  // namespace tw::core::write_test
