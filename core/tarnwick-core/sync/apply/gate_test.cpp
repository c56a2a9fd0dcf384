// The line gate on a real engine: removed devices, clocks far ahead, pauses, approval marks and
// the counting that stores a mass-delete pause, and the look over the waiting lines before a
// pull applies them.
#include "core/tarnwick-core/sync/apply/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/dropped_entries_test_support.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The fixed time the tests count from, in milliseconds. The helpers put it into the writer's `at`
// unless a test passes another, so the far-clock results do not hang on the machine's clock.
constexpr int64_t kGateNow = 1'700'000'000'000;
constexpr int64_t kGateHour = 3'600'000;

std::string gate_clock(int64_t ms) { return schema::format_hlc(ms, 0, "dev-b"); }

// Its clock lies one second after the creation clock `gate_collection` uses, so the op stands for
// a newer incarnation of the same collection and the old entries count as dropped.
SyncOp gate_recreate(const std::string& id) { return drop_test::collection_put_created(id, gate_clock(kGateNow)); }
SyncOp gate_entry_put(const std::string& id, std::string hlc = gate_clock(kGateNow)) {
  return drop_test::entry_put_back(id, std::move(hlc));
}

using GateLine = drop_test::WaitingLine;
GateLine gate_line(std::string device, uint64_t n, std::vector<SyncOp> ops, std::string hlc = gate_clock(kGateNow)) {
  return drop_test::waiting_line(std::move(device), n, std::move(ops), std::move(hlc));
}

// Four plain members and one removed device whose lines count up to 40; "dev-x" is left out so
// that it can be refused. Only `verdict` uses this list, as the look over the waiting lines loads
// its own from the database.
DeviceList gate_devices() {
  DeviceList list;
  for (const char* device : {"dev-a", "dev-b", "dev-c", "dev-d"}) list.devices.emplace(device, DeviceState{});
  list.devices.emplace("dev-r", DeviceState{.removed = true, .upto = 40, .key = "", .upto_hash = ""});
  return list;
}

class LineGateTest : public sync_test::SyncEngineTest {
 protected:
  // The sync tables must exist before anything is put into them, so they are created first. The
  // side's name is kept because `wait_in_inbox` has to write to the same inbox the gate reads.
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    auto side = engine().read([](Connection& c) { return open_side(c); });
    ASSERT_TRUE(side) << side.error().text();
    side_ = std::string(*side);
  }

  // Collection `id` with `live` entries "{id}-{i}", created before the remote incarnation.
  void gate_collection(const std::string& id, int live) {
    drop_test::make_collection_with_entries(engine(), id, live, 0, gate_clock(kGateNow - 1000));
  }

  // Writes the row straight into the inbox table. `verdict` does not do this for the line it is
  // given, so a test that needs a pause to reach later lines has to put those in here first.
  void wait_in_inbox(const GateLine& l) {
    exec(fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('{}', {}, {})", side_, l.line.device,
                     l.line.n, drop_test::sql_quoted(write_line_json(l.line))));
  }

  // The gate at the writer's time `now`, or at `given` when one is handed in.
  LineVerdict verdict(const GateLine& l, bool retry, int64_t now = kGateNow, std::optional<int64_t> given = {}) {
    // If the write fails, this default (Apply with 0) is what comes back, and the failure shows
    // through the EXPECT below, not through the returned verdict.
    LineVerdict out;
    auto r = engine().write([&](Connection& c) -> Result<void> {
      // The line's device is the sender, while the writer itself belongs to "dev-a", the receiving
      // side.
      const Actor sender = Actor::user(l.line.device);
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      // Has to be set before the gate is called, since the overload without a time reads it.
      writer->at = now;
      auto v = given ? line_verdict(*writer, gate_devices(), l.line, l.body, retry, *given)
                     : line_verdict(*writer, gate_devices(), l.line, l.body, retry);
      if (!v) return fail(std::move(v.error()));
      out = std::move(*v);
      return {};
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }

  // Runs the look as a pull on "dev-a" would, with a fresh context each time. The null keys mean
  // that only unsealed lines are looked at, and nothing is applied, so the pause table is all a
  // test needs to compare.
  void check_waiting() {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      const Actor sender = Actor::user("dev-b");
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->at = kGateNow;
      PullReport report;
      PullApplyContext context;
      context.writer = &*writer;
      context.report = &report;
      context.device_id = "dev-a";
      context.base = "base-1";
      return check_waiting_lines_for_mass_delete(context, nullptr);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<PauseRow> pauses() {
    auto list = engine().read([](Connection& c) { return sync_pause_list(c); });
    EXPECT_TRUE(list) << list.error().text();
    return list.value_or(std::vector<PauseRow>{});
  }

  std::string side_;
};

// Verdicts are compared whole, so these also check that the count is 0 and that the problem text
// is empty or exact, not just the kind.
const LineVerdict kGateApply{LineVerdict::Kind::Apply, 0, {}};
const LineVerdict kGateHold{LineVerdict::Kind::Hold, 0, {}};
const LineVerdict kGateRefused{LineVerdict::Kind::Refuse, 0, "removedDevice"};

TEST_F(LineGateTest, ADeviceOffTheListOrBeyondItsRemovalIsRefused) {
  struct Case {
    const char* device;
    uint64_t n;
    LineVerdict expected;
  };
  // The two "dev-r" rows stand on either side of its removal at 40. "dev-b" passes with a high
  // number because `upto` limits only removed devices.
  const Case cases[] = {
      {"dev-r", 40, kGateApply},
      {"dev-r", 41, kGateRefused},
      {"dev-x", 1, kGateRefused},
      {"dev-b", 1000, kGateApply},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(gate_line(c.device, c.n, {}), false), c.expected) << c.device << c.n;
}

TEST_F(LineGateTest, ClocksMoreThanFortyEightHoursAheadHold) {
  struct Case {
    const char* what;
    GateLine line;
    LineVerdict expected;
  };
  // The limit itself still passes and one millisecond more holds. In the last case the body's
  // clock is at `kGateNow` and only the op is far ahead, which shows that the ops are checked too.
  const Case cases[] = {
      {"body 47 hours ahead", gate_line("dev-b", 1, {}, gate_clock(kGateNow + 47 * kGateHour)), kGateApply},
      {"body exactly 48 hours ahead", gate_line("dev-b", 1, {}, gate_clock(kGateNow + kFarClockMs)), kGateApply},
      {"body 48 hours and 1 ms ahead", gate_line("dev-b", 1, {}, gate_clock(kGateNow + kFarClockMs + 1)), kGateHold},
      {"body 49 hours ahead", gate_line("dev-b", 1, {}, gate_clock(kGateNow + 49 * kGateHour)), kGateHold},
      {"an op 49 hours ahead", gate_line("dev-b", 1, {gate_entry_put("e1", gate_clock(kGateNow + 49 * kGateHour))}),
       kGateHold},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.line, false), c.expected) << c.what;
  // A clock before 1970 reads as 1970: a body clock of two hours is not ahead of it.
  EXPECT_EQ(verdict(gate_line("dev-b", 1, {}, gate_clock(2 * kGateHour)), false, -1), kGateApply);
  // With the time at -1 the limit is 48 hours after 1970, so a clock of 49 hours holds.
  EXPECT_EQ(verdict(gate_line("dev-b", 1, {}, gate_clock(49 * kGateHour)), false, -1), kGateHold);
  // A time handed in takes the writer's place.
  const GateLine ahead49 = gate_line("dev-b", 1, {}, gate_clock(kGateNow + 49 * kGateHour));
  // Measured from the time handed in, the line is 47 hours ahead and applies, though it is 49
  // hours ahead of the writer's `at`.
  EXPECT_EQ(verdict(ahead49, false, kGateNow, kGateNow + 2 * kGateHour), kGateApply);
  // The times are swapped: by the writer's `at` the line would pass at 47 hours, but from the time
  // handed in it is 49 hours ahead and holds.
  EXPECT_EQ(verdict(ahead49, false, kGateNow + 2 * kGateHour, kGateNow), kGateHold);
}

TEST_F(LineGateTest, APauseHoldsItsRangeAndEveryRetriedLineOfTheDevice) {
  // The columns are device, first line, last line, entry count and detail.
  exec("INSERT INTO main.sync_pause VALUES ('dev-b', 25, 40, 60, '{}')");
  EXPECT_EQ(verdict(gate_line("dev-b", 24, {}), false), kGateApply);
  EXPECT_EQ(verdict(gate_line("dev-b", 25, {}), false), kGateHold);
  EXPECT_EQ(verdict(gate_line("dev-b", 24, {}), true), kGateHold);
  // A pause binds its own device only, so a line number within the range passes for "dev-c".
  EXPECT_EQ(verdict(gate_line("dev-c", 30, {}), true), kGateApply);
}

TEST_F(LineGateTest, RecreatingACollectionOfSixtyLiveEntriesPausesTheDeviceFromThatLine) {
  gate_collection("c60", 60);
  wait_in_inbox(gate_line("dev-b", 5, {}));
  wait_in_inbox(gate_line("dev-b", 7, {}));
  EXPECT_EQ(verdict(gate_line("dev-b", 5, {gate_recreate("c60")}), false), kGateHold);
  EXPECT_EQ(pauses(), (std::vector<PauseRow>{{"dev-b", 5, 7, 60, R"({"c60":60})"}}));
  // The device's later lines wait behind it.
  EXPECT_EQ(verdict(gate_line("dev-b", 6, {}), false), kGateHold);
  // A retried parked line pauses only itself.
  exec("DELETE FROM main.sync_pause");
  EXPECT_EQ(verdict(gate_line("dev-b", 6, {gate_recreate("c60")}), true), kGateHold);
  EXPECT_EQ(pauses(), (std::vector<PauseRow>{{"dev-b", 6, 6, 60, R"({"c60":60})"}}));
}

TEST_F(LineGateTest, ApprovalMarksLetDroppingLinesThroughWithoutCounting) {
  gate_collection("c60", 60);
  // The parked mark's text is arbitrary on purpose, since its presence alone lets the line
  // through, while the approved mark is read as a number.
  exec("INSERT INTO main.sync_state VALUES ('approved:dev-b', '30'), ('parked_ok:dev-b:33', 'anything')");
  const std::vector<SyncOp> drop{gate_recreate("c60")};
  // The line equals the approved number and still passes. The empty pause list after it shows that
  // the 60 entries were not weighed.
  EXPECT_EQ(verdict(gate_line("dev-b", 30, drop), false), kGateApply);
  EXPECT_EQ(pauses(), std::vector<PauseRow>{});
  EXPECT_EQ(verdict(gate_line("dev-b", 33, drop), true), kGateApply);
  EXPECT_EQ(pauses(), std::vector<PauseRow>{});
  // A retried line is let through by its own mark only, not by the approved number.
  EXPECT_EQ(verdict(gate_line("dev-b", 29, drop), true), kGateHold);
  exec("DELETE FROM main.sync_pause");
  EXPECT_EQ(verdict(gate_line("dev-b", 31, drop), false), kGateHold);
  // Hold alone could come from several checks; the stored row proves that this one came from the
  // counting.
  EXPECT_EQ(pauses().size(), 1u);
}

TEST_F(LineGateTest, ALineThatDropsFewEntriesAppliesWithItsCount) {
  gate_collection("c5", 5);
  // Five dropped entries stay below the limit, so the line applies and reports 5. The gate only
  // counts them, and the entries are still live for the next check.
  EXPECT_EQ(verdict(gate_line("dev-b", 1, {gate_recreate("c5")}), false), (LineVerdict{LineVerdict::Kind::Apply, 5, {}}));
  std::vector<SyncOp> all_again{gate_recreate("c5")};
  // The line recreates the collection and puts back its five entries, "c5-0" to "c5-4", so nothing
  // is lost in the end and the count is 0.
  for (int i = 0; i < 5; ++i) all_again.push_back(gate_entry_put(fmt::format("c5-{}", i)));
  EXPECT_EQ(verdict(gate_line("dev-b", 2, all_again), false), kGateApply);
  EXPECT_EQ(pauses(), std::vector<PauseRow>{});
}

TEST_F(LineGateTest, TheWaitingLinesArePausedBeforeAnyOfThemApplies) {
  // Separate collections keep the devices apart: "c60" belongs to dev-b's case, "c61" to dev-c's
  // and "c62" to the two devices whose lines are already settled.
  gate_collection("c60", 60);
  gate_collection("c61", 60);
  gate_collection("c62", 60);
  // dev-b: lines 1 to 3 wait, line 2 drops the 60 entries.
  for (uint64_t n : {1, 3}) wait_in_inbox(gate_line("dev-b", n, {}));
  wait_in_inbox(gate_line("dev-b", 2, {gate_recreate("c60")}));
  // dev-c: already paused, left as it is.
  wait_in_inbox(gate_line("dev-c", 4, {gate_recreate("c61")}));
  exec("INSERT INTO main.sync_pause VALUES ('dev-c', 9, 9, 1, '{}')");
  // dev-d has applied its dropping lines, dev-e has them approved: the look starts past both.
  for (const char* device : {"dev-d", "dev-e"}) {
    for (uint64_t n : {2, 3}) wait_in_inbox(gate_line(device, n, {gate_recreate("c62")}));
  }
  exec("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-d', 3, 'h'), ('dev-e', 1, 'h')");
  exec("INSERT INTO main.sync_state VALUES ('approved:dev-d', '2'), ('approved:dev-e', '3')");
  check_waiting();
  EXPECT_EQ(pauses(), (std::vector<PauseRow>{{"dev-b", 2, 3, 60, R"({"c60":60})"}, {"dev-c", 9, 9, 1, "{}"}}));
}

// Three calls leave two notes, in the order in which the devices were first noted.
TEST(NewerAppNote, StandsOnceForADeviceAndSetsTheFlag) {
  PullReport report;
  note_newer_app(report, "dev-b");
  note_newer_app(report, "dev-b");
  note_newer_app(report, "dev-c");
  EXPECT_TRUE(report.newer_app);
  EXPECT_EQ(report.notes, (std::vector<std::string>{
                              "dev-b runs a newer app: its changes wait until this device is updated.",
                              "dev-c runs a newer app: its changes wait until this device is updated."}));
}

}  // namespace
}  // namespace tw::core::sync
