// The inbox reads on both sides, the problem notes of a pull, and the raising of the newest remote
// clock, on a real engine.
#include "core/tarnwick-core/sync/apply/inbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// Checks inbox reads by side, the problems a pull report gathers, and the running maximum of
// remote clocks. The fixture's tests share a setup with an inbox in each of the two database
// files, and send their reads through the engine's write call. The remaining tests need no engine:
// they call the note functions on plain report and context values and compare the outcome.
class InboxReadTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    // Needs the opened engine. The plain CREATE TABLE below would fail if this call had already
    // made an inbox in main.
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    // The waiting lines live in locked.sqlite here; a main inbox beside it shows the sides apart.
    exec("CREATE TABLE main.sync_inbox (device TEXT NOT NULL, n INTEGER NOT NULL, line TEXT NOT NULL, "
         "PRIMARY KEY (device, n)) STRICT");
    // This device waits in main only, so a locked read that returns it, or a main read that misses
    // it, has gone to the wrong file.
    exec("INSERT INTO main.sync_inbox (device, n, line) VALUES ('dev-z', 1, 'z1')");
  }
  // T cannot be deduced from a lambda passed as a std::function, so callers name it.
  template <class T>
  Result<T> on_writer(const std::function<Result<T>(Connection&)>& body) {
    return engine().write([&](Connection& c) { return body(c); });
  }
};

TEST_F(InboxReadTest, ALineIsFoundByDeviceAndNumberOnItsSideOnly) {
  exec("INSERT INTO locked.sync_inbox (device, n, line) VALUES ('dev-b', 5, 'b5'), ('dev-b', 6, 'b6'), "
       "('dev-c', 5, 'c5')");
  struct Case {
    std::string_view side;
    std::string_view device;
    uint64_t n;
    // Empty means the read succeeds and finds nothing; absence is not an error.
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {kSideLocked, "dev-b", 5, "b5"},
      {kSideLocked, "dev-b", 6, "b6"},
      {kSideLocked, "dev-c", 5, "c5"},
      {kSideLocked, "dev-b", 4, std::nullopt},  // below the first waiting line
      {kSideLocked, "dev-b", 7, std::nullopt},
      {kSideLocked, "dev-d", 5, std::nullopt},
      {kSideLocked, "dev-b", UINT64_MAX, std::nullopt},  // beyond what a stored number holds
      {kSideMain, "dev-b", 5, std::nullopt},    // the other side's inbox is its own
      {kSideMain, "dev-z", 1, "z1"},
      {kSideLocked, "dev-z", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The outer Result carries failure and the inner optional absence. UINT64_MAX must come back
    // as an empty optional, although a plain cast to a signed 64-bit number would turn it into -1.
    auto line = on_writer<std::optional<std::string>>(
        [&](Connection& conn) { return inbox_line_get(conn, c.side, c.device, c.n); });
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(*line, c.line) << c.side << " " << c.device << " " << c.n;
  }
}

TEST_F(InboxReadTest, DevicesWithWaitingLinesAreListedOnceInOrder) {
  // Main already holds dev-z here, so an empty list also shows that its row does not leak into the
  // locked side.
  auto empty = on_writer<std::vector<std::string>>([](Connection& c) { return inbox_devices(c, kSideLocked); });
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  // dev-c goes in first and dev-b holds three numbers, so the expected dev-b, dev-c needs both
  // sorting by name and dropping repeats.
  exec("INSERT INTO locked.sync_inbox (device, n, line) VALUES ('dev-c', 1, 'l'), ('dev-b', 3, 'l'), "
       "('dev-b', 4, 'l'), ('dev-b', 9, 'l')");
  auto locked = on_writer<std::vector<std::string>>([](Connection& c) { return inbox_devices(c, kSideLocked); });
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_EQ(*locked, (std::vector<std::string>{"dev-b", "dev-c"}));
  auto main = on_writer<std::vector<std::string>>([](Connection& c) { return inbox_devices(c, kSideMain); });
  ASSERT_TRUE(main) << main.error().text();
  EXPECT_EQ(*main, std::vector<std::string>{"dev-z"});
}

TEST_F(InboxReadTest, ASideOtherThanTheTwoFilesIsRefusedBeforeAnyStatement) {
  // SQLite knows temp as a schema and ignores case in schema names, so these refusals must come
  // from an exact match on the side's text.
  for (std::string_view side : {"temp", "main.sync_inbox; --", "", "Main"}) {
    auto line = on_writer<std::optional<std::string>>([&](Connection& c) { return inbox_line_get(c, side, "d", 1); });
    ASSERT_FALSE(line) << side;
    EXPECT_EQ(line.error().code, ErrorCode::Internal) << side;
    auto devices = on_writer<std::vector<std::string>>([&](Connection& c) { return inbox_devices(c, side); });
    ASSERT_FALSE(devices) << side;
    EXPECT_EQ(devices.error().code, ErrorCode::Internal) << side;
  }
}

TEST(PullProblemNote, AppendsTheLinesDeviceTheCodeAndTheLinesNumber) {
  PullReport report;
  note_pull_problem(report, Line{"dev-b", 4, "p", "h", "s", "{}"}, "badHash");
  note_pull_problem(report, Line{"dev-c", 9, "p", "h", "s", "{}"}, "fork");
  // The second note must leave the first in place, in call order.
  EXPECT_EQ(report.problems, (std::vector<PullProblem>{{"dev-b", "badHash", 4}, {"dev-c", "fork", 9}}));
}

TEST(NewestRemoteClock, RisesOnlyToALaterClock) {
  // At one millisecond the counter decides before the device id.
  const std::string lower = schema::format_hlc(1'700'000'000'000, 4, "dev-z");
  // The device ids sort against the counters, so comparing ids first would wrongly pick the other
  // clock.
  const std::string higher = schema::format_hlc(1'700'000'000'000, 5, "dev-a");
  struct Case {
    std::vector<std::string> noted;
    std::optional<std::string> newest;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{lower, higher}, higher},
      {{higher, lower}, higher},
      {{higher, higher}, higher},
      {{"2026-1", "2026"}, "2026-1"},  // a prefix is lower
      {{"2026", "2026-1"}, "2026-1"},
  };
  for (const Case& c : cases) {
    // A fresh context per case starts without a clock; a shared one would carry an earlier case's
    // maximum into the next.
    PullApplyContext context;
    for (const std::string& hlc : c.noted) note_remote_clock(context, hlc);
    EXPECT_EQ(context.newest_remote_clock, c.newest) << ::testing::PrintToString(c.noted);
  }
}

}  // namespace
}  // namespace tw::core::sync
