#include "core/tarnwick-core/write/undo.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/search_rows.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::write_test {
namespace {

using row_test::kParentChat;
using row_test::kParentCollection;
using row_test::kParentEntry;
using row_test::kParentTag;
using row_test::row_of;

// Records every check by name and argument; refuses the one named in `refuse`.
struct FakeUndoChecks : UndoChecks {
  // The call is recorded before it is compared with `refuse`, so a refused check still shows up in
  // `calls`. The refusal text carries the call, which lets a test tell its own refusal from an
  // error raised inside undo_group.
  Result<void> note(std::string call) {
    calls.push_back(call);
    if (refuse && call == *refuse) return fail(EngineError::make(ErrorCode::Refused, "refused " + call, "fix"));
    return {};
  }
  Result<void> before_command(Writer&) override { return note("before"); }
  Result<void> after_command(Writer&) override { return note("after"); }
  bool automation_running() const override { return automation; }
  Result<void> note_always_read_change(Connection&, const Actor&, const RowChange& c) override {
    return note("always_read:" + row_change_id(c));
  }
  Result<void> check_collection_access(const Actor&, const CollectionRow& c) override {
    return note("collection_access:" + c.id);
  }
  Result<void> check_trash_collection_permission(Connection&, const Actor&, std::string_view id) override {
    return note("trash:" + std::string(id));
  }
  Result<void> check_protected_setting_write(const Actor&, std::string_view label) override {
    return note("protected:" + std::string(label));
  }
  Result<void> check_collection_by_id(Connection&, const Actor&, std::string_view id) override {
    return note("collection_by_id:" + std::string(id));
  }
  Result<void> check_entry_by_id(Connection&, const Actor&, std::string_view id) override {
    return note("entry_by_id:" + std::string(id));
  }
  Result<void> check_entry_access(const Actor&, const EntryRow& e, const CollectionRow& c) override {
    return note("entry_access:" + e.id + "/" + c.id);
  }
  Result<void> check_setting_write(Connection&, const Actor&, std::string_view key) override {
    return note("setting:" + std::string(key));
  }
  Result<void> check_chat_settings_change(const Actor&) override { return note("chat_settings"); }
  Result<std::vector<std::string>> attachment_entry_users(Connection&, std::string_view) override {
    return std::vector<std::string>{"E"};
  }
  Result<std::vector<std::string>> attachment_collection_users(Connection&, std::string_view) override {
    return std::vector<std::string>{"C", "missing"};
  }

  // The calls other than the command hooks.
  std::vector<std::string> checks() const {
    // Without this filter an undo of one line would add "before" and "after" around the privacy
    // calls, and the expected lists would have to repeat them.
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c != "before" && c != "after") out.push_back(c);
    }
    return out;
  }

  // Grows over every undo a test runs; gtest builds a new fixture for each test, so it starts
  // empty there.
  std::vector<std::string> calls;
  // Must equal the whole recorded text, argument included, such as "entry_by_id:E"; "after"
  // refuses the command hook. Unset lets every call pass.
  std::optional<std::string> refuse;
  // Answer to automation_running; while it is true, undo_group skips the always_read calls.
  bool automation = false;
};

class UndoTest : public WriteTest {
 protected:
  // Starts from the entry as stored now, so fields other than title and icon keep their current
  // values. The icon is set on each call: leaving the argument out clears an icon the stored row
  // has.
  EntryRow entry_with(std::string_view title, std::optional<std::string> icon = std::nullopt) {
    EntryRow e = entry();
    e.title = title;
    e.icon = std::move(icon);
    return e;
  }
  // Runs `changes` as one command of its own group, committed; gives the group id.
  std::string group(const Command& cmd, std::vector<RowChange> changes) {
    command(cmd, std::move(changes));
    // Read before next_group, which moves on to another group with its own id.
    std::string id = w().group_id;
    next_group();
    return id;
  }
  // Gives the id of the group the undo wrote, not the one it took back, so the result can be
  // passed to undo again. EXPECT is used because gtest's ASSERT macros cannot return from a
  // function that gives a value.
  std::string undo(std::string_view group_id) {
    auto r = undo_group(w(), group_id, undo_checks_);
    EXPECT_TRUE(r) << r.error().text();
    std::string id = w().group_id;
    next_group();
    return id;
  }
  Command update_entry() { return command_of(R"({"op":"updateEntry","id":"E"})"); }

  FakeUndoChecks undo_checks_;
};

// The first group turns the title from "Day" to "Night" and the second sets only the icon. Undoing
// the first puts "Day" back and keeps the icon "*", which its line did not change. Undoing that
// undo brings "Night" back, again without touching the icon.
TEST_F(UndoTest, UndoRestoresChangedFieldKeepsLaterFieldAndCanBeUndone) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  group(update_entry(), {put_entry_change(entry_with("Night", "*"))});

  const std::string g3 = undo(g1);
  EXPECT_EQ(entry().title, "Day");
  EXPECT_EQ(entry().icon, "*");
  auto undo_lines = lines("log", fmt::format("group_id = '{}'", g3));
  ASSERT_EQ(undo_lines.size(), 1u);
  EXPECT_EQ(undo_lines[0].reason->note, "undo of group " + g1);
  EXPECT_EQ(undo_lines[0].origin, std::nullopt);
  EXPECT_EQ(undo_lines[0].op.command, update_entry());
  EXPECT_EQ(undo_lines[0].entry_id, "E");
  ASSERT_EQ(undo_lines[0].inverse.size(), 1u);

  const std::string g4 = undo(g3);
  EXPECT_EQ(entry().title, "Night");
  EXPECT_EQ(entry().icon, "*");
  auto redo_lines = lines("log", fmt::format("group_id = '{}'", g4));
  ASSERT_EQ(redo_lines.size(), 1u);
  EXPECT_EQ(redo_lines[0].reason->note, "undo of group " + g3);
}

// What counts as changed is decided by the line's own before and after, "Day" and "Night", not by
// the current value. The later "Noon" is therefore overwritten with "Day" and does not block the
// undo.
TEST_F(UndoTest, FieldChangedAgainLaterStillGoesBack) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  group(update_entry(), {put_entry_change(entry_with("Noon"))});
  undo(g1);
  EXPECT_EQ(entry().title, "Day");
}

// Calls undo_group directly, because the stored times must be compared with w() while it is still
// the writer that ran the undo. The entry's updated_at becomes that writer's time. The tag gets
// its old name back but still holds the 77 the line wrote; only its hlc is the undo's.
TEST_F(UndoTest, EntryPutBackTakesTheUndoTimeOtherRowsKeepTheirs) {
  start();
  TagRow tag = row_of<TagRow>(kParentTag);
  tag.name = "blue";
  tag.updated_at = 77;
  EntryRow e = entry_with("Night");
  e.updated_at = 77;
  const std::string g1 = group(update_entry(), {put_entry_change(e), put_tag_change(tag)});
  auto r = undo_group(w(), g1, undo_checks_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(entry().updated_at, w().at);
  auto stored_tag = read_tag_row(conn_, "T");
  ASSERT_TRUE(stored_tag && *stored_tag);
  EXPECT_EQ((*stored_tag)->name, "red");
  EXPECT_EQ((*stored_tag)->updated_at, 77);
  EXPECT_EQ((*stored_tag)->hlc, w().hlc);
}

// Both groups are written before either is undone. The inverse of creating T9 is a delete, and the
// inverse of deleting T is a put of the full row, which needs no stored row to build on.
TEST_F(UndoTest, CreateIsUndoneByDeleteAndDeleteByTheWholeRow) {
  start();
  TagRow created = row_of<TagRow>(kParentTag);
  created.id = "T9";
  const std::string g1 = group(command_of(R"({"op":"createTag","id":"T9","name":"red"})"), {put_tag_change(created)});
  const std::string g2 =
      group(command_of(R"({"op":"deleteTag","id":"T"})"), {delete_tag_change(row_of<TagRow>(kParentTag))});
  undo(g1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM tag WHERE id = 'T9'"), 0);
  undo(g2);
  auto back = read_tag_row(conn_, "T");
  ASSERT_TRUE(back && *back);
  TagRow expected = row_of<TagRow>(kParentTag);
  // The row put back is stamped with the undo's hlc, so that field is taken from the stored row
  // and the comparison covers the others.
  expected.hlc = (*back)->hlc;
  EXPECT_EQ(**back, expected);
}

// With the entry gone there is no current row to merge into, so the inverse is put as it stands:
// title "Day" and no icon.
TEST_F(UndoTest, RowDeletedLaterIsPutBackAsBeforeTheCommand) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  group(command_of(R"({"op":"deleteEntry","id":"E"})"), {delete_entry_change(entry())});
  undo(g1);
  EXPECT_EQ(entry().title, "Day");
  EXPECT_EQ(entry().icon, std::nullopt);
}

// One command changes the same entry twice: to "Night", then to "Night" with icon "*". The state
// before it, "Day" without icon, differs from the last change in both fields, so both go back.
// Compared with the first change, the icon would look untouched and "*" could stay.
TEST_F(UndoTest, RebaseComparesWithTheLastChangeOfTheRow) {
  start();
  const EntryRow night = entry_with("Night");
  const std::string g1 =
      group(update_entry(), {put_entry_change(night), put_entry_change([&] {
              EntryRow e = night;
              e.icon = "*";
              return e;
            }())});
  undo(g1);
  EXPECT_EQ(entry().title, "Day");
  EXPECT_EQ(entry().icon, std::nullopt);
}

// Two commands without next_group between them give two lines in one group. The tag creation,
// written last, is undone first and so gets the lower hlc. The hooks run once around each line,
// which gives two before and after pairs.
TEST_F(UndoTest, LinesAreUndoneNewestFirstAsOneGroup) {
  start();
  TagRow created = row_of<TagRow>(kParentTag);
  created.id = "T9";
  command(update_entry(), {put_entry_change(entry_with("Night"))});
  command(command_of(R"({"op":"createTag","id":"T9","name":"red"})"), {put_tag_change(created)});
  const std::string g1 = w().group_id;
  next_group();
  const std::string g2 = undo(g1);
  const auto got = lines("log", fmt::format("group_id = '{}'", g2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(command_op_name(got[0].op.command), "createTag");
  EXPECT_EQ(command_op_name(got[1].op.command), "updateEntry");
  EXPECT_LT(got[0].hlc, got[1].hlc);
  EXPECT_EQ(undo_checks_.calls, (std::vector<std::string>{"before", "after", "before", "after"}));
}

TEST_F(UndoTest, SearchRowsAfterUndoOfAMixedGroupAreAFreshRebuild) {
  start();
  auto entry_named = [&](std::string id, std::string title) {
    EntryRow e = entry_with(title);
    e.id = std::move(id);
    return e;
  };
  auto value_of = [](std::string entry_id, std::string text) {
    ValueRow v;
    v.entry_id = std::move(entry_id);
    v.property_id = "P";
    v.text = std::move(text);
    return v;
  };
  // Every search row in rowid order, one text.
  auto search_rows = [&] {
    // The rowid is part of each line, so a row that comes back with the right text in another
    // place fails the comparison. COALESCE turns the NULL that group_concat gives for an empty
    // table into empty text.
    return column_text(
        "SELECT COALESCE(group_concat(line, char(10)), '') FROM (SELECT rowid || '|' || entry_id || '|' || "
        "collection_id || '|' || property_id || '|' || header || '|' || body AS line FROM search_fts ORDER BY rowid)");
  };
  // undo_group leaves search rows to its caller, so the test rebuilds them itself. This has to run
  // before next_group, while the writer still holds the touched entries.
  auto reindex = [&] {
    auto r = reindex_touched_entries(w());
    ASSERT_TRUE(r) << r.error().text();
  };
  command(command_of(R"({"op":"createEntry","id":"B","collectionId":"C"})"),
          {put_entry_change(entry_named("B", "Walk")), put_value_change(value_of("B", "park")),
           put_document_change(DocumentRow{"B", "P2", "Rain all day", "", 0})});
  command(command_of(R"({"op":"createEntry","id":"A","collectionId":"C"})"),
          {put_entry_change(entry_named("A", "Swim")),
           put_document_change(DocumentRow{"A", "P2", "Cold water", "", 0})});
  // E comes from the fixture, not from a command of this group, so it is marked by hand. Otherwise
  // `before` would lack E's search rows, while the later update and undo of E would add them.
  w().touched_entries.insert("E");
  reindex();
  next_group();
  const std::string before = search_rows();

  // A, the newest entry, goes; N takes its rowid; E and B change; M is new.
  command(command_of(R"({"op":"deleteEntry","id":"A"})"),
          {delete_document_change(read_document_row(conn_, "A", "P2")->value()),
           delete_entry_change(read_entry_row(conn_, "A")->value())});
  command(command_of(R"({"op":"createEntry","id":"N","collectionId":"C"})"),
          {put_entry_change(entry_named("N", "Run")), put_document_change(DocumentRow{"N", "P2", "Fast", "", 0})});
  command(update_entry(), {put_entry_change(entry_with("Night"))});
  command(command_of(R"({"op":"updateEntry","id":"B"})"),
          {put_entry_change(entry_named("B", "Stroll")), put_value_change(value_of("B", "beach"))});
  command(command_of(R"({"op":"createEntry","id":"M","collectionId":"C"})"), {put_entry_change(entry_named("M", "Read"))});
  const std::string g1 = w().group_id;
  reindex();
  next_group();
  // Shows that the group really changed the search rows; without these two checks the equality
  // after the undo could pass on an index that had not moved.
  ASSERT_EQ(one<int64_t>("SELECT count(*) FROM search_fts WHERE entry_id = 'A'"), 0);
  ASSERT_NE(search_rows(), before);

  // The undo takes M and N away and puts A back, in N's rowid again.
  auto r = undo_group(w(), g1, undo_checks_);
  ASSERT_TRUE(r) << r.error().text();
  reindex();
  next_group();
  const std::string after_undo = search_rows();
  EXPECT_EQ(after_undo, before);

  // Rebuilds from nothing with the three entries that exist after the undo; N and M are gone.
  // Equal text means that the rows updated step by step match a fresh build, rowids included.
  exec("DELETE FROM search_fts");
  for (const char* id : {"A", "B", "E"}) ASSERT_TRUE(entry_search_rows(conn_, id, Side::Main));
  EXPECT_EQ(search_rows(), after_undo);
  // A's block is the one N had, deleted and taken again in the same group.
  EXPECT_NE(after_undo.find("3073|A|C|P2|Notes · Swim · 1970-01-01|Cold water"), std::string::npos) << after_undo;
}

// Pins the exact message and fix text as well as the code, so a change of wording in undo_group
// has to be made here too.
TEST_F(UndoTest, UnknownGroupIsNotFound) {
  start();
  auto r = undo_group(w(), "no-such-group", undo_checks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotFound);
  EXPECT_EQ(r.error().message, "No log lines in group no-such-group.");
  EXPECT_EQ(r.error().fix, "Use a group from an apply result or the log query; purged items cannot be undone.");
}

// Only the privacy checks are expected to be absent; checks() leaves out the two command hooks,
// which run for the person as well.
TEST_F(UndoTest, PersonsUndoRunsNoPrivacyCheck) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  undo(g1);
  EXPECT_TRUE(undo_checks_.checks().empty());
}

// The changes of the line are undone in reverse, so the entry written last is checked first and
// the value written first comes last. Each change is noted under its id before its table's own
// checks. A relation member asks for both ends, E and the linked E7, while a value asks for its
// entry alone.
TEST_F(UndoTest, AiUndoChecksEachChangeByTable) {
  start();
  const ValueRow value{"E", "P", "x", {}, {}, {}, {}, {}, {}, {}, ""};
  const std::string g1 = group(command_of(R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"x"}})"),
                               {put_value_change(value),
                                put_value_member_change(ValueMemberRow{"E", "P", MemberKind::Relation, "E7", "a0", ""}),
                                put_setting_change(SettingRow{"brief", json::Value("b"), "", 1}),
                                put_entry_change(entry_with("Night"))});
  actor_ = Actor::make(schema::ActorKind::Mcp, "client", std::string(kDevice));
  next_group();
  undo(g1);
  const std::vector<std::string> expected = {
      "always_read:E",          "entry_by_id:E",           "entry_access:E/C",
      "always_read:brief",      "setting:brief",           "always_read:E:P:relation:E7",
      "entry_by_id:E",          "entry_by_id:E7",          "always_read:E:P",
      "entry_by_id:E",
  };
  EXPECT_EQ(undo_checks_.checks(), expected);
  EXPECT_EQ(entry().title, "Day");
}

// The title is read without any rollback, so "Night" shows that the refusal came before the entry
// was written.
TEST_F(UndoTest, PrivacyRefusalFailsTheUndo) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  actor_ = Actor::make(schema::ActorKind::Ai, "", std::string(kDevice));
  undo_checks_.refuse = "entry_by_id:E";
  next_group();
  auto r = undo_group(w(), g1, undo_checks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused entry_by_id:E");
  EXPECT_EQ(entry().title, "Night");
}

// The fake refuses nothing here, so the Refused error comes from undo_group itself and not from a
// check. The title must still be the one the group wrote.
TEST_F(UndoTest, AiCannotUndoAChangeToAnIncognitoChat) {
  start();
  ChatRow chat = row_of<ChatRow>(kParentChat);
  chat.incognito = true;
  chat.title = "secret";
  const std::string g1 = group(command_of(R"({"op":"updateChat","id":"CH","title":"secret"})"), {put_chat_change(chat)});
  actor_ = Actor::make(schema::ActorKind::Twk, "twk", std::string(kDevice));
  next_group();
  auto r = undo_group(w(), g1, undo_checks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  EXPECT_EQ(r.error().message, kIncognitoMessage);
  EXPECT_EQ(r.error().fix, "Leave it out.");
  auto stored = read_chat_row(conn_, "CH");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->title, "secret");
}

// Undoing a creation deletes the collection, which needs trash permission when the row is live. C8
// is live and is asked about; C9 already has deleted_at 5 and needs the access check only. C9
// comes first because it was written last.
TEST_F(UndoTest, CollectionDeleteAsksForTrashPermissionUnlessAlreadyInTrash) {
  start();
  CollectionRow live = row_of<CollectionRow>(kParentCollection);
  live.id = "C8";
  CollectionRow trashed = live;
  trashed.id = "C9";
  trashed.deleted_at = 5;
  const std::string g1 = group(command_of(R"({"op":"createCollection","id":"C8","name":"Notes"})"),
                               {put_collection_change(live), put_collection_change(trashed)});
  actor_ = Actor::make(schema::ActorKind::Ai, "", std::string(kDevice));
  next_group();
  undo(g1);
  const std::vector<std::string> expected = {"always_read:C9", "collection_access:C9", "always_read:C8",
                                             "collection_access:C8", "trash:C8"};
  EXPECT_EQ(undo_checks_.checks(), expected);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM collection WHERE id IN ('C8', 'C9')"), 0);
}

TEST_F(UndoTest, CollectionPutChecksProtectedChoicesAndTrash) {
  start();
  CollectionRow restored = row_of<CollectionRow>(kParentCollection);
  CollectionRow before = restored;
  before.deleted_at = 9;
  before.hidden = true;
  before.folder = CollectionFolder::Out;
  // Changes the stored row by plain SQL, outside the log, so that the inverse recorded by the next
  // command holds the trashed, hidden state with folder "out".
  exec("UPDATE collection SET deleted_at = 9, hidden = 1, folder = 'out' WHERE id = 'C'");
  const std::string g1 =
      group(command_of(R"({"op":"restoreCollection","id":"C"})"), {put_collection_change(restored)});
  actor_ = Actor::make(schema::ActorKind::Ai, "", std::string(kDevice));
  undo_checks_.automation = true;
  next_group();
  undo(g1);
  // While an automation runs no always-read key is noted.
  const std::vector<std::string> expected = {"collection_access:C", "protected:Hidden", "protected:The folder choice",
                                             "trash:C", "collection_access:C"};
  EXPECT_EQ(undo_checks_.checks(), expected);
  auto stored = read_collection_row(conn_, "C");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->deleted_at, 9);
}

// Refuses the hook that runs after the line's changes. No next_group follows, so w().group_id is
// still the undo's group, and finding no line under it shows that the hook must pass before the
// undo line is logged.
TEST_F(UndoTest, CommandHookFailureFailsTheUndo) {
  start();
  const std::string g1 = group(update_entry(), {put_entry_change(entry_with("Night"))});
  undo_checks_.refuse = "after";
  auto r = undo_group(w(), g1, undo_checks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused after");
  EXPECT_TRUE(lines("log", fmt::format("group_id = '{}'", w().group_id)).empty());
}

}  // namespace
}  // namespace tw::core::write_test
