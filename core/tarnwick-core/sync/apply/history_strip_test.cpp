// The strip of old removals from History on a real engine: when a note is due, what becomes of
// the lines sync wrote for a removal and of the other lines about the removed items, the notes
// of removals made here, and when "purge_upto" moves.
#include "core/tarnwick-core/sync/apply/history_strip.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/remove_item.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_state_keys_for_test.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync/take_up.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/testing/test_clock.h"

namespace tw::core::sync {
namespace {

// Far ahead of the wall clock, so that the sync step of the fixture's own writes never finds a
// note due.
constexpr int64_t kRemovedAt = 4'000'000'000'000;
// Ids as the engine makes them: long enough to be told apart inside other text.
constexpr std::string_view kGoneEntry = "0190a000-0000-7000-8000-0000000000e1";
// Goes into the composite key of a value row as "entry:property". That key holds a colon, so it is
// not among the plain ids searched for in text.
constexpr std::string_view kGoneProperty = "0190a000-0000-7000-8000-0000000000p1";
// A row that has nothing to do with the removed entry; changes to it must outlive the strip.
constexpr std::string_view kOtherTag = "0190a000-0000-7000-8000-0000000000t1";
// Ties a note to its log lines: the strip reads only lines that carry the note's group.
constexpr std::string_view kGroup = "0190a000-0000-7000-8000-00000000g001";
// The JSON text of the placeholder command. The expected lines are compared as text, so the order
// of its keys must match what the engine writes.
constexpr std::string_view kMarker = R"({"id":"sync","op":"setRowTimes","table":"tag"})";

// Sets up notes and log lines directly in SQL, runs the strip in a write of its own, and reads the
// outcome back as text, so that exact line contents can be compared.
class HistoryStripTest : public sync_test::SyncEngineTest {
 protected:
  // The pulled number is 500 and the purge mark 400, so a test can tell by the mark alone whether
  // the run counted as having handled something.
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) -> Result<void> {
      if (auto made = create_sync_tables(c); !made) return made;
      if (auto p = sync_state_set(c, SyncStateKey::kPulled, "500"); !p) return p;
      return sync_state_set(c, SyncStateKey::kPurgeUpto, "400");
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // `at` defaults to kRemovedAt, so a note made without it comes due exactly kRemovalFinalAfterMs
  // later.
  void note(std::string_view tbl, std::string_view key, std::string_view group_id, int64_t at = kRemovedAt) {
    exec(fmt::format("INSERT INTO main.sync_purged (tbl, key, group_id, at) VALUES ('{}', '{}', '{}', {})", tbl, key,
                     group_id, at));
  }
  // A log line written as given; `origin`, `entry_id` and `collection_id` are SQL literals.
  void log_line(std::string_view id, std::string_view group_id, std::string_view origin, std::string_view entry_id,
                std::string_view op_json, std::string_view inverse_json, std::string_view collection_id = "NULL") {
    exec(fmt::format("INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, origin, entry_id, "
                     "collection_id, op_json, inverse_json, at) VALUES ('{}', '{}', '000000000000001:00000000:dev-b', "
                     "'user', 'dev-b', {}, {}, {}, '{}', '{}', 1)",
                     id, group_id, origin, entry_id, collection_id, op_json, inverse_json));
  }
  std::string text_of(std::string_view sql) {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row_optional(*st, {}, column<std::string>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return v->value_or("<none>");
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("<error>");
  }
  // Op and inverse in one string with a space between; the expected texts in the cases are built
  // the same way.
  std::string line_text(std::string_view id) {
    return text_of(fmt::format("SELECT op_json || ' ' || inverse_json FROM main.log WHERE id = '{}'", id));
  }
  std::string state(std::string_view key) {
    return text_of(fmt::format("SELECT value FROM main.sync_state WHERE key = '{}'", key));
  }
  Result<uint64_t> strip(int64_t now_ms) {
    return engine().write([&](Connection& c) { return strip_purged_removals(c, now_ms); });
  }
};

TEST_F(HistoryStripTest, ARemovalIsStrippedFromExactlyThirtyDaysOn) {
  note("entry", kGoneEntry, kGroup);
  const std::string op = fmt::format(R"({{"command":{},"rows":[{{"id":"{}","op":"delete","row":null,"table":"entry"}}]}})",
                                     kMarker, kGoneEntry);
  log_line("l1", kGroup, "'sync'", "NULL", op, "[]");

  // Ages of 29 days and of one millisecond under 30 days. In both the cutoff lies before
  // kRemovedAt, so the note is not selected and nothing else may change.
  for (int64_t age : {int64_t{29} * 86'400'000, kRemovalFinalAfterMs - 1}) {
    auto early = strip(kRemovedAt + age);
    ASSERT_TRUE(early) << early.error().text();
    EXPECT_EQ(*early, 0u) << age;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 1) << age;
    EXPECT_EQ(line_text("l1"), op + " []") << age;
    EXPECT_EQ(state("purge_upto"), "400") << age;
  }

  // Now the cutoff, now minus 2,592,000,000 ms, equals kRemovedAt, and the comparison includes
  // equality.
  auto due = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_TRUE(due) << due.error().text();
  EXPECT_EQ(*due, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 0);
  // The delete of the entry was the only change in the line, so the rows become an empty array
  // while the line itself stays with its marker.
  EXPECT_EQ(line_text("l1"), fmt::format(R"({{"command":{},"rows":[]}} [])", kMarker));
  EXPECT_EQ(state("purge_upto"), "500");
}

TEST_F(HistoryStripTest, TheSyncedLinesLoseWhatBelongsToTheItemAndKeepTheRest) {
  note("entry", kGoneEntry, kGroup);
  // A value of the removed entry. It must go although its key is not the entry's id, because it
  // hangs off the entry.
  const std::string value_put = fmt::format(
      R"({{"id":"{0}:{1}","op":"put","row":{{"entryId":"{0}","propertyId":"{1}","value":"spice"}},"table":"value"}})",
      kGoneEntry, kGoneProperty);
  const std::string value_delete =
      fmt::format(R"({{"id":"{}:{}","op":"delete","row":null,"table":"value"}})", kGoneEntry, kGoneProperty);
  const std::string tag_put =
      fmt::format(R"({{"id":"{}","op":"put","row":{{"name":"Kept"}},"table":"tag"}})", kOtherTag);
  const std::string tag_delete = fmt::format(R"({{"id":"{}","op":"delete","row":null,"table":"tag"}})", kOtherTag);
  // Names neither the item nor a synced table; the first case expects it to be dropped all the
  // same.
  const std::string engine_row = R"({"id":"x","op":"put","row":null,"table":"sync_state"})";
  // A command that quotes the entry's id, used to reach the two later steps of the scrub.
  const std::string names_entry = fmt::format(R"({{"id":"{}","op":"trashEntry"}})", kGoneEntry);

  struct Case {
    const char* line;
    std::string op;
    std::string inverse;
    std::string want;
  };
  // The second case loses only its command, since its rows and inverse concern the tag. In the
  // third the inverse is an object, which cannot be filtered as a list, so the id is still there
  // at the last check and the tag row goes with everything else. The fourth has odd spacing that
  // would vanish if the line were serialised and written back.
  const std::vector<Case> cases = {
      {"values of the item go, other rows and rows of no synced table too",
       fmt::format(R"({{"command":{},"rows":[{},{},{}]}})", kMarker, value_put, tag_put, engine_row),
       fmt::format("[{},{}]", tag_delete, value_delete),
       fmt::format(R"({{"command":{},"rows":[{}]}} [{}])", kMarker, tag_put, tag_delete)},
      {"a command that names the item becomes the marker",
       fmt::format(R"({{"command":{},"rows":[{}]}})", names_entry, tag_put), fmt::format("[{}]", tag_delete),
       fmt::format(R"({{"command":{},"rows":[{}]}} [{}])", kMarker, tag_put, tag_delete)},
      {"a line that still names the item keeps only the marker",
       fmt::format(R"({{"command":{},"rows":[{}]}})", names_entry, tag_put),
       fmt::format(R"({{"note":"{}"}})", kGoneEntry), fmt::format(R"({{"command":{},"rows":[]}} [])", kMarker)},
      {"a line that changes not at all is not written again",
       fmt::format(R"({{ "command" : {},  "rows":[ {} ]}})", kMarker, tag_put), fmt::format("[ {} ]", tag_delete),
       fmt::format(R"({{ "command" : {},  "rows":[ {} ]}} [ {} ])", kMarker, tag_put, tag_delete)},
  };
  // All four lines share the note's group, so one run scrubs them together and each must come out
  // as if it were alone.
  for (size_t i = 0; i < cases.size(); ++i) {
    log_line(fmt::format("s{}", i), kGroup, "'sync'", "NULL", cases[i].op, cases[i].inverse);
  }
  // Lines outside the removal's synced lines: the same group written by another origin, and lines
  // of the person about the entry (one by its entry_id, one only quoting it).
  const std::string quoting = fmt::format(R"({{"command":{},"rows":[{}]}})", names_entry, value_put);
  // Its group matches but its origin does not, so it is not collected for scrubbing; without an
  // entry or collection id it is not deleted either.
  log_line("other-origin", kGroup, "'import'", "NULL", quoting, "[]");
  log_line("quotes-it", "g-person-1", "NULL", "NULL", quoting, "[]");
  log_line("about-it", "g-person-2", "NULL", fmt::format("'{}'", kGoneEntry), quoting, "[]");
  // Carries the entry's id in its collection column, which shows that every removed id is tried
  // against both columns.
  log_line("in-it", "g-person-3", "NULL", "NULL", quoting, "[]", fmt::format("'{}'", kGoneEntry));

  auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_TRUE(stripped) << stripped.error().text();
  // One item was stripped, however many log lines that touched.
  EXPECT_EQ(*stripped, 1u);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(line_text(fmt::format("s{}", i)), cases[i].want) << cases[i].line;
  EXPECT_EQ(line_text("other-origin"), quoting + " []");
  EXPECT_EQ(line_text("quotes-it"), quoting + " []");
  EXPECT_EQ(line_text("about-it"), "<none>");
  EXPECT_EQ(line_text("in-it"), "<none>");
}

TEST_F(HistoryStripTest, TheLockedFilesLinesAreStrippedLikeMains) {
  note("entry", kGoneEntry, kGroup);
  const std::string gone_put = fmt::format(
      R"({{"command":{},"rows":[{{"id":"{}","op":"put","row":{{"title":"Dune"}},"table":"entry"}}]}})", kMarker,
      kGoneEntry);
  // Unlike log_line, this takes the sequence number from the caller, and the op is the same for
  // every line, so only group, origin and entry id decide what happens to it.
  const auto locked_line = [&](std::string_view id, std::string_view group_id, std::string_view origin,
                               std::string_view entry_id, int64_t seq) {
    exec(fmt::format("INSERT INTO locked.log (seq, id, group_id, hlc, actor_kind, device_id, origin, entry_id, "
                     "op_json, inverse_json, at) VALUES ({}, '{}', '{}', '000000000000001:00000000:dev-b', 'user', "
                     "'dev-b', {}, {}, '{}', '[]', 1)",
                     seq, id, group_id, origin, entry_id, gone_put));
  };
  // One line for each way out of History: this one is of the removal's group and gets scrubbed,
  // the next is about the entry and gets deleted.
  locked_line("locked-synced", kGroup, "'sync'", "NULL", 9001);
  locked_line("locked-about", "g-person", "NULL", fmt::format("'{}'", kGoneEntry), 9002);

  auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_TRUE(stripped) << stripped.error().text();
  EXPECT_EQ(*stripped, 1u);
  EXPECT_EQ(text_of("SELECT op_json FROM locked.log WHERE id = 'locked-synced'"),
            fmt::format(R"({{"command":{},"rows":[]}})", kMarker));
  EXPECT_EQ(count("SELECT count(*) FROM locked.log WHERE id = 'locked-about'"), 0);
}

TEST_F(HistoryStripTest, AnItemThatCameBackIsNotStrippedButItsNoteGoes) {
  person_writes(1);
  // The fixture's own write has made one tag, so its row exists and plays the item that came back
  // after its removal.
  const std::string tag_id = text_of("SELECT id FROM tag");
  const std::string op = fmt::format(R"({{"command":{},"rows":[{{"id":"{}","op":"delete","row":null,"table":"tag"}}]}})",
                                     kMarker, tag_id);
  note("tag", tag_id, kGroup);
  log_line("l1", kGroup, "'sync'", "NULL", op, "[]");

  auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_TRUE(stripped) << stripped.error().text();
  // The result counts stripped items and not finished notes, so it stays 0 although the note is
  // gone.
  EXPECT_EQ(*stripped, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 0);
  EXPECT_EQ(line_text("l1"), op + " []");
  // A returned item does not count as handled, so the cloud is given no leave to purge further.
  EXPECT_EQ(state("purge_upto"), "400");
}

TEST_F(HistoryStripTest, ARemovalMadeHereWaitsUntilTheCloudHoldsItsLine) {
  struct Case {
    const char* group_id;
    const char* caught_acked;
    bool forgotten;
  };
  // Number 12 waits at 11 and is done from 12 on, with or without a plus sign. The texts that are
  // not plain decimals, and the one that is one past the 64-bit range, read as the largest number,
  // so even 999 acknowledged lines do not release them.
  const std::vector<Case> cases = {
      {"12", "11", false}, {"12", "12", true},        {"+12", "12", true}, {"12", "13", true},
      {"12a", "999", false}, {"", "999", false},      {"-", "999", false}, {"+", "999", false},
      {"-1", "999", false}, {"18446744073709551616", "999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("group_id '{}', caught_acked {}", c.group_id, c.caught_acked));
    // Notes and purge mark are put back for each case, since a run that forgets its note also
    // raises the mark to 500.
    exec("DELETE FROM main.sync_purged");
    exec(fmt::format("UPDATE main.sync_state SET value = '400' WHERE key = 'purge_upto'"));
    exec(fmt::format("INSERT OR REPLACE INTO main.sync_state (key, value) VALUES ('caught_acked', '{}')",
                     c.caught_acked));
    // The empty table name is what marks a removal made here; the key plays no part in the
    // decision.
    note("", kGoneEntry, c.group_id);
    auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
    ASSERT_TRUE(stripped) << stripped.error().text();
    EXPECT_EQ(*stripped, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), c.forgotten ? 0 : 1);
    EXPECT_EQ(state("purge_upto"), c.forgotten ? "500" : "400");
  }
}

TEST_F(HistoryStripTest, TheLineNumberOfANoteReadsOnlyPlainDecimals) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  // The text 18446744073709551615 is the largest 64-bit number and parses normally to the value
  // that kNever also has, while one more overflows. The text with a leading space fails because
  // std::from_chars does not skip blanks.
  const std::vector<std::pair<std::string_view, uint64_t>> cases = {
      {"12", 12},      {"+12", 12},  {"0", 0},           {"18446744073709551615", kNever - 0},
      {"", kNever},    {"+", kNever}, {"-", kNever},     {"-3", kNever},
      {"12a", kNever}, {" 12", kNever}, {"++1", kNever}, {"18446744073709551616", kNever},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(removal_note_line(text), want) << "'" << text << "'";
}

TEST_F(HistoryStripTest, AFolderWithoutTheNotesTableStripsNothing) {
  // The notes table is looked up before anything else, so its absence ends the run early, with
  // success and with the purge mark untouched.
  exec("DROP TABLE main.sync_purged");
  auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_TRUE(stripped) << stripped.error().text();
  EXPECT_EQ(*stripped, 0u);
  EXPECT_EQ(state("purge_upto"), "400");
}

TEST_F(HistoryStripTest, AnUnreadableSyncedLineEndsTheRunAsAStoredJsonError) {
  note("entry", kGoneEntry, kGroup);
  // SQLite holds it as JSON, but it nests deeper than the engine ever writes or reads.
  log_line("bad", kGroup, "'sync'", "NULL", std::string(200, '[') + std::string(200, ']'), "[]");
  // Reading the group's lines is the first step of the strip, so the parse error arises before any
  // line has been rewritten.
  auto stripped = strip(kRemovedAt + kRemovalFinalAfterMs);
  ASSERT_FALSE(stripped);
  EXPECT_EQ(stripped.error().code, ErrorCode::Internal);
  // A note is forgotten only after its item was stripped without error, so it is still there for a
  // later run.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 1);
}

TEST_F(HistoryStripTest, TheWriteStepPrintsAFailedStripAndUndoesOnlyTheStrip) {
  // This note is acknowledged, as 5 is at least 1, and is deleted before the run comes to the
  // entry whose log line cannot be read.
  note("", kGoneEntry, "1");
  note("entry", kGoneEntry, kGroup);
  exec("INSERT OR REPLACE INTO main.sync_state (key, value) VALUES ('caught_acked', '5')");
  log_line("bad", kGroup, "'sync'", "NULL", std::string(200, '[') + std::string(200, ']'), "[]");
  // Puts the step exactly at the moment both notes come due.
  tw::testing::TestClock clock{kRemovedAt + kRemovalFinalAfterMs};
  TakeUpServices services = default_take_up_services();
  services.clock = &clock;
  std::vector<std::string> printed;
  // Copies each line, because the callback only gets a view of the text.
  services.print_line = [&](std::string_view line) { printed.emplace_back(line); };
  auto stepped = engine().write([&](Connection& conn) -> Result<void> {
    if (auto r = take_up_log_for_sync(conn, "dev-a", 7, engine().shared()->e2e, services); !r) return r;
    // Written after the step in the same transaction; finding it later proves that the failed
    // strip did not take the surrounding write down with it.
    return sync_state_set(conn, SyncStateKeyForTest::any("after-step"), "1");
  });
  ASSERT_TRUE(stepped) << stepped.error().text();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_TRUE(printed[0].starts_with("tarnwick: sync could not strip old removals from History: A stored JSON "
                                     "document could not be read: "))
      << printed[0];
  // The acknowledged note went first in the same run, so the rollback brought it back too.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 2);
  EXPECT_EQ(state("purge_upto"), "400");
  EXPECT_EQ(state("after-step"), "1");
}

// The whole way: the person's collection removed by sync, then the next write's sync step 30
// days later takes every trace of it out of History.
TEST_F(HistoryStripTest, TheWriteStepStripsACollectionRemovedBySyncFromAllOfHistory) {
  // The collection is the removed item here; the entry and its value go only because they hang off
  // it.
  const std::string c = "0190a000-0000-7000-8000-0000000000c1";
  const std::string e = std::string(kGoneEntry);
  // Builds a collection with a property, an entry and a value in it, so that the removal has rows
  // at several levels to follow. The order matters, as each command refers to ids made by the ones
  // before it.
  std::vector<Command> commands;
  for (const std::string& text :
       {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", c),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Notes","kind":"text"}})",
                    kGoneProperty, c),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", e, c),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"spice"}}}})", e, kGoneProperty)}) {
    auto command = command_from_text(text);
    ASSERT_TRUE(command) << text << ": " << command.error().text();
    commands.push_back(std::move(*command));
  }
  auto made = apply_commands(engine(), Actor::user("dev-a"), std::nullopt, std::move(commands));
  ASSERT_TRUE(made) << made.error().text();
  person_writes(1);  // a line that has nothing to do with the collection

  // Plays the part of an incoming removal: the writer acts for dev-b with origin "sync", removes
  // the row with what belongs to it, and then writes the log line with the placeholder command.
  auto removed = engine().write([&](Connection& conn) -> Result<void> {
    const Actor sender = Actor::user("dev-b");  // the writer borrows it
    auto writer = Writer::open(conn, sender, std::string("sync"), "dev-a", 7);
    if (!writer) return fail(std::move(writer.error()));
    writer->next_command();
    if (auto r = remove_synced_row(*writer, "collection", c); !r) return r;
    if (auto r = write_log_op(*writer, sync_placeholder_command()); !r) return r;
    // The note takes the writer's own group id; without it the strip could not find the line just
    // written.
    auto st = prepare_sql(conn, "INSERT INTO main.sync_purged (tbl, key, group_id, at) VALUES ('collection', ?1, ?2, ?3)");
    if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
    if (auto r = run_prepared_statement(*st, {c, writer->group_id, kRemovedAt}); !r) {
      return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
    }
    return {};
  });
  ASSERT_TRUE(removed) << removed.error().text();
  // Looks for both ids in the op and inverse texts as well as in the id columns, so a leftover in
  // either place is counted.
  const auto mentions = [&] {
    return count(fmt::format("SELECT count(*) FROM main.log WHERE op_json || inverse_json LIKE '%{0}%' OR op_json || "
                             "inverse_json LIKE '%{1}%' OR entry_id = '{1}' OR collection_id = '{0}'",
                             c, e));
  };
  // Makes sure there is something to strip, as the later count of 0 would otherwise prove nothing.
  ASSERT_GT(mentions(), 0);
  const int64_t lines_before = count("SELECT count(*) FROM main.log");

  tw::testing::TestClock clock{kRemovedAt + kRemovalFinalAfterMs};
  TakeUpServices services = default_take_up_services();
  services.clock = &clock;
  std::vector<std::string> printed;
  services.print_line = [&](std::string_view line) { printed.emplace_back(line); };
  // The strip is reached through the regular step after a write and not called directly, with only
  // the clock and the printing replaced.
  auto stepped = engine().write(
      [&](Connection& conn) { return take_up_log_for_sync(conn, "dev-a", 7, engine().shared()->e2e, services); });
  ASSERT_TRUE(stepped) << stepped.error().text();
  // A strip that fails is only printed while the step still succeeds, so the empty list is what
  // shows that it worked.
  EXPECT_TRUE(printed.empty()) << printed.front();

  EXPECT_EQ(mentions(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 0);
  // The synced line itself stays, as the marker, and so does the line about the tag.
  EXPECT_GT(count("SELECT count(*) FROM main.log"), 1);
  // Fewer lines than before, because the person's lines about the collection and its entry were
  // deleted and not merely scrubbed.
  EXPECT_LT(count("SELECT count(*) FROM main.log"), lines_before);
  // The line written for the removal survives, scrubbed of both ids, as the check on mentions has
  // shown.
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin = 'sync'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM tag"), 1);
  EXPECT_EQ(state("purge_upto"), "500");
}

}  // namespace
}  // namespace tw::core::sync
