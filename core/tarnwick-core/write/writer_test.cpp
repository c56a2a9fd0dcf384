/*
 * Runs commands through a Writer on a test database and reads the `log` table back, checking
 * clocks, inverses, line contents, the file a line goes to and the write guard. A test calls
 * start(), then for each command next_command, the row changes and the line, in that order,
 * because next_command empties what the line would record. The fixture's connection, actor and
 * recording checks are shared with the writer. What the writer reads at open, such as the newest
 * logged clock, must therefore be in place before start().
 */
#include "core/tarnwick-core/write/writer.h"

#include <gtest/gtest.h>

#include "core/platform/clock.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::write_test {
namespace {

using row_test::kParentEntry;
using row_test::kParentTag;
using row_test::row_of;

class WriterTest : public WriteTest {};

// Starts from the stored parent entry, so a put of the result differs from the database only in
// title and icon, and only those two can gain a field clock.
EntryRow entry_with(std::string_view title, std::optional<std::string> icon) {
  EntryRow e = row_of<EntryRow>(kParentEntry);
  e.title = title;
  e.icon = std::move(icon);
  return e;
}

TEST_F(WriterTest, GroupOfCommandsSharesGroupAndLogsReversedInversesAndFieldClocks) {
  start();
  TagRow tag = row_of<TagRow>(kParentTag);
  tag.name = "blue";
  TagRow new_tag = row_of<TagRow>(kParentTag);
  new_tag.id = "T2";
  new_tag.name = "green";

  command(command_of(R"({"op":"updateEntry","id":"E","title":"Night"})"),
          {put_tag_change(tag), put_entry_change(entry_with("Night", std::nullopt))});
  // Copied out, since the next command overwrites `hlc`.
  const std::string hlc1 = w().hlc;
  command(command_of(R"({"op":"createTag","id":"T2","name":"green"})"), {put_tag_change(new_tag)});
  const std::string hlc2 = w().hlc;
  // A put carries the whole row, so the title is repeated. Without it the put would restore the
  // parent's title and move that field's clock to the third command; as it stands, `title` keeps
  // hlc1 and only `icon` gets hlc3.
  command(command_of(R"({"op":"updateEntry","id":"E","icon":"*"})"), {put_entry_change(entry_with("Night", "*"))});
  const std::string hlc3 = w().hlc;

  const auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  for (const LogRow& line : got) {
    EXPECT_EQ(line.group_id, w().group_id);
    EXPECT_EQ(line.at, w().at);
    EXPECT_EQ(line.device_id, kDevice);
    EXPECT_EQ(line.actor_kind, schema::ActorKind::User);
  }
  // Clock values compare as text: milliseconds come first, then the zero-padded counter, so two
  // commands within one millisecond still sort in order.
  EXPECT_LT(got[0].hlc, got[1].hlc);
  EXPECT_LT(got[1].hlc, got[2].hlc);
  EXPECT_EQ(got[0].hlc, hlc1);
  EXPECT_LT(got[0].seq, got[1].seq);
  EXPECT_LT(got[1].seq, got[2].seq);
  EXPECT_EQ(w().first_seq, got[0].seq);
  EXPECT_EQ(w().last_seq, got[2].seq);
  EXPECT_FALSE(w().all_rows.empty());
  // Two rows from the first command and one from each of the others: 2 + 1 + 1 = 4. Logging
  // empties `rows` but gathers them here for the group.
  EXPECT_EQ(w().all_rows.size(), 4u);
  EXPECT_EQ(got[0].entry_id, "E");

  // The first line applied the tag, then the entry: its inverse takes the entry back first.
  ASSERT_EQ(got[0].op.rows.size(), 2u);
  EXPECT_EQ(row_change_table(got[0].op.rows[0]), RowTable::Tag);
  ASSERT_EQ(got[0].inverse.size(), 2u);
  EXPECT_EQ(got[0].inverse[0], put_entry_change(row_of<EntryRow>(kParentEntry)));
  EXPECT_EQ(got[0].inverse[1], put_tag_change(row_of<TagRow>(kParentTag)));
  // A created row is taken back by its delete, carrying the row.
  ASSERT_EQ(got[1].inverse.size(), 1u);
  EXPECT_EQ(row_change_op(got[1].inverse[0]), RowOp::Delete);
  EXPECT_TRUE(row_change_has_row(got[1].inverse[0]));

  EXPECT_EQ(field_clocks("tag", "T"), fmt::format(R"({{"name":"{}"}})", hlc1));
  // A created row gets the single `_created` clock instead of one clock per field.
  EXPECT_EQ(field_clocks("tag", "T2"), fmt::format(R"({{"_created":"{}"}})", hlc2));
  // The JSON is compared as text, so key order counts: `icon` stands before `title` although the
  // title was written first.
  EXPECT_EQ(field_clocks("entry", "E"), fmt::format(R"({{"icon":"{}","title":"{}"}})", hlc3, hlc1));
}

TEST_F(WriterTest, FirstCommandOnEmptyLogTakesWallClockWithCounterZero) {
  // Taken before start(), because `at` is read when the writer opens. Together with `after` it
  // brackets both `at` and the command's clock without needing a fixed time.
  const int64_t before = platform::wall_clock_ms();
  start();
  EXPECT_EQ(w().last_hlc, schema::zero_hlc(kDevice));
  EXPECT_EQ(w().group_id.size(), 36u);
  w().next_command();
  const int64_t after = platform::wall_clock_ms();
  auto parsed = schema::parse_hlc(w().hlc);
  ASSERT_TRUE(parsed);
  EXPECT_GE(parsed->ms, before);
  EXPECT_LE(parsed->ms, after);
  EXPECT_EQ(parsed->counter, 0u);
  EXPECT_EQ(parsed->device, kDevice);
  // `last_hlc` moves along with `hlc`, so the next command counts on from this value even before a
  // line is logged.
  EXPECT_EQ(w().last_hlc, w().hlc);
  EXPECT_GE(w().at, before);
  EXPECT_LE(w().at, after);
}

TEST_F(WriterTest, ClockBehindNewestLineKeepsItsMillisecondsAndCounts) {
  // Inserted before start(), since open reads the newest line's clock. Its milliseconds lie far
  // ahead of the wall clock, so the writer keeps them and raises the counter from 5 to 6 and then
  // 7, under its own device id.
  exec("INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
       "VALUES ('l1', 'g', '999999999999000:00000005:other', 'user', 'other', '{}', 1)");
  start();
  w().next_command();
  EXPECT_EQ(w().hlc, "999999999999000:00000006:dev-1");
  w().next_command();
  EXPECT_EQ(w().hlc, "999999999999000:00000007:dev-1");
}

TEST_F(WriterTest, CommandWithoutRowsStillGetsALine) {
  start();
  w().next_command();
  log(command_of(R"({"op":"deleteTag","id":"nothing"})"));
  EXPECT_EQ(column_text("SELECT op_json FROM log"), R"({"command":{"op":"deleteTag","id":"nothing"},"rows":[]})");
  EXPECT_EQ(column_text("SELECT inverse_json FROM log"), "[]");
  EXPECT_TRUE(w().all_rows.empty());
  // `first_seq` is optional, and an empty optional equals no number, so this also proves that a
  // command without rows set it.
  EXPECT_EQ(w().first_seq, w().last_seq);
}

TEST_F(WriterTest, NoInverseLogsEmptyInverseAndDeletesWithoutRow) {
  start();
  w().next_command();
  // Set after next_command, which would clear it.
  w().no_inverse = true;
  apply(delete_tag_change(row_of<TagRow>(kParentTag)));
  log(command_of(R"({"op":"purge","kind":"tag","id":"T"})"));
  EXPECT_EQ(column_text("SELECT inverse_json FROM log"), "[]");
  // `->>` gives SQL NULL when the path is absent, so the count is 1 only if the logged delete
  // carries no row. An inverse delete does carry its row, as the first test shows.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM log WHERE op_json ->> '$.rows[0].row' IS NULL"), 1);
  // The flag lasts one command.
  w().next_command();
  EXPECT_FALSE(w().no_inverse);
}

TEST_F(WriterTest, ReplacedLineGoesWhenTheNewLineCarriesADocument) {
  start();
  const Command edit =
      command_of(R"({"op":"editDocument","entryId":"E","propertyId":"P2","edit":{"type":"replaceMarkdown","markdown":"a"}})");
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "a", "", 0}, {}));
  log(edit);
  const std::string first = column_text("SELECT id FROM log");

  w().next_command();
  // Names the line to replace after next_command has cleared the per-command fields and before the
  // new line is written.
  w().replace_line = ReplaceLine{Side::Main, first};
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "ab", "", 0}, {}));
  log(edit);
  EXPECT_FALSE(w().replace_line);
  const auto got = lines();
  // Two lines were written, but one remains, and it has an id of its own: the earlier line is
  // removed, not updated in place.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].id, first);
  EXPECT_TRUE(got[0].inverse.empty());
}

TEST_F(WriterTest, EditDocumentIsLoggedWithoutItsText) {
  start();
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "# Full text", "", 0}, {}));
  log(command_of(
      R"({"op":"editDocument","entryId":"E","propertyId":"P2","edit":{"type":"replaceMarkdownFrom","markdown":"# Full text","base":"old"}})"));
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  // The command keeps its edit type while `markdown` and `base` are emptied. The full text is
  // still in the line, once, in the document row checked below.
  EXPECT_EQ(command_to_json(got[0].op.command),
            R"({"op":"editDocument","entryId":"E","propertyId":"P2","edit":{"type":"replaceMarkdownFrom","markdown":"","base":""}})");
  ASSERT_EQ(got[0].op.rows.size(), 1u);
  EXPECT_EQ(std::get<TableChange<DocumentRow>>(got[0].op.rows[0]).row->markdown, "# Full text");
}

// The writer's note replaces only the reason's `note`; `tool` stays. With neither a reason nor a
// note the column is NULL.
TEST_F(WriterTest, ReasonColumnFollowsActorReasonAndNote) {
  struct Case {
    std::optional<Reason> reason;
    std::optional<std::string> note;
    std::optional<std::string> expected;
  };
  Reason tool;
  tool.tool = "edit";
  tool.note = "asked";
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "undo of group g", R"({"note":"undo of group g"})"},
      {tool, std::nullopt, R"({"tool":"edit","note":"asked"})"},
      {tool, "undo of group g", R"({"tool":"edit","note":"undo of group g"})"},
  };
  start();
  for (const Case& c : cases) {
    // The Writer borrows the actor by pointer, so a reason changed after start() still reaches the
    // next line.
    actor_.reason = c.reason;
    // Assigned in every case, even when empty, because next_command leaves `note` alone: the third
    // case would otherwise inherit the second's text.
    w().note = c.note;
    w().next_command();
    log(command_of(R"({"op":"deleteTag","id":"x"})"));
    EXPECT_EQ(one<std::optional<std::string>>("SELECT reason_json FROM log ORDER BY seq DESC LIMIT 1"), c.expected);
  }
}

TEST_F(WriterTest, ActorOverrideNamesTheLinesActor) {
  start();
  // Set before next_command on purpose: the override survives it, while the entry and collection
  // set beside it do not. The line takes its device id from the override too.
  w().actor_override = Actor::make(schema::ActorKind::Ai, "helper", "dev-2");
  w().entry_id = "E";
  w().collection_id = "C";
  w().next_command();
  log(command_of(R"({"op":"deleteTag","id":"x"})"));
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].actor_kind, schema::ActorKind::Ai);
  EXPECT_EQ(got[0].actor_name, "helper");
  EXPECT_EQ(got[0].device_id, "dev-2");
  // next_command cleared the entry and collection set before it.
  EXPECT_EQ(got[0].entry_id, std::nullopt);
  EXPECT_EQ(got[0].collection_id, std::nullopt);
}

// The first command names no entry, so its line takes the writer's `E`. The second names `E2`,
// which wins over the writer's `other`.
TEST_F(WriterTest, LineEntryFallsBackToTheWritersEntry) {
  start();
  w().next_command();
  w().entry_id = "E";
  w().collection_id = "C";
  log(command_of(R"({"op":"deleteTag","id":"x"})"));
  w().next_command();
  w().entry_id = "other";
  log(command_of(R"({"op":"deleteEntry","id":"E2"})"));
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].entry_id, "E");
  EXPECT_EQ(got[0].collection_id, "C");
  EXPECT_EQ(got[1].entry_id, "E2");
}

TEST_F(WriterTest, ChatLineGoesToLockedLogWithTheNextSharedSeq) {
  start(/*with_locked=*/true);
  w().next_command();
  log(command_of(R"({"op":"deleteTag","id":"x"})"));
  // Raises main's autoincrement counter to 10 without adding a line, so the locked line must get
  // 11. That shows the number is drawn from main's counter and not from the locked table's own.
  exec("UPDATE main.sqlite_sequence SET seq = 10 WHERE name = 'log'");

  ChatRow chat = row_of<ChatRow>(row_test::kParentChat);
  chat.id = "CH2";
  // Stored directly rather than as a command, so the chat adds no log line. The message applied
  // next follows its chat into the locked file.
  ASSERT_TRUE(store_chat_row(conn_, Side::Locked, chat));
  ChatMessageRow message;
  message.id = "M1";
  message.chat_id = "CH2";
  w().next_command();
  apply(put_chat_message_change(message));
  log(command_of(R"({"op":"appendMessage","id":"M1","chatId":"CH2","role":"user","parts":[]})"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.chat_message WHERE id = 'M1'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT seq FROM locked.log"), 11);
  EXPECT_EQ(w().last_seq, 11);

  w().next_command();
  log(command_of(R"({"op":"deleteTag","id":"y"})"));
  // 12 and not 11: a number used in the locked log is also taken in main, so `seq` orders the
  // lines of both files together.
  EXPECT_EQ(one<int64_t>("SELECT max(seq) FROM main.log"), 12);
}

TEST_F(WriterTest, ChatCommandLineStaysInMainWithoutLockedFile) {
  start();
  w().next_command();
  log(command_of(R"({"op":"appendMessage","id":"M1","chatId":"CH","role":"user","parts":[]})"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.log"), 1);
}

TEST_F(WriterTest, GuardByActorKind) {
  struct Case {
    Actor actor;
    bool automation;
    std::optional<Actor> guard;
  };
  // The same value plays two parts: `marked` is an actor that brings the checking mark itself,
  // `folder_person` is the guard expected when a folder actor is turned into the person with that
  // mark.
  Actor marked = Actor::user("d");
  marked.not_unlocked = true;
  Actor folder_person = Actor::user("d");
  folder_person.not_unlocked = true;
  const Actor ai = Actor::make(schema::ActorKind::Mcp, "client", "d");
  const Actor automation = Actor::make(schema::ActorKind::Automation, "", "d");
  const Case cases[] = {
      {Actor::user("d"), false, std::nullopt},
      {Actor::user("d"), true, Actor::user("d")},
      {marked, false, marked},
      {ai, false, ai},
      {Actor::make(schema::ActorKind::Folder, "folder", "d"), false, folder_person},
      {Actor::make(schema::ActorKind::Import, "", "d"), true, std::nullopt},
      {automation, false, std::nullopt},
      {automation, true, automation},
  };
  start();
  for (const Case& c : cases) {
    // Declared before the writer, which only borrows it, so it is destroyed after the writer.
    RecordingChecks checks;
    checks.automation = c.automation;
    auto writer = Writer::open(conn_, c.actor, std::nullopt, "d", 1, &checks);
    ASSERT_TRUE(writer);
    writer->install_guard();
    // Asserted first because the guard is dereferenced below; the printed kind tells which case
    // failed.
    ASSERT_EQ(writer->guard.has_value(), c.guard.has_value()) << actor_kind_name(c.actor.kind);
    if (c.guard) {
      EXPECT_EQ(writer->guard->actor, *c.guard);
    }
  }
}

TEST_F(WriterTest, GuardChecksEachSubjectOncePerCommandAndRefusesLines) {
  // Set before install_guard, which copies the actor into the guard.
  actor_ = Actor::make(schema::ActorKind::Ai, "helper", std::string(kDevice));
  start();
  w().install_guard();
  w().next_command();
  apply(put_entry_change(entry_with("One", std::nullopt)));
  apply(put_entry_change(entry_with("Two", std::nullopt)));
  // Two puts of the same entry give one check, since a subject that passed is remembered for the
  // rest of the command.
  EXPECT_EQ(checks_.subjects, std::vector<std::string>{"entry:E"});
  log(command_of(R"({"op":"updateEntry","id":"E","title":"Two"})"));
  EXPECT_EQ(checks_.lines, 1);

  // A new command forgets the checked subjects. Otherwise `entry:E`, passed a moment ago, would
  // not be tested again and the refusal below could not occur.
  w().next_command();
  checks_.refuse_subject = "entry:E";
  auto refused = apply_row_changes(w(), put_entry_change(entry_with("Three", std::nullopt)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no");
  // The check comes before the write, so a refused change leaves neither a recorded row nor a
  // changed entry: the title is still `Two`.
  EXPECT_TRUE(w().rows.empty());
  EXPECT_EQ(entry().title, "Two");

  checks_.refuse_line = true;
  auto line = write_log_op(w(), command_of(R"({"op":"deleteTag","id":"x"})"));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message, "line refused");
  // Only the first command's line exists; the refused one was stopped before it was inserted.
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace tw::core::write_test
