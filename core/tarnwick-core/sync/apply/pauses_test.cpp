// The heal pause's storage, the list of waiting pauses, and where an answer goes (a mass-delete
// pause, the heal pause, nothing), on a real engine: what each answer writes and what it leaves.
#include "core/tarnwick-core/sync/apply/pauses.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The detail adds up to 3 whatever `counted` holds, so a test can give the two different totals.
// Its keys are written out of order to show that the stored JSON is sorted.
HealPause heal_of(std::string_view device, std::set<std::string, std::less<>> counted) {
  HealPause p;
  p.device = std::string(device);
  p.from_n = 3;
  p.to_n = 9;
  p.detail = {{"c1", 2}, {"c0", 1}};
  p.seq = 41;
  p.hash = "h41";
  p.counted = std::move(counted);
  return p;
}

// The reference time for both sides: held line n is stamped n milliseconds after it, and local
// collections 1000 milliseconds before it, so a re-creation in a held line is later than the local
// creation.
constexpr int64_t kKeepNow = 1'700'000'000'000;
std::string keep_clock(int64_t ms) { return schema::format_hlc(ms, 0, "dev-b"); }

// A line of dev-b as the inbox keeps it, whose body re-creates the collections `recreated` with a
// later creation clock and puts the entries `put_again` again.
std::string held_line(uint64_t n, std::vector<std::string> recreated, std::vector<std::string> put_again = {}) {
  Body body;
  body.id = fmt::format("b{}", n);
  body.group = body.id;
  body.hlc = keep_clock(kKeepNow + static_cast<int64_t>(n));
  for (const std::string& id : recreated) {
    body.ops.push_back(SyncPut{"collection", id, json::Value(json::Object{{"id", json::Value(id)}}),
                               std::map<std::string, std::string, std::less<>>{{"_created", body.hlc}}, std::nullopt});
  }
  for (const std::string& id : put_again) {
    body.ops.push_back(SyncPut{"entry", id, json::Value(json::Object{{"id", json::Value(id)}}),
                               std::map<std::string, std::string, std::less<>>{}, std::nullopt});
  }
  return write_line_json(Line{"dev-b", n, "prev", "hash", "sig", write_body_json(body)});
}

// A single quote would end the SQL literal, so each one is doubled: it's becomes 'it''s'.
std::string sql_quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

class PauseAnswerTest : public sync_test::SyncEngineTest {
 protected:
  // The sync tables are created up front because the tests fill several of them with raw SQL
  // before any code under test runs.
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }

  // T cannot be deduced from a lambda passed as a std::function, so each caller names it. Reads go
  // through the write call as well, which gives them the writer's connection.
  template <class T>
  Result<T> on_conn(const std::function<Result<T>(Connection&)>& body) {
    return engine().write([&](Connection& c) { return body(c); });
  }
  // A failed read and an absent pause both come back as nullopt; the expectation inside is what
  // tells them apart in the test output.
  std::optional<HealPause> stored_heal() {
    auto r = on_conn<std::optional<HealPause>>([](Connection& c) { return heal_pause_get(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }
  std::vector<PauseRow> waiting() {
    auto r = on_conn<std::vector<PauseRow>>([](Connection& c) { return list_waiting_pauses(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<PauseRow>{});
  }
  std::string text_of(std::string_view sql) {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_cached(c, sql);
      if (!st) return fail(std::move(st.error()));
      auto v = mapped(query_row_optional(*st, {}, column<std::string>(0)));
      if (!v) return fail(std::move(v.error()));
      return v->value_or("<none>");
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("");
  }
  // One answer inside a pull's writer; on failure the write rolls back, as the pull's would.
  Result<void> answer(std::string_view device, bool keep, bool from_person,
                      std::vector<WholeEntry>* kept = nullptr) {
    // Kept outside the lambda so the test gets the answer's own result. If the writer cannot be
    // opened, this stays a success while the write fails, and the comparison after the write
    // reports it.
    Result<void> out;
    auto r = engine().write([&](Connection& c) -> Result<void> {
      const Actor sender = Actor::user("dev-b");
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      PullReport report;
      PullApplyContext context;
      context.writer = &*writer;
      context.report = &report;
      context.device_id = "dev-a";
      context.base = "base";
      // Passing a list selects the full form, here with no line keys; leaving it out selects the
      // short form, which refuses the person's keep of a mass-delete pause.
      out = kept ? answer_sync_pause(context, nullptr, *kept, device, keep, from_person)
                 : answer_sync_pause(context, device, keep, from_person);
      return out;
    });
    EXPECT_EQ(bool(r), bool(out));
    return out;
  }
  void put_heal(const HealPause& pause) {
    auto r = on_conn<void>([&](Connection& c) { return heal_pause_put(c, pause); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Collection `id` here with `live` entries "{id}-{i}" and one more in the Trash, created well
  // before the held lines.
  void collection_here(std::string_view id, int live) {
    std::vector<Command> commands;
    // A failed ASSERT inside this lambda leaves the lambda alone, so the commands after it are
    // still built and the test is marked as failed.
    auto add = [&](const std::string& text) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    };
    add(fmt::format(R"({{"op":"createCollection","id":"{}","name":"{}"}})", id, id));
    // The bound is inclusive on purpose: with live = 3 it makes c1-0 to c1-3, and the last one,
    // c1-3, is deleted below to become the entry in the Trash.
    for (int i = 0; i <= live; ++i) {
      add(fmt::format(R"({{"op":"createEntry","id":"{}-{}","collectionId":"{}","title":"T{}"}})", id, i, id, i));
    }
    add(fmt::format(R"({{"op":"deleteEntry","id":"{}-{}"}})", id, live));
    auto r = apply_commands(engine(), Actor::user("dev-a"), std::nullopt, std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
    // Overwrites the creation clock with a fixed one, so the comparison with the held lines does
    // not depend on when the test runs.
    exec(fmt::format(R"(UPDATE collection SET field_hlc_json = '{{"_created":"{}"}}' WHERE id = '{}')",
                     keep_clock(kKeepNow - 1000), id));
  }
  void inbox_line(uint64_t n, const std::string& line) {
    exec(fmt::format("INSERT INTO locked.sync_inbox (device, n, line) VALUES ('dev-b', {}, {})", n, sql_quoted(line)));
  }
  // The count of 60 and its detail are fixed, so the list tests can expect exactly these values
  // back. The range is left to the caller.
  void mass_pause(std::string_view device, int64_t from_n, int64_t to_n) {
    exec(fmt::format("INSERT INTO main.sync_pause (device, from_n, to_n, entries, detail) VALUES ('{}', {}, {}, 60, "
                     "'{{\"c1\":60}}')",
                     device, from_n, to_n));
  }
};

// The ids are given as e2, e1 and must be stored as e1, e2. The second pause comes from another
// device, which shows that replacing does not depend on the device name.
TEST_F(PauseAnswerTest, AHealPauseIsStoredUnansweredAndReplacesAnyEarlierOne) {
  HealPause a = heal_of("dev-a", {"e2", "e1"});
  a.answer = AnswerChoice::Keep;  // never stored: a new pause waits for its answer
  put_heal(a);
  EXPECT_EQ(text_of("SELECT detail || ' ' || counted || ' ' || COALESCE(answer, 'null') FROM main.sync_heal_pause"),
            R"({"c0":1,"c1":2} ["e1","e2"] null)");
  // The expected record is the one put in, less its answer; comparing whole records covers every
  // field at once.
  HealPause a_read = a;
  a_read.answer = std::nullopt;
  EXPECT_EQ(stored_heal(), a_read);

  const HealPause b = heal_of("dev-b", {"e9"});
  put_heal(b);
  EXPECT_EQ(stored_heal(), b);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_heal_pause"), 1);

  auto cleared = on_conn<void>([](Connection& c) { return heal_pause_clear(c); });
  ASSERT_TRUE(cleared) << cleared.error().text();
  EXPECT_EQ(stored_heal(), std::nullopt);
}

TEST_F(PauseAnswerTest, StoredTextsThatDoNotReadGiveEmptyValuesAndNoAnswer) {
  struct Case {
    const char* detail;
    const char* counted;
    const char* answer;  // SQL
    std::map<std::string, uint64_t, std::less<>> detail_read;
    std::set<std::string, std::less<>> counted_read;
    std::optional<AnswerChoice> answer_read;
  };
  // The first two rows read fully. The others break each column in a different way: an array of
  // numbers, a negative count, a count written as text, an array where an object belongs, an empty
  // text, and answers that differ from the exact words, if only by a capital letter.
  const Case cases[] = {
      {R"({"c":4})", R"(["x"])", "'keep'", {{"c", 4}}, {"x"}, AnswerChoice::Keep},
      {R"({"c":4})", R"(["x"])", "'delete'", {{"c", 4}}, {"x"}, AnswerChoice::Delete},
      {"not json", "[1]", "'Keep'", {}, {}, std::nullopt},
      {R"({"c":-1})", R"({"x":1})", "'yes'", {}, {}, std::nullopt},
      {R"({"c":"4"})", "\"x\"", "NULL", {}, {}, std::nullopt},
      {"[4]", "", "''", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The INSERT names no columns, so the values must follow the table's own column order, with
    // counted and answer last.
    exec(fmt::format("DELETE FROM main.sync_heal_pause; INSERT INTO main.sync_heal_pause VALUES ('dev-c', 1, 4, '{}', "
                     "7, 'hh', '{}', {})",
                     c.detail, c.counted, c.answer));
    const auto read = stored_heal();
    ASSERT_TRUE(read) << c.detail;
    EXPECT_EQ(read->detail, c.detail_read) << c.detail;
    EXPECT_EQ(read->counted, c.counted_read) << c.counted;
    EXPECT_EQ(read->answer, c.answer_read) << c.answer;
  }
}

TEST_F(PauseAnswerTest, TheListHoldsTheMassDeletePausesByDeviceThenTheUnansweredHealPause) {
  // Added in the order dev-c, dev-b, so the expected list shows sorting by device and not the
  // order of insertion.
  mass_pause("dev-c", 4, 8);
  mass_pause("dev-b", 1, 2);
  // Three counted ids list as three entries, whatever the detail says.
  put_heal(heal_of("dev-d", {"e1", "e2", "e3"}));
  const std::vector<PauseRow> heal_waiting = {{"dev-b", 1, 2, 60, R"({"c1":60})"},
                                              {"dev-c", 4, 8, 60, R"({"c1":60})"},
                                              {"dev-d", 3, 9, 3, R"({"c0":1,"c1":2})"}};
  EXPECT_EQ(waiting(), heal_waiting);

  struct Case {
    const char* answer;  // SQL
    bool heal_listed;
  };
  // The answer is set by raw SQL to reach texts that answer_sync_pause would not write. With two
  // mass-delete pauses present, the list has 3 rows while the heal pause waits and 2 once it is
  // answered.
  for (const Case& c : {Case{"'keep'", false}, Case{"'delete'", false}, Case{"'Keep'", true}, Case{"NULL", true}}) {
    exec(fmt::format("UPDATE main.sync_heal_pause SET answer = {}", c.answer));
    EXPECT_EQ(waiting().size(), c.heal_listed ? 3u : 2u) << c.answer;
    // The status shows the same pauses as the pull report.
    auto status = engine().read_sync_status();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->pauses.heal.has_value(), c.heal_listed) << c.answer;
  }
  // A text that is not an answer waits for one, and the person's answer is taken.
  exec("UPDATE main.sync_heal_pause SET answer = 'Keep'");
  auto r = answer("dev-d", false, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(text_of("SELECT answer FROM main.sync_heal_pause"), "delete");
}

TEST_F(PauseAnswerTest, AFolderWithoutTheHealPauseTableHasOnlyMassDeletePauses) {
  mass_pause("dev-b", 1, 2);
  // Dropping the table gives the state of a folder whose schema predates it; reading, clearing and
  // listing must then all succeed.
  exec("DROP TABLE main.sync_heal_pause");
  auto exists = on_conn<bool>([](Connection& c) { return heal_pause_table_exists(c); });
  ASSERT_TRUE(exists) << exists.error().text();
  EXPECT_FALSE(*exists);
  EXPECT_EQ(stored_heal(), std::nullopt);
  auto cleared = on_conn<void>([](Connection& c) { return heal_pause_clear(c); });
  EXPECT_TRUE(cleared) << cleared.error().text();
  EXPECT_EQ(waiting(), (std::vector<PauseRow>{{"dev-b", 1, 2, 60, R"({"c1":60})"}}));

  // The person's keep passes the short form's check because dev-c has no mass-delete pause, then
  // finds no heal pause either and ends in the not-found error.
  auto r = answer("dev-c", true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotFound);
  EXPECT_EQ(r.error().message, "No deletes from device dev-c are waiting.");
  EXPECT_EQ(r.error().fix, "See Engine::sync_pauses.");
}

TEST_F(PauseAnswerTest, AnAnswerReachesTheHealPauseOnlyFromThePersonAndOnlyOnce) {
  struct Step {
    std::string_view device;
    bool keep;
    bool from_person;
    bool ok;
    std::optional<AnswerChoice> stored;  // the answer stored afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the refused second answer, the first step stores "delete"; the second finds the pause
  // answered, matches nothing and fails, so "delete" is still stored. The dev-x cases must leave
  // the pause of dev-d unanswered.
  const Case cases[] = {
      {"person keeps", {{"dev-d", true, true, true, AnswerChoice::Keep}}},
      {"person deletes", {{"dev-d", false, true, true, AnswerChoice::Delete}}},
      {"a second answer is refused and the first stays",
       {{"dev-d", false, true, true, AnswerChoice::Delete}, {"dev-d", true, true, false, AnswerChoice::Delete}}},
      {"another device's answer writes nothing", {{"dev-d", true, false, true, std::nullopt}}},
      {"another device's answer after the person's changes nothing",
       {{"dev-d", true, true, true, AnswerChoice::Keep}, {"dev-d", false, false, true, AnswerChoice::Keep}}},
      {"the person answers a device with no pause", {{"dev-x", true, true, false, std::nullopt}}},
      {"another device answers a device with no pause", {{"dev-x", true, false, true, std::nullopt}}},
  };
  for (const Case& c : cases) {
    // Storing replaces the row of the previous case and resets its answer, so each case starts
    // from an unanswered pause.
    put_heal(heal_of("dev-d", {"e1"}));
    for (const Step& s : c.steps) {
      auto r = answer(s.device, s.keep, s.from_person);
      EXPECT_EQ(bool(r), s.ok) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::NotFound) << c.name;
        EXPECT_EQ(r.error().message, fmt::format("No deletes from device {} are waiting.", s.device)) << c.name;
      }
      // Read after failed steps too, since a refused answer must leave the stored one as it was.
      const auto heal = stored_heal();
      ASSERT_TRUE(heal) << c.name;
      EXPECT_EQ(heal->answer, s.stored) << c.name;
    }
    // A heal answer belongs to this device's catch-up alone: nothing travels.
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0) << c.name;
  }
}

TEST_F(PauseAnswerTest, AnAnswerEndsTheMassDeletePauseAndLeavesTheHealPauseOfTheSameDevice) {
  mass_pause("dev-b", 10, 20);
  put_heal(heal_of("dev-b", {"e1"}));
  exec("INSERT INTO main.sync_state (key, value) VALUES ('dels:dev-b', '5:7')");
  exec("INSERT INTO main.sync_e2e_parked (device, n, line, at) VALUES ('dev-b', 12, 'l', 0), ('dev-b', 25, 'l', 0), "
       "('dev-c', 15, 'l', 0)");

  auto r = answer("dev-b", false, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause"), 0);
  // No approval existed before, so the larger of 0 and the pause's end is 20.
  EXPECT_EQ(text_of("SELECT value FROM main.sync_state WHERE key = 'approved:dev-b'"), "20");
  EXPECT_EQ(text_of("SELECT group_concat(key, ' ') FROM main.sync_state WHERE key LIKE 'parked_ok:%'"),
            "parked_ok:dev-b:12");
  EXPECT_EQ(text_of("SELECT value FROM main.sync_state WHERE key = 'dels:dev-b'"), "<none>");
  EXPECT_EQ(text_of("SELECT log_seq || ' ' || op FROM main.sync_extra"),
            R"(0 {"op":{"answer":"delete","device":"dev-b","from":10,"t":"answer","to":20},"x":"op"})");
  const auto heal = stored_heal();
  ASSERT_TRUE(heal);
  EXPECT_EQ(heal->answer, std::nullopt);
  // One counted id against a detail that adds up to 3: the listed number is 1, so it comes from
  // the ids and not from the detail.
  EXPECT_EQ(waiting(), (std::vector<PauseRow>{{"dev-b", 3, 9, 1, R"({"c0":1,"c1":2})"}}));
}

TEST_F(PauseAnswerTest, TheApprovalOnlyGrowsAndAnotherDevicesAnswerTravelsNoFurther) {
  struct Case {
    const char* approved;  // SQL, the value before
    bool from_person;
    const char* approved_after;
    int64_t queued;
  };
  // The pause ends at 20, so an earlier 30 stays while a missing value, 12 and an unreadable text
  // all become 20. An op is queued for the person's answers and for no others.
  const Case cases[] = {
      {"NULL", true, "20", 1},
      {"'30'", true, "30", 1},
      {"'12'", false, "20", 0},
      {"'x'", false, "20", 0},  // a value that is no number counts as 0
  };
  for (const Case& c : cases) {
    exec("DELETE FROM main.sync_state WHERE key LIKE 'approved:%'; DELETE FROM main.sync_extra;");
    if (std::string_view(c.approved) != "NULL") {
      exec(fmt::format("INSERT INTO main.sync_state (key, value) VALUES ('approved:dev-b', {})", c.approved));
    }
    mass_pause("dev-b", 10, 20);
    // Without a list this uses the short form. The refusal comes before any write, so the pause is
    // still there for the second try with a list.
    auto r = answer("dev-b", true, c.from_person, nullptr);
    if (c.from_person) {
      // A keep from the person needs somewhere to keep the entries: without it nothing changes.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Internal);
      EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause"), 1);
      std::vector<WholeEntry> kept;
      r = answer("dev-b", true, true, &kept);
      EXPECT_TRUE(kept.empty()) << "no held line waits";
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(text_of("SELECT value FROM main.sync_state WHERE key = 'approved:dev-b'"), c.approved_after);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), c.queued) << c.approved;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause"), 0);
  }
}

TEST_F(PauseAnswerTest, KeepFromThePersonCopiesTheEntriesOfTheHeldLinesThatWaitUpToTheFirstGap) {
  collection_here("c1", 3);
  collection_here("c2", 2);
  inbox_line(10, held_line(10, {}, {"c1-0"}));
  inbox_line(11, held_line(11, {"c1"}, {"c1-1"}));  // brings c1-1 itself: only c1-0 and c1-2 go
  inbox_line(12, held_line(12, {}));
  inbox_line(13, held_line(13, {}));
  inbox_line(14, held_line(14, {}));
  inbox_line(16, held_line(16, {"c2"}));  // after the gap at 15: not read
  mass_pause("dev-b", 10, 20);

  std::vector<WholeEntry> kept;
  auto r = answer("dev-b", true, true, &kept);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> ids;
  for (const WholeEntry& e : kept) ids.push_back(e.entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1-0", "c1-2"}));
  // The approval reaches the end of the pause at 20, although reading the held lines stopped after
  // 14.
  EXPECT_EQ(text_of("SELECT value FROM main.sync_state WHERE key = 'approved:dev-b'"), "20");
  EXPECT_EQ(text_of("SELECT op FROM main.sync_extra"),
            R"({"op":{"answer":"keep","device":"dev-b","from":10,"t":"answer","to":20},"x":"op"})");

  // Another device's keep of the same range reads nothing here.
  mass_pause("dev-b", 10, 20);
  std::vector<WholeEntry> none;
  r = answer("dev-b", true, false, &none);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(none.empty());
  // Still the one op queued by the person's answer above; the other device's answer adds none.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 1);
}

}  // namespace
}  // namespace tw::core::sync
