/*
 * Checks the clock rules with tables of cases: byte order, the strict limit, and which clocks each
 * kind of op offers. Stamps come from the real formatter at a fixed time, so no result depends on
 * the machine's clock. Each table runs in one loop with EXPECT, so a failing case prints its input
 * or name and the rest still run.
 */
#include "core/tarnwick-core/sync/apply/clock_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "core/schema/hlc.h"

namespace tw::core::sync {
namespace {

// A stamp of device "dev-b" at `ms` milliseconds, counter 0.
std::string far_test_stamp(int64_t ms) { return schema::format_hlc(ms, 0, "dev-b"); }

constexpr int64_t kFarTestNow = 1'700'000'000'000;
constexpr int64_t kFarTestHour = 3'600'000;

TEST(ClockLater, ComparesAsBytesWithThePrefixFirst) {
  struct Case {
    std::string a, b;
    bool later;
  };
  // The stamp at 2 ms must sort before the one at 10 ms, which holds only with zero-padded
  // milliseconds: as bare digits, "2" would sort after "10".
  const Case cases[] = {
      {"", "", false},
      {"a", "", true},
      {"", "a", false},
      {"ab", "a", true},
      {"a", "ab", false},
      {"b", "ab", true},
      {"same", "same", false},
      // Bytes above 0x7f rank above ASCII, as unsigned bytes do.
      {"\xc3\xa9", "z", true},
      {far_test_stamp(2), far_test_stamp(10), false},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_later(c.a, c.b), c.later) << c.a << " vs " << c.b;
}

TEST(ClockAhead, OnlyAReadableStampStrictlyBeyondTheLimit) {
  // The limit is 1,700,172,800,000. The stamp at 47 hours lies 3,600,000 ms below it, the one at
  // 48 hours equals it and so is not ahead, and one millisecond more tips it over.
  const int64_t limit = kFarTestNow + kFarClockMs;
  struct Case {
    std::string clock;
    bool ahead;
  };
  const Case cases[] = {
      {"", false},
      {"not a clock", false},
      {far_test_stamp(kFarTestNow + 47 * kFarTestHour), false},
      {far_test_stamp(kFarTestNow + 48 * kFarTestHour), false},  // exactly at the limit
      {far_test_stamp(limit + 1), true},
      {far_test_stamp(kFarTestNow + 49 * kFarTestHour), true},
      // A counter that is not hexadecimal makes the whole text no stamp.
      {"999999999999999:zzzzzzzz:dev-b", false},
      {"999999999999999:00000000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_ahead(c.clock, limit), c.ahead) << c.clock;
}

// A null `hlc` leaves the key out of the row, and an `fh` without a value leaves out the field
// clocks, so each case can place a far clock in just one spot.
SyncOp far_test_put(json::Value hlc, std::optional<std::map<std::string, std::string, std::less<>>> fh) {
  json::Value row(json::Object{{"id", json::Value("e1")}});
  if (!hlc.is_null()) row.set("hlc", std::move(hlc));
  return SyncPut{"entry", "e1", std::move(row), std::move(fh), std::nullopt};
}

TEST(OpClockAhead, LooksAtTheClocksEachKindCarries) {
  const int64_t limit = kFarTestNow + kFarClockMs;
  // `far` lies one hour beyond the limit and `near` 48 hours below it, so neither sits on the
  // edge.
  const std::string far = far_test_stamp(kFarTestNow + 49 * kFarTestHour);
  const std::string near = far_test_stamp(kFarTestNow);
  using Fh = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* what;
    SyncOp op;
    bool ahead;
  };
  const Case cases[] = {
      {"put, far hlc", far_test_put(json::Value(far), std::nullopt), true},
      {"put, near hlc", far_test_put(json::Value(near), std::nullopt), false},
      {"put, no hlc, one far field clock", far_test_put(json::Value(), Fh{{"_created", near}, {"name", far}}), true},
      {"put, near hlc, far field clock", far_test_put(json::Value(near), Fh{{"name", far}}), true},
      {"put, numeric hlc ignored", far_test_put(json::Value(uint64_t{999999999999999}), std::nullopt), false},
      {"put, malformed far field clock", far_test_put(json::Value(), Fh{{"name", "999999999999999:xyz:dev-b"}}), false},
      // The field names are never read as clocks.
      {"put, far field name", far_test_put(json::Value(near), Fh{{far, near}}), false},
      {"doc, empty inc, far hlc", SyncDoc{"e1:p1", "", far, 0, "", std::nullopt}, true},
      {"doc, far inc", SyncDoc{"e1:p1", far, near, 0, "", std::nullopt}, true},
      {"doc, near", SyncDoc{"e1:p1", near, near, 0, "", std::nullopt}, false},
      {"del", SyncDel{"entry", far}, false},
      {"answer", SyncAnswer{far, 1, 2, AnswerChoice::Keep}, false},
      {"peer", SyncPeer{{far}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(op_clock_ahead(c.op, limit), c.ahead) << c.what;
}

}  // namespace
}  // namespace tw::core::sync
