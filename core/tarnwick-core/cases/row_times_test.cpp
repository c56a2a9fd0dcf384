/*
 * Tests the setRowTimes command end to end: commands go in as JSON texts under a chosen actor, and
 * the stored rows are read back with SQL and compared as JSON text. The tests cover who may call
 * it, what is refused, which times change, what is logged and what an undo takes back. Each test
 * seeds the same few rows first, and the table-driven tests that change rows clear and seed them
 * again for every case.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using case_test::CaseTest;
using schema::ActorKind;

// Far from the small times the commands send (5 to 99), so a result shows at once whether a time
// was kept or set.
constexpr int64_t kOld = 1'600'000'000'000;
// The same for every seeded row. rows() does not select it, so a new clock on a written row cannot
// upset a comparison.
constexpr std::string_view kRowTimesHlc = "0000000000001-0000-dev-1";

// Holds the seeding, the snapshots of the rows and the importer that the tests share.
class RowTimes : public CaseTest {
 protected:
  // One row of each table, all live, with created and updated times kOld.
  void seed_rows() {
    seed([&](Connection& c) {
      TagRow tag;
      tag.id = "t1";
      tag.name = "Urgent";
      tag.hlc = kRowTimesHlc;
      tag.created_at = tag.updated_at = kOld;
      ASSERT_TRUE(store_tag_row(c, tag, "{}"));
      GlobalCollectionRow global;
      global.id = "g1";
      global.name = "Everything";
      global.order_key = "a0";
      global.hlc = kRowTimesHlc;
      global.created_at = global.updated_at = kOld;
      ASSERT_TRUE(store_global_collection_row(c, global, "{}"));
      AttachmentRow file;
      file.id = "f1";
      file.path = "2026-10/f1.jpg";
      file.name = "f1.jpg";
      file.mime = "image/jpeg";
      file.sha256 = "s";
      file.hlc = kRowTimesHlc;
      file.created_at = file.updated_at = kOld;
      ASSERT_TRUE(store_attachment_row(c, Side::Main, file));
      // setRowTimes has no table value for chats. This one is the parent of message m1, and the
      // row another command tries to change in the test of the explicit-times mark.
      ChatRow chat;
      chat.id = "c1";
      chat.hlc = kRowTimesHlc;
      chat.created_at = chat.updated_at = kOld;
      ASSERT_TRUE(store_chat_row(c, Side::Main, chat));
      ChatMessageRow message;
      message.id = "m1";
      message.chat_id = "c1";
      message.hlc = kRowTimesHlc;
      message.created_at = kOld;
      ASSERT_TRUE(store_chat_message_row(c, Side::Main, message));
    });
  }
  // The times of every row the command can reach, and everything else of them but the clocks.
  // Without `updated_at` the rows' updatedAt is left out: an undo that puts a row back keeps the time the
  // command stored.
  std::string rows(bool updated_at = true) {
    // {0} becomes either the column name or NULL, so the arrays keep their length and places.
    // Without the update times the seeded chat reads ["c1",1600000000000,null,null]. Messages have
    // no such column, so their part is the same in both forms.
    return one<std::string>(fmt::format(
        "SELECT json_array("
        "(SELECT json_group_array(json_array(id, name, color, created_at, {0}, deleted_at)) FROM tag),"
        "(SELECT json_group_array(json_array(id, name, created_at, {0}, deleted_at)) FROM global_collection),"
        "(SELECT json_group_array(json_array(id, path, created_at, {0}, deleted_at)) FROM attachment),"
        "(SELECT json_group_array(json_array(id, chat_id, created_at, deleted_at)) FROM chat_message),"
        "(SELECT json_group_array(json_array(id, created_at, {0}, deleted_at)) FROM chat))",
        updated_at ? "updated_at" : "NULL"));
  }
  // The updatedAt of every row that has one.
  std::string updated_times() {
    // Leaves out chat_message, which has no updated_at column. The undo test compares this text
    // before and after the undo.
    return one<std::string>(
        "SELECT json_array((SELECT json_group_array(updated_at) FROM tag),"
        "(SELECT json_group_array(updated_at) FROM global_collection),"
        "(SELECT json_group_array(updated_at) FROM attachment), (SELECT json_group_array(updated_at) FROM chat))");
  }
  // All texts of one call go through a single apply, so a test can check what one command leaves
  // behind for the next.
  Result<ApplyOutcome> as_importer(std::initializer_list<std::string_view> texts) {
    return apply_as(importer_, texts, "import");
  }

  // Import is the one actor kind that set_row_times lets through.
  const Actor importer_ = Actor::make(ActorKind::Import, "import", "dev-1");
};

// The second command names a message that does not exist. It must still give NotAllowed and not
// NotFound, which shows that the actor is checked before any row is read.
TEST_F(RowTimes, EveryCallerButTheImporterIsRefused) {
  seed_rows();
  for (ActorKind kind : {ActorKind::User, ActorKind::Ai, ActorKind::Twk, ActorKind::Mcp, ActorKind::Folder,
                         ActorKind::Automation}) {
    for (const char* command : {R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":5})",
                                R"({"op":"setRowTimes","table":"chatMessage","id":"nothing","deletedAt":5})"}) {
      const std::string_view name = actor_kind_name(kind);
      SCOPED_TRACE(fmt::format("{} {}", name, command));
      EngineError e = apply_error_as(Actor::make(kind, "p", "dev-1"), {command});
      EXPECT_EQ(e.code, ErrorCode::NotAllowed);
      EXPECT_EQ(e.message, fmt::format("setRowTimes is for the importer only; {} cannot set times.", name));
      EXPECT_EQ(e.fix, "Leave it out; the engine sets the times.");
    }
  }
}

// All of these come from the importer, so they get past the actor check and reach the refusals
// behind it. The first case has both faults, an update time and an unknown id: Invalid must win,
// because the update time is refused before the row is read.
TEST_F(RowTimes, Refusals) {
  seed_rows();
  struct Case {
    const char* name;
    std::string command;
    ErrorCode code;
    std::string message, fix;
  };
  // Builds the expected texts with the same function the command uses, so these cases pin the word
  // and the id but not the wording around them. The word can differ from the table name in the
  // command: chatMessage is reported as "message".
  const auto missing = [](std::string_view word, std::string_view id) { return EngineError::not_found(word, id); };
  const Case cases[] = {
      {"a message has no update time, even a missing one",
       R"({"op":"setRowTimes","table":"chatMessage","id":"nothing","updatedAt":5,"deletedAt":6})", ErrorCode::Invalid,
       "A message has no updatedAt.", "Leave updatedAt out for a chatMessage; send only deletedAt."},
      {"a message that exists", R"({"op":"setRowTimes","table":"chatMessage","id":"m1","updatedAt":5})",
       ErrorCode::Invalid, "A message has no updatedAt.", "Leave updatedAt out for a chatMessage; send only deletedAt."},
      {"missing tag", R"({"op":"setRowTimes","table":"tag","id":"x","updatedAt":5})", ErrorCode::NotFound,
       missing("tag", "x").message, missing("tag", "x").fix},
      {"missing global collection", R"({"op":"setRowTimes","table":"globalCollection","id":"x","deletedAt":5})",
       ErrorCode::NotFound, missing("global collection", "x").message, missing("global collection", "x").fix},
      {"missing file record", R"({"op":"setRowTimes","table":"attachment","id":"x","deletedAt":5})",
       ErrorCode::NotFound, missing("attachment", "x").message, missing("attachment", "x").fix},
      {"missing message", R"({"op":"setRowTimes","table":"chatMessage","id":"x","deletedAt":5})", ErrorCode::NotFound,
       missing("message", "x").message, missing("message", "x").fix},
  };
  // Every case ends in an error and none should change a row, so one seeding serves them all.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = as_importer({k.command});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, k.code);
    EXPECT_EQ(r.error().message, k.message);
    EXPECT_EQ(r.error().fix, k.fix);
  }
}

TEST_F(RowTimes, SetsOnlyTheGivenTimes) {
  struct Case {
    const char* name;
    std::string command;
    std::string sql;  // the row's times afterwards
    std::string times;
  };
  // A time the command leaves out must come back as seeded. For g1, sending updatedAt 5 and
  // deletedAt 6 gives [1600000000000,5,6]; for f1, sending only deletedAt leaves both other times
  // at kOld.
  const Case cases[] = {
      {"updatedAt of a tag", R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":5})",
       "SELECT json_array(created_at, updated_at, deleted_at) FROM tag", fmt::format("[{},5,null]", kOld)},
      {"both times of a global collection",
       R"({"op":"setRowTimes","table":"globalCollection","id":"g1","updatedAt":5,"deletedAt":6})",
       "SELECT json_array(created_at, updated_at, deleted_at) FROM global_collection",
       fmt::format("[{},5,6]", kOld)},
      {"deletedAt of a file record", R"({"op":"setRowTimes","table":"attachment","id":"f1","deletedAt":6})",
       "SELECT json_array(created_at, updated_at, deleted_at) FROM attachment", fmt::format("[{0},{0},6]", kOld)},
      {"deletedAt of a message", R"({"op":"setRowTimes","table":"chatMessage","id":"m1","deletedAt":6})",
       "SELECT json_array(created_at, deleted_at) FROM chat_message", fmt::format("[{},6]", kOld)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The seeded ids are the same each time, so the rows of the case before must go first.
    // Messages are deleted before the chat they belong to.
    exec("DELETE FROM tag; DELETE FROM global_collection; DELETE FROM main.attachment; DELETE FROM main.chat_message; "
         "DELETE FROM main.chat;");
    seed_rows();
    // Counted after seeding and anew for each case, because the log is not cleared between cases.
    const int64_t lines = count("log");
    auto r = as_importer({k.command});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(one<std::string>(k.sql), k.times);
    EXPECT_EQ(count("log"), lines + 1);  // a change of the times alone is written and logged
  }
}

TEST_F(RowTimes, TheStoredTimesAgainWriteNothing) {
  seed_rows();
  const std::string before = rows();
  const int64_t lines = count("log");
  // The doubled braces are format escapes; the command sent reads
  // {"op":"setRowTimes",...,"updatedAt":1600000000000}.
  auto r = as_importer({fmt::format(R"({{"op":"setRowTimes","table":"tag","id":"t1","updatedAt":{}}})", kOld)});
  ASSERT_TRUE(r) << r.error().text();
  // Even with the explicit-times mark, a put equal to the stored row counts as no change.
  EXPECT_TRUE(r->notice.rows.empty());
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(count("log"), lines + 1) << "the command is logged all the same";
}

// The tag gets deletedAt 6, then updatedAt 7, then deletedAt 8. The later commands would fail with
// NotFound if a row in the Trash could not be read, and the one without deletedAt must leave the
// row there, so the end state is [7,8].
TEST_F(RowTimes, NoTimeTakesARowOutOfTheTrash) {
  seed_rows();
  auto r = as_importer({R"({"op":"setRowTimes","table":"tag","id":"t1","deletedAt":6})"});
  ASSERT_TRUE(r) << r.error().text();
  r = as_importer({R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":7})",
                   R"({"op":"setRowTimes","table":"tag","id":"t1","deletedAt":8})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(one<std::string>("SELECT json_array(updated_at, deleted_at) FROM tag"), "[7,8]");
}

// Both commands go in one call, so a mark left on by the first would reach the second and the chat
// would end up with updatedAt 99 instead of kOld.
TEST_F(RowTimes, TheNextCommandRunsWithoutTheExplicitTimesMark) {
  seed_rows();
  // The importer's re-creation of the chat differs only in updatedAt: without the mark that is
  // no change, so only the tag's line carries a row.
  auto r = as_importer({R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":5})",
                        fmt::format(R"({{"op":"createChat","id":"c1","createdAt":{},"updatedAt":99}})", kOld)});
  ASSERT_TRUE(r) << r.error().text();
  // Shows that the first command did take effect, so the unchanged chat below is not just the
  // result of nothing being written.
  EXPECT_EQ(one<int64_t>("SELECT updated_at FROM tag"), 5);
  EXPECT_EQ(one<int64_t>("SELECT updated_at FROM chat"), kOld);
}

TEST_F(RowTimes, EachTableIsTakenBackByTheUndoOfItsGroup) {
  struct Case {
    const char* command;
    bool only_time = false;  // the command changed nothing but updatedAt, which an undo never takes back
  };
  const Case cases[] = {
      {R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":5,"deletedAt":6})"},
      {R"({"op":"setRowTimes","table":"globalCollection","id":"g1","updatedAt":5})", true},
      {R"({"op":"setRowTimes","table":"attachment","id":"f1","deletedAt":6})"},
      {R"({"op":"setRowTimes","table":"chatMessage","id":"m1","deletedAt":6})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    exec("DELETE FROM tag; DELETE FROM global_collection; DELETE FROM main.attachment; DELETE FROM main.chat_message; "
         "DELETE FROM main.chat;");
    seed_rows();
    // Two snapshots, because an undo gives back everything except updatedAt. The one with times is
    // needed to see that the command changed anything: for g1 the other snapshot is the same
    // before and after.
    const std::string before = rows(false);
    const std::string before_with_times = rows();
    auto r = as_importer({k.command});
    ASSERT_TRUE(r) << r.error().text();
    const std::string after = rows();
    EXPECT_NE(after, before_with_times);
    // Taken after the command and before the undo, so it holds the 5 set on the tag and not its
    // seeded time.
    const std::string times = updated_times();
    if (k.only_time) {
      // The undo logs its line and puts nothing back: the time stays.
      auto undone = undo(r->group);
      ASSERT_TRUE(undone) << undone.error().text();
      // A sequence number other than 0 shows that the undo wrote a log line although it changed no
      // row.
      EXPECT_NE(undone->first_seq, 0);
      EXPECT_TRUE(undone->notice.rows.empty());
      EXPECT_EQ(rows(), after);
      continue;
    }
    // For the tag, deletedAt goes from 6 back to null, while updatedAt stays at 5.
    undo_ok(r->group);
    EXPECT_EQ(rows(false), before);
    // The deletedAt goes back; an updatedAt the command set stays.
    EXPECT_EQ(updated_times(), times);
  }
}

}  // namespace
}  // namespace tw::core
