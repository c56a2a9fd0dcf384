// Applying the lines that wait in the inbox: chain order per device, passes across devices, the
// checks that drop or keep a line waiting, lines kept aside for their key, the rollback of a line
// that fails, and what the waiting lines leave in the pull's report.
#include "core/tarnwick-core/sync/apply/inbox_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/apply/waiting.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kInboxBase = "B";
constexpr std::string_view kInboxSelf = "dev-a";
// The pull's "now": 2023-11-14, well after every clock the lines below carry by default.
constexpr int64_t kInboxNow = 1'700'000'000'000;
constexpr int64_t kHourMs = 3'600'000;

// Gives 64 copies of one digit, so `list_hash(3)` is sixty-four times '3'. It yields digits only
// for i from 0 to 9. The length matters as well: a body whose list hash is just "abc" is dropped
// as badBody.
std::string list_hash(uint64_t i) { return std::string(64, static_cast<char>('0' + i)); }
// The hash is plain text such as "dev-b#2" and does not depend on the line's content. What links a
// chain here is that the `prev` of line n equals this text for n - 1. One test stores "dev-c#5" by
// hand as a taken hash, so the format must not change on its own.
std::string inbox_line_hash(std::string_view device, uint64_t n) { return fmt::format("{}#{}", device, n); }
// The milliseconds are padded to 15 digits and the counter to 8, so clocks compare as text in time
// order; the last test compares them that way in SQL. `clock_at(5)` gives
// "000000000000005:00000000:dev-b". At equal times the device name decides.
std::string clock_at(int64_t ms, std::string_view device = "dev-b") {
  return fmt::format("{:015}:{:08}:{}", ms, 0, device);
}

// Entries link to each other by `list_hash`: entry 1 has "genesis" before it and entry 4 has
// `list_hash(3)`. The removal tests take entry 4 from here and turn it into a removal, so it
// continues the list that `SetUp` stores.
DeviceEntry inbox_list_entry(uint64_t i, std::string_view device) {
  DeviceEntry e;
  e.i = i;
  e.prev = i == 1 ? "genesis" : list_hash(i - 1);
  e.hash = list_hash(i);
  e.device = std::string(device);
  e.key = "k";
  e.by = std::string(kInboxSelf);
  e.sig = "s";
  return e;
}

// Text that does not read marks the test as failed and gives a default value, so the caller goes
// on without reading an empty result.
json::Value inbox_json_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// A tag put as another device sends it.
Op tag_put(std::string_view id, std::string_view name, const std::string& clock) {
  // Both field clocks equal the row's own `hlc`, so creation and name carry the same time. The id
  // and name go into the JSON text without escaping and must hold no quotes or backslashes.
  std::map<std::string, std::string, std::less<>> fh{{"_created", clock}, {"name", clock}};
  return Op(SyncPut{"tag", std::string(id),
                    inbox_json_of(fmt::format(R"({{"id":"{}","name":"{}","hlc":"{}","createdAt":1,"updatedAt":2}})",
                                              id, name, clock)),
                    std::move(fh), std::nullopt});
}

// The id and group come from the clock, so two bodies with the same clock text would belong to one
// group, while different clocks make separate groups. `dl` and `dlh` name the third list entry,
// the end of the list `SetUp` stores; a body has to agree with it to be applied. `at` is fixed and
// independent of the clock, which lets a test tell the two apart in the log.
Body body_of(std::vector<Op> ops, const std::string& clock, std::string_view device = "dev-b") {
  Body body;
  body.id = fmt::format("body-{}", clock);
  body.group = fmt::format("group-{}", clock);
  body.hlc = clock;
  body.at = 1'600'000'000'000;
  body.actor.kind = schema::ActorKind::Ai;
  body.actor.name = fmt::format("agent of {}", device);
  body.dl = 3;
  body.dlh = list_hash(3);
  body.ops = std::move(ops);
  return body;
}

// Line n of the device, chained to line n - 1 (the genesis hash for line 1).
Line chained_line(std::string_view device, uint64_t n, std::string body_text) {
  return Line{std::string(device),
              n,
              n == 1 ? genesis_hash(kInboxBase, device) : inbox_line_hash(device, n - 1),
              inbox_line_hash(device, n),
              "sig",
              std::move(body_text)};
}
// Takes a body that can be written as JSON. Tests that need a body text that does not read, or a
// sealed one, call the text overload directly.
Line chained_line(std::string_view device, uint64_t n, const Body& body) {
  return chained_line(device, n, write_body_json(body));
}

// Line n of dev-b putting tag "{device}-{n}".
Line tag_line(std::string_view device, uint64_t n, int64_t ms = 1'600'000'000'000 + 1000) {
  const std::string clock = clock_at(ms + static_cast<int64_t>(n), device);
  return chained_line(device, n, body_of({tag_put(fmt::format("{}-{}", device, n), "T", clock)}, clock, device));
}

// Runs the inbox apply against a real engine in which dev-a is this device and dev-b and dev-c are
// the others. A test puts lines in the inbox with `wait_in_inbox`, runs `pull` once or more, then
// compares the report with what the database holds: the tags, the number taken per device and the
// lines still waiting. State stays between pulls of one test, so tests that loop over cases either
// clear the tables they touch or start again with `fresh_folder` and `SetUp`.
class InboxApplyTest : public sync_test::SyncEngineTest {
 protected:
  // Also called by tests themselves after `fresh_folder`, to begin a case with empty tables. The
  // list ends up with entries 1 to 3. Adding a device here would move its end, and then `body_of`,
  // the entries numbered 4 in the removal tests and the case that names list length 4 would have
  // to follow.
  void SetUp() override {
    open();
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      uint64_t i = 0;
      for (std::string_view d : {"dev-a", "dev-b", "dev-c"}) {
        if (auto x = store_device_entry(c, inbox_list_entry(++i, d)); !x) return x;
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Inserts straight into the inbox table in the order given, which need not be chain order. The
  // table lives in an attached database whose name comes from `open_side`, so it is put into the
  // SQL text. A failing ASSERT here leaves just this helper; callers that must stop wrap the call
  // in ASSERT_NO_FATAL_FAILURE.
  void wait_in_inbox(const std::vector<Line>& lines) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      for (const Line& line : lines) {
        if (auto x = execute_cached(
                c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)", *side),
                {line.device, static_cast<int64_t>(line.n), write_line_json(line)});
            !x) {
          return x;
        }
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // One pull's apply: the inbox, then the waiting notes, in one write transaction. `inspect`
  // looks at the writer before the transaction ends.
  PullReport pull(LineKeys* keys = nullptr, int64_t now = kInboxNow,
                  const std::function<void(Writer&)>& inspect = nullptr) {
    PullReport report;
    const Actor actor = Actor::user(std::string(kInboxSelf));
    auto r = engine().write([&](Connection& c) -> Result<void> {
      // The writer starts out as this device's user. `apply_line_body` swaps in the sender's
      // actor, reason, group and time for one line and puts these back afterwards.
      auto writer = Writer::open(c, actor, std::string("sync"), std::string(kInboxSelf), 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->at = now;
      PullApplyContext context;
      // The context points at the local writer and report, so both have to outlive the two calls
      // below. The report lies outside the transaction and can be returned after it ends.
      context.writer = &*writer;
      context.report = &report;
      context.device_id = std::string(kInboxSelf);
      context.base = std::string(kInboxBase);
      const InboxApplyServices services{keys, now};
      // The order matters: the notes describe the lines still waiting, so the inbox has to be
      // worked through first. `inspect` comes last but inside the transaction, while the writer
      // still exists. An error from either call rolls the whole transaction back.
      if (auto a = apply_remote_lines(context, services); !a) return a;
      if (auto w = note_waiting_lines(context, services); !w) return w;
      if (inspect) inspect(*writer);
      return {};
    });
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // storage error the returned report may be half filled.
    EXPECT_TRUE(r) << r.error().text();
    return report;
  }

  // Gives the waiting numbers in rising order, such as "3,4". The inner SELECT sorts them before
  // they are joined. An empty string means nothing waits.
  std::string waiting_numbers(std::string_view device) {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      auto st = prepare_sql(c, fmt::format("SELECT group_concat(n, ',') FROM (SELECT n FROM {}.sync_inbox "
                                           "WHERE device = ?1 ORDER BY n)",
                                           *side));
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row(*st, {device}, [](const Row& row) -> SqlResult<std::string> {
        // `group_concat` over no rows gives NULL, so the column is read as an optional and NULL
        // becomes the empty string.
        auto t = row.get<std::optional<std::string>>(0);
        if (!t) return std::unexpected(std::move(t.error()));
        return t->value_or("");
      });
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return *v;
    });
    EXPECT_TRUE(r) << r.error().text();
    // A failed read gives "?", which cannot be mistaken for an empty inbox.
    return r.value_or("?");
  }
  // The number of the device's last line taken, or 0 when it has no row in `sync_peer` yet. A line
  // kept aside counts as taken, so this can be higher than the number of lines applied.
  int64_t taken_of(std::string_view device) {
    return count(fmt::format("SELECT coalesce((SELECT n FROM main.sync_peer WHERE device = '{}'), 0)", device));
  }
  int64_t tags_named(std::string_view id) { return count(fmt::format("SELECT count(*) FROM main.tag WHERE id = '{}'", id)); }
};

// dev-b's lines are inserted in reverse to show that the order comes from n and not from the
// insert.
TEST_F(InboxApplyTest, EachDeviceGoesInChainOrderAndAGapWaits) {
  // dev-b: 1 and 2 follow on; dev-c: 3 and 4 wait while nothing of it was taken yet.
  wait_in_inbox({tag_line("dev-b", 2), tag_line("dev-b", 1), tag_line("dev-c", 3), tag_line("dev-c", 4)});
  PullReport report = pull();
  EXPECT_EQ(report.lines_applied, 2u);
  EXPECT_EQ(report.changed_ops, 2u);
  EXPECT_EQ(tags_named("dev-b-1") + tags_named("dev-b-2"), 2);
  EXPECT_EQ(tags_named("dev-c-3"), 0);
  EXPECT_EQ(waiting_numbers("dev-b"), "");
  EXPECT_EQ(waiting_numbers("dev-c"), "3,4");
  EXPECT_EQ(taken_of("dev-b"), 2);
  EXPECT_EQ(report.waiting, 2u);
  EXPECT_EQ(report.missing, (std::vector<MissingLine>{{"dev-c", 0, 1}}));
  EXPECT_TRUE(report.problems.empty());
}

TEST_F(InboxApplyTest, ALongChainGoesInPastEachRunOfReadLinesAndStopsAtItsFirstGapOrFork) {
  // A device's waiting lines are read a run at a time (runs of 16, 32, 64, ...): a gap or a fork
  // at a run's edge, or inside a later run, must stop the chain exactly there.
  struct Case {
    const char* what;
    uint64_t gap;   // a number left out; 0 for none
    uint64_t fork;  // a number whose prev does not chain; 0 for none
    int64_t taken;
    size_t waiting;
  };
  constexpr uint64_t kLines = 300;
  const Case cases[] = {
      {"no gap", 0, 0, 300, 0},
      {"a gap just past the first run", 17, 0, 16, 283},
      {"a gap just past four runs", 241, 0, 240, 59},
      {"a fork inside a later run", 0, 100, 99, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string device = "dev-b";
    // The cases share one database. Without this the next case would start after the lines already
    // taken, and the old tags would spoil its count.
    exec("DELETE FROM main.sync_peer");
    exec("DELETE FROM main.tag");
    std::vector<Line> lines;
    for (uint64_t n = 1; n <= kLines; ++n) {
      if (n == c.gap) continue;
      Line line = tag_line(device, n);
      if (n == c.fork) line.prev = "not the hash of the line before";
      lines.push_back(std::move(line));
    }
    ASSERT_NO_FATAL_FAILURE(wait_in_inbox(lines));
    PullReport report = pull();
    EXPECT_EQ(taken_of(device), c.taken);
    EXPECT_EQ(static_cast<int64_t>(report.lines_applied), c.taken);
    EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id LIKE 'dev-b-%'"), c.taken);
    EXPECT_EQ(report.waiting, c.waiting);
    const bool forked = std::ranges::any_of(report.problems, [&](const PullProblem& p) {
      return p.device == device && p.code == "fork" && p.n == c.fork;
    });
    EXPECT_EQ(forked, c.fork != 0);
    auto side = engine().read([](Connection& conn) { return open_side(conn); });
    ASSERT_TRUE(side) << side.error().text();
    // The next case inserts the same device and numbers, so what a gap or fork left waiting must
    // go first.
    exec(fmt::format("DELETE FROM {}.sync_inbox", *side));
  }
}

TEST_F(InboxApplyTest, APlainLineTouchingAnEndToEndItemIsNotedOnlyWhereAKeyRecordIsHeld) {
  // A tag that no collection shows lives end-to-end with the account once a key record is held;
  // without a record nothing here is end-to-end.
  const std::string note =
      "dev-b sent a change of an end-to-end item in plain (it had not learned that it is end-to-end yet). It is "
      "kept; a new snapshot will drop the plain copy from the cloud.";
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "a key record" : "no key record");
    exec("DELETE FROM main.sync_peer");
    auto r = engine().write([&](Connection& c) -> Result<void> {
      // The tables must exist before the rows are deleted. The second case also has to remove the
      // key record that the first one stored.
      if (auto t = ensure_e2e_tables(c); !t) return t;
      if (auto d = execute_cached(c, "DELETE FROM main.sync_e2e_past", {}); !d) return d;
      if (!record) return sync_e2e_delete(c, e2e_key::kRecord);
      return sync_e2e_put(c, e2e_key::kRecord, "{}");
    });
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_NO_FATAL_FAILURE(wait_in_inbox({tag_line("dev-b", 1)}));
    PullReport report = pull();
    EXPECT_EQ(report.lines_applied, 1u);
    EXPECT_EQ(std::ranges::count(report.notes, note), record ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past") > 0, record);
  }
}

TEST_F(InboxApplyTest, ARemoteLineIsLoggedWithItsSendersActorGroupAndTime) {
  const Line line = tag_line("dev-b", 1);
  wait_in_inbox({line});
  pull();
  auto body = parse_body_json(line.body);
  ASSERT_TRUE(body);
  // The expected `at` is the body's own time. It differs from the line's clock (1600000001001 ms)
  // and from the pull's time, so a mix-up of the three would be seen.
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin = 'sync' AND device_id = 'dev-b' AND "
                  "actor_kind = 'ai' AND actor_name = 'agent of dev-b' AND at = 1600000000000 AND group_id = '" +
                  body->group + "'"),
            1);
  // Counts without the other conditions: the line's one op leaves one log row and nothing else
  // under dev-b's name.
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE device_id = 'dev-b'"), 1);
}

TEST_F(InboxApplyTest, AForkIsDroppedAndTheDevicesLaterLinesWait) {
  Line forked = tag_line("dev-b", 2);
  forked.prev = "not the hash of line 1";
  wait_in_inbox({tag_line("dev-b", 1), forked, tag_line("dev-b", 3)});
  PullReport report = pull();
  EXPECT_EQ(report.problems, (std::vector<PullProblem>{{"dev-b", "fork", 2}}));
  EXPECT_EQ(taken_of("dev-b"), 1);
  EXPECT_EQ(waiting_numbers("dev-b"), "3");
  EXPECT_EQ(report.missing, (std::vector<MissingLine>{{"dev-b", 1, 2}}));
}

TEST_F(InboxApplyTest, ALineWaitsForWhatItsMakerHadSeenOfAnotherDevice) {
  // dev-b sorts before dev-c, but its line needs dev-c's line 1: the second pass takes it.
  const std::string clock = clock_at(1'600'000'000'500, "dev-b");
  Body b = body_of({tag_put("seen-b", "T", clock)}, clock);
  // A seen number of 0 asks for nothing and holds nothing up. The 1 for dev-c is not met in the
  // first pass, because dev-b's turn comes while nothing of dev-c has been taken.
  b.seen = {{"dev-c", 1}, {"dev-a", 0}};
  wait_in_inbox({chained_line("dev-b", 1, b), tag_line("dev-c", 1)});
  PullReport report = pull();
  EXPECT_EQ(report.lines_applied, 2u);
  EXPECT_EQ(tags_named("seen-b"), 1);
  EXPECT_EQ(report.waiting, 0u);
}

// A line can end in three ways here: applied, dropped with a problem (empty inbox, nothing taken),
// or kept without a problem because an app update or more of the device list may still make it
// good. Dropping does not raise the taken number, so the chain does not move past a bad body.
TEST_F(InboxApplyTest, TheBodysChecksDropOrKeepTheLine) {
  struct Case {
    const char* name;
    std::function<void(Body&)> change;  // applied to a good body of dev-b's line 1
    std::string raw;                    // when set, the body text instead
    bool applied;
    std::vector<PullProblem> problems;
    std::string waits;  // dev-b's inbox afterwards
  };
  const std::string clock = clock_at(1'600'000'000'700);
  const Case cases[] = {
      {"good", [](Body&) {}, "", true, {}, ""},
      {"no device-list length", [](Body& b) { b.dl = 0; }, "", false, {{"dev-b", "badBody", 1}}, ""},
      {"no device-list hash", [](Body& b) { b.dlh.reset(); }, "", false, {{"dev-b", "badBody", 1}}, ""},
      {"a short device-list hash", [](Body& b) { b.dlh = "abc"; }, "", false, {{"dev-b", "badBody", 1}}, ""},
      {"a body that does not read", nullptr, "[1,2]", false, {{"dev-b", "badBody", 1}}, ""},
      {"a newer body version", [](Body& b) { b.v = 3; }, "", false, {}, "1"},
      {"an op of a newer kind", nullptr,
       R"({"v":1,"id":"x","group":"g","hlc":"h","at":1,"actor":{"kind":"user","name":""},"command":null,)"
       R"("seen":{},"dl":3,"dlh":")" + list_hash(3) + R"(","ops":[{"t":"later"}]})",
       false, {}, "1"},
      {"a device list this device does not hold yet", [](Body& b) { b.dl = 4; b.dlh = list_hash(4); }, "", false, {},
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    SetUp();
    Body body = body_of({tag_put("checked", "T", clock)}, clock);
    // Cases that give raw text have no change function, and calling an empty `std::function` would
    // throw.
    if (c.change) c.change(body);
    wait_in_inbox({chained_line("dev-b", 1, c.raw.empty() ? write_body_json(body) : c.raw)});
    PullReport report = pull();
    EXPECT_EQ(tags_named("checked"), c.applied ? 1 : 0);
    EXPECT_EQ(report.problems, c.problems);
    EXPECT_EQ(waiting_numbers("dev-b"), c.waits);
    EXPECT_EQ(taken_of("dev-b"), c.applied ? 1 : 0);
  }
}

// The limit is measured from the `now` handed to `pull` and is inclusive: a clock of 1700172800000
// ms, 48 hours ahead, still goes in, and 1 ms more makes the line wait. The body's `at` lies in
// the past in these cases, so the clock alone decides.
TEST_F(InboxApplyTest, AFarClockWaitsWithItsNoteAndExactlyTheLimitPasses) {
  struct Case {
    const char* name;
    int64_t ahead;
    bool applied;
  };
  const Case cases[] = {
      {"47 hours ahead", 47 * kHourMs, true},
      {"exactly 48 hours ahead", 48 * kHourMs, true},
      {"48 hours and 1 ms ahead", 48 * kHourMs + 1, false},
      {"49 hours ahead", 49 * kHourMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    SetUp();
    const std::string clock = clock_at(kInboxNow + c.ahead);
    wait_in_inbox({chained_line("dev-b", 1, body_of({tag_put("far", "T", clock)}, clock))});
    PullReport report = pull();
    EXPECT_EQ(tags_named("far"), c.applied ? 1 : 0);
    const std::vector<std::string> note{"The clock of dev-b is far ahead: its changes wait."};
    EXPECT_EQ(report.notes, c.applied ? std::vector<std::string>{} : note);
    EXPECT_EQ(waiting_numbers("dev-b"), c.applied ? "" : "1");
  }
}

TEST_F(InboxApplyTest, ADeviceListForkHaltsAfterTheCurrentDevice) {
  const std::string clock = clock_at(1'600'000'000'900);
  Body forked = body_of({tag_put("forked", "T", clock)}, clock);
  // The list length still says 3, which this device holds, but the hash differs from its entry 3.
  // That makes it a fork of the list; a length of 4 would merely make the line wait.
  forked.dlh = std::string(64, 'f');
  wait_in_inbox({tag_line("dev-b", 1), chained_line("dev-b", 2, forked), tag_line("dev-c", 1)});
  PullReport report = pull();
  EXPECT_EQ(report.problems, (std::vector<PullProblem>{{"dev-b", "deviceListFork", 2}}));
  EXPECT_EQ(tags_named("dev-b-1"), 1);
  EXPECT_EQ(tags_named("forked") + tags_named("dev-c-1"), 0);
  // Unlike a fork in a device's own chain, the line stays in the inbox. What dev-b had applied
  // before it stays too, and dev-c's line is not tried because sync has halted.
  EXPECT_EQ(waiting_numbers("dev-b"), "2");
  EXPECT_EQ(waiting_numbers("dev-c"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_state WHERE key = 'halted' AND value = 'deviceListFork'"), 1);
}

TEST_F(InboxApplyTest, AFailingLineRollsBackAloneAndItsDeviceWaits) {
  const std::string clock = clock_at(1'600'000'000'800);
  // The first op changes a row; the second does not read as a tag row, so the line fails.
  Op bad = tag_put("broken", "T", clock);
  // The name is a number, so this op fails after the op before it has already put the tag "half".
  // That gives the savepoint something to undo.
  std::get<SyncPut>(bad).row = inbox_json_of(R"({"id":"broken","name":5,"hlc":"x"})");
  wait_in_inbox({chained_line("dev-b", 1, body_of({tag_put("half", "T", clock), bad}, clock)), tag_line("dev-b", 2),
                 tag_line("dev-c", 1)});
  // Starts at a value the test does not expect, so an `inspect` that never ran would show up.
  size_t rows_gathered = 99;
  // A savepoint undoes the database but not memory. The rows the writer gathered and the report's
  // counts for the failed line have to be taken back separately, or the change notice would name a
  // row that is not there.
  PullReport report = pull(nullptr, kInboxNow, [&](Writer& w) { rows_gathered = w.all_rows.size(); });
  EXPECT_EQ(tags_named("half"), 0);
  EXPECT_EQ(tags_named("dev-b-2"), 0);
  EXPECT_EQ(tags_named("dev-c-1"), 1);
  EXPECT_EQ(waiting_numbers("dev-b"), "1,2");
  // Only dev-c's line counts, and the group's change notice holds only its row.
  EXPECT_EQ(report.lines_applied, 1u);
  EXPECT_EQ(report.changed_ops, 1u);
  EXPECT_EQ(report.unchanged_ops, 0u);
  EXPECT_EQ(rows_gathered, 1u);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_TRUE(report.notes[0].starts_with("dev-b line 1 was not applied and waits: ")) << report.notes[0];
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE device_id = 'dev-b'"), 0);
}

TEST_F(InboxApplyTest, ARemovedDevicesLinesCountUpToItsRemovalWhenTheyChainToIt) {
  struct Case {
    const char* name;
    std::string upto_hash;  // what the removal recorded for dev-c's line 2
    std::vector<uint64_t> waiting;
    std::string applied;  // dev-c's tags afterwards
    std::vector<PullProblem> problems;
    std::string left;  // dev-c's inbox afterwards
  };
  const Case cases[] = {
      {"the lines chain to the removal", inbox_line_hash("dev-c", 2), {1, 2, 3}, "dev-c-1,dev-c-2",
       {{"dev-c", "removedDevice", 3}}, ""},
      {"a line up to the removal is missing", inbox_line_hash("dev-c", 2), {2, 3}, "", {}, "2,3"},
      {"another chain than the one removed", std::string(64, 'e'), {1, 2, 3}, "", {{"dev-c", "fork", 2}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    SetUp();
    auto removed = engine().write([&](Connection& conn) -> Result<void> {
      DeviceEntry e = inbox_list_entry(4, "dev-c");
      e.op = DeviceOp::Remove;
      e.key.reset();
      e.upto = 2;
      e.upto_hash = c.upto_hash;
      return store_device_entry(conn, e);
    });
    ASSERT_TRUE(removed) << removed.error().text();
    std::vector<Line> lines;
    for (uint64_t n : c.waiting) lines.push_back(tag_line("dev-c", n));
    wait_in_inbox(lines);
    PullReport report = pull();
    // The number of tags is the commas in the expected text plus one: "dev-c-1,dev-c-2" has one
    // comma, so 2. An empty text has to be handled apart, since the formula would give 1.
    EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id LIKE 'dev-c-%'"),
              c.applied.empty() ? 0 : std::ranges::count(c.applied, ',') + 1);
    if (!c.applied.empty()) {
      EXPECT_EQ(tags_named("dev-c-2"), 1);
    }
    EXPECT_EQ(report.problems, c.problems);
    EXPECT_EQ(waiting_numbers("dev-c"), c.left);
  }
}

TEST_F(InboxApplyTest, APausedDeviceWaitsFromThePausedLineWithoutANote) {
  auto paused = engine().write([&](Connection& c) -> Result<void> {
    return sync_pause_put(c, "dev-b", 2, 3, 60, DroppedCounts{{"c1", 60}});
  });
  ASSERT_TRUE(paused) << paused.error().text();
  wait_in_inbox({tag_line("dev-b", 1), tag_line("dev-b", 2), tag_line("dev-b", 3)});
  PullReport report = pull();
  EXPECT_EQ(tags_named("dev-b-1"), 1);
  EXPECT_EQ(waiting_numbers("dev-b"), "2,3");
  ASSERT_EQ(report.pauses.size(), 1u);
  EXPECT_EQ(report.pauses[0].device, "dev-b");
  EXPECT_EQ(report.pauses[0].entries, 60);
  EXPECT_TRUE(report.notes.empty());
  EXPECT_TRUE(report.missing.empty());
}

// Both lines carry a body version this app does not read, but the note appears once. They still
// count one by one as waiting.
TEST_F(InboxApplyTest, ANewerAppIsToldOncePerDevice) {
  std::vector<Line> lines;
  for (uint64_t n : {1, 2}) {
    const std::string clock = clock_at(1'600'000'000'000 + static_cast<int64_t>(n));
    Body body = body_of({tag_put(fmt::format("newer-{}", n), "T", clock)}, clock);
    body.v = 3;
    lines.push_back(chained_line("dev-b", n, body));
  }
  wait_in_inbox(lines);
  PullReport report = pull();
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"dev-b runs a newer app: its changes wait until this device is updated."});
  EXPECT_TRUE(report.newer_app);
  EXPECT_EQ(report.waiting, 2u);
  EXPECT_TRUE(report.missing.empty());
}

// Sealed lines: `sealer` holds the unit key the lines are sealed with.
class InboxParkingTest : public InboxApplyTest {
 protected:
  // Both rings start out alike, but only `sealer` is used for sealing. `without_key` therefore
  // stays a ring that is present and lacks the key, which is a different case from passing null to
  // `pull`.
  InboxParkingTest() {
    sealer.ring = line_test::ring_with_units({});
    without_key.ring = line_test::ring_with_units({});
  }
  // Seals the whole body text of the plain `tag_line` and wraps it in an outer body made from the
  // same fields. The seal gets the same base, device and number as the line that carries it.
  Line sealed_tag_line(std::string_view device, uint64_t n) {
    const Line plain = tag_line(device, n);
    auto body = parse_body_json(plain.body);
    EXPECT_TRUE(body);
    // The result is nested: an error on the outside, an empty optional on the inside. Both are
    // checked before the text is read, and an empty text takes its place otherwise.
    auto sealed = seal_line(sealer, kInboxBase, device, n, UnitRef{UnitKind::Entry, "E1"}, plain.body);
    EXPECT_TRUE(sealed && *sealed);
    return chained_line(device, n, sealed_line_body(*body, sealed && *sealed ? **sealed : ""));
  }
  int64_t parked_of(std::string_view device) {
    return count(fmt::format("SELECT count(*) FROM main.sync_e2e_parked WHERE device = '{}'", device));
  }
  line_test::RingLineKeys sealer;
  line_test::RingLineKeys without_key;
};

TEST_F(InboxParkingTest, ALineWithoutItsKeyIsKeptAsideAndTheNextOneStillApplies) {
  wait_in_inbox({sealed_tag_line("dev-b", 1), tag_line("dev-b", 2)});
  PullReport report = pull(&without_key);
  EXPECT_EQ(parked_of("dev-b"), 1);
  EXPECT_EQ(tags_named("dev-b-1"), 0);
  EXPECT_EQ(tags_named("dev-b-2"), 1);
  EXPECT_EQ(taken_of("dev-b"), 2);
  EXPECT_EQ(waiting_numbers("dev-b"), "");
  EXPECT_EQ(report.notes, std::vector<std::string>{
                              "dev-b: a change sealed with a key this device does not have yet is kept aside."});
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_parked WHERE at = 1700000000000"), 1);

  // The key has come: the kept-aside line goes first, before the new line of the inbox.
  wait_in_inbox({tag_line("dev-b", 3)});
  report = pull(&sealer);
  EXPECT_EQ(report.lines_applied, 2u);
  EXPECT_EQ(parked_of("dev-b"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.log a, main.log b WHERE a.op_json LIKE '%dev-b-1%' AND "
                  "b.op_json LIKE '%dev-b-3%' AND a.seq < b.seq"),
            1);
}

TEST_F(InboxParkingTest, OnlyASealedLinesDeletesLeaveEndToEndTombstones) {
  // A sealed delete must stay a delete when the same row later arrives in plain.
  auto sealed_delete = [&](std::string_view device, std::string_view tag) {
    const std::string clock = clock_at(1'600'000'000'300, device);
    const std::string text = write_body_json(body_of({Op(SyncDel{"tag", std::string(tag)})}, clock, device));
    auto body = parse_body_json(text);
    EXPECT_TRUE(body);
    auto sealed = seal_line(sealer, kInboxBase, device, 1, UnitRef{UnitKind::Entry, "E1"}, text);
    EXPECT_TRUE(sealed && *sealed);
    return chained_line(device, 1, sealed_line_body(*body, sealed && *sealed ? **sealed : ""));
  };
  const std::string clock = clock_at(1'600'000'000'300, "dev-c");
  wait_in_inbox({sealed_delete("dev-b", "gone-sealed"),
                 chained_line("dev-c", 1, body_of({Op(SyncDel{"tag", "gone-plain"})}, clock, "dev-c"))});
  PullReport report = pull(&sealer);
  EXPECT_EQ(report.lines_applied, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_tomb WHERE tbl = 'tag' AND key = 'gone-sealed'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_tomb WHERE key = 'gone-plain'"), 0);
}

TEST_F(InboxParkingTest, WithoutAKeyRingASealedLineWaitsInTheInboxWithItsNote) {
  wait_in_inbox({sealed_tag_line("dev-b", 1), tag_line("dev-b", 2)});
  PullReport report = pull(nullptr);
  EXPECT_EQ(parked_of("dev-b"), 0);
  EXPECT_EQ(waiting_numbers("dev-b"), "1,2");
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"dev-b: end-to-end encrypted changes wait for the key. Unlock encryption on this "
                                     "device, or approve it on another one."});
}

TEST_F(InboxParkingTest, AFullParkingKeepsTheLineAndTheChainInTheInbox) {
  // 9,999 kept aside: one more fits; the line after that waits with its problem, and so does
  // every later line of the device, whatever its kind. Nothing is lost.
  exec("WITH RECURSIVE k(n) AS (SELECT 1001 UNION ALL SELECT n + 1 FROM k WHERE n < 10999) "
       "INSERT INTO main.sync_e2e_parked (device, n, line, at) SELECT 'dev-b', n, '{}', 0 FROM k");
  ASSERT_EQ(parked_of("dev-b"), 9999);
  // Kept-aside rows that do not read are dropped on the next pull: park real lines instead.
  exec("UPDATE main.sync_e2e_parked SET line = '" + write_line_json(sealed_tag_line("dev-x", 1)) + "'");
  wait_in_inbox({sealed_tag_line("dev-b", 1), sealed_tag_line("dev-b", 2), tag_line("dev-b", 3)});
  PullReport report = pull(&without_key);
  EXPECT_EQ(parked_of("dev-b"), 10000);
  EXPECT_EQ(taken_of("dev-b"), 1);
  EXPECT_EQ(waiting_numbers("dev-b"), "2,3");
  EXPECT_EQ(report.problems, (std::vector<PullProblem>{{"dev-b", "tooManyParked", 2}}));
  EXPECT_EQ(tags_named("dev-b-3"), 0);

  // Once the kept-aside lines drain, the chain goes on from where it stood.
  exec("DELETE FROM main.sync_e2e_parked WHERE n > 1000");
  report = pull(&sealer);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(tags_named("dev-b-1") + tags_named("dev-b-2") + tags_named("dev-b-3"), 3);
  EXPECT_EQ(taken_of("dev-b"), 3);
  EXPECT_EQ(parked_of("dev-b"), 0);
}

TEST_F(InboxParkingTest, KeptAsideLinesOfARemovedOrUnlistedDeviceAreDropped) {
  wait_in_inbox({sealed_tag_line("dev-b", 1), sealed_tag_line("dev-b", 2), sealed_tag_line("dev-b", 3)});
  // Keeps all three lines aside while dev-b is still listed. The removal comes afterwards and
  // counts its lines up to 1, so the next pull has to judge lines it had already taken.
  pull(&without_key);
  ASSERT_EQ(parked_of("dev-b"), 3);
  auto removed = engine().write([&](Connection& c) -> Result<void> {
    DeviceEntry e = inbox_list_entry(4, "dev-b");
    e.op = DeviceOp::Remove;
    e.key.reset();
    e.upto = 1;
    e.upto_hash = inbox_line_hash("dev-b", 1);
    return store_device_entry(c, e);
  });
  ASSERT_TRUE(removed) << removed.error().text();
  PullReport report = pull(&sealer);
  // Line 1 was made before the removal and still counts; 2 and 3 go.
  EXPECT_EQ(report.notes, std::vector<std::string>{"dev-b was removed: 2 change(s) of it kept aside are dropped."});
  EXPECT_EQ(tags_named("dev-b-1"), 1);
  EXPECT_EQ(parked_of("dev-b"), 0);
}

TEST_F(InboxApplyTest, WaitingNotesAndMissingLines) {
  auto peers = engine().write([&](Connection& c) -> Result<void> { return sync_peer_set(c, "dev-c", 5, "dev-c#5"); });
  ASSERT_TRUE(peers) << peers.error().text();
  // dev-b's line 1 waits for dev-c's line 6, which its maker had seen; it also names far more
  // of this device than this device made, which is never a missing line.
  const std::string clock = clock_at(1'600'000'000'600);
  Body body = body_of({tag_put("seen-c", "T", clock)}, clock);
  body.seen = {{"dev-a", 40}, {"dev-c", 6}};
  wait_in_inbox({chained_line("dev-b", 1, body)});
  PullReport report = pull();
  EXPECT_EQ(report.waiting, 1u);
  EXPECT_EQ(report.missing, (std::vector<MissingLine>{{"dev-c", 5, 6}}));
  EXPECT_TRUE(report.notes.empty());
  EXPECT_EQ(report.lines_applied, 0u);
}

TEST_F(InboxApplyTest, TheLogClockIsRaisedOnlyWhenTheRemoteClockIsLater) {
  // A line that changes nothing writes no log line of its own; its later clock still reaches
  // the log, as one line with the sync marker command, so the next local write comes after it.
  auto peer_line = [](uint64_t n, const std::string& clock) {
    // This op changes no item and writes no log row, so a new row in the log can only come from
    // raising the clock.
    return chained_line("dev-b", n, body_of({Op(SyncPeer{{"42"}})}, clock));
  };
  // The local clocks follow the wall clock, so the remote one must lie ahead of it.
  const int64_t now = platform::wall_clock_ms();
  // Later than the local clocks, yet one hour inside the 48-hour limit, so the line is applied and
  // does not wait as a far clock.
  const std::string later = clock_at(now + 47 * kHourMs);
  const int64_t before = count("SELECT count(*) FROM main.log");
  wait_in_inbox({peer_line(1, later)});
  pull(nullptr, now);
  EXPECT_EQ(count("SELECT count(*) FROM main.log"), before + 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE hlc = '" + later + "' AND origin = 'sync' AND "
                  "op_json LIKE '%setRowTimes%'"),
            1);
  // An older remote clock leaves the log as it is.
  wait_in_inbox({peer_line(2, clock_at(5))});
  pull(nullptr, now);
  EXPECT_EQ(count("SELECT count(*) FROM main.log"), before + 1);
  person_writes(1);
  // Rows without an origin are this device's own writes. The person's write must get a clock above
  // the remote one, though the wall clock is 47 hours behind it.
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin IS NULL AND hlc > '" + later + "'"), 1);
}

}  // namespace
}  // namespace tw::core::sync
