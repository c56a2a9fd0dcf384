/*
 * Two tables of cases pin down how schedules meet daylight saving, range limits and overflow. The
 * first calls local_instant directly with ordinary, skipped and repeated local times; the second
 * goes through next_run_after for each kind of schedule. Expected instants are written as UTC
 * dates, and each case carries a short reason that is printed when it fails.
 */
#include "core/core-pure/formula/schedule_times.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tw::pure {
namespace {

// Builds an expected instant from UTC parts without touching a zone, so the expected values do not
// depend on the offset logic under test.
int64_t schedule_utc_ms(int y, int mo, int d, int h = 0, int mi = 0) {
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60) * 1000;
}

TimeZone schedule_zone(const char* name) {
  std::optional<TimeZone> z = TimeZone::from_name(name);
  // A failed lookup is recorded without stopping, since a fatal assertion cannot be used in a
  // function that returns a value. UTC stands in so that the caller still gets a zone.
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(TimeZone::utc());
}

TEST(ScheduleTimes, LocalInstantsAcrossDaylightSaving) {
  struct Case {
    const char* zone;
    CivilDate date;
    int h, m;
    int64_t want;
    const char* why;
  };
  // In the New York rows, 02:30 on 8 March is skipped when the clocks go from 02:00 (-5) to 03:00
  // (-4), at 07:00 UTC. On 1 November 01:30 occurs at 05:30 UTC (-4) and again at 06:30 UTC (-5),
  // and the earlier one is expected.
  const std::vector<Case> cases = {
      {"Europe/Vilnius", {2026, 1, 15}, 7, 5, schedule_utc_ms(2026, 1, 15, 5, 5), "winter, +2"},
      {"Europe/Vilnius", {2026, 7, 15}, 7, 5, schedule_utc_ms(2026, 7, 15, 4, 5), "summer, +3"},
      // 03:00 jumps to 04:00: a time in the gap runs where the jump is, 01:00 UTC.
      {"Europe/Vilnius", {2026, 3, 29}, 3, 30, schedule_utc_ms(2026, 3, 29, 1, 0), "skipped"},
      {"Europe/Vilnius", {2026, 3, 29}, 3, 0, schedule_utc_ms(2026, 3, 29, 1, 0), "first skipped minute"},
      {"Europe/Vilnius", {2026, 3, 29}, 4, 0, schedule_utc_ms(2026, 3, 29, 1, 0), "first minute after the gap"},
      // 04:00 goes back to 03:00: 03:30 happens twice, the earlier one (+3) counts.
      {"Europe/Vilnius", {2026, 10, 25}, 3, 30, schedule_utc_ms(2026, 10, 25, 0, 30), "repeated"},
      {"America/New_York", {2026, 3, 8}, 2, 30, schedule_utc_ms(2026, 3, 8, 7, 0), "skipped, west of UTC"},
      {"America/New_York", {2026, 11, 1}, 1, 30, schedule_utc_ms(2026, 11, 1, 5, 30), "repeated, west of UTC"},
      {"UTC", {2026, 3, 29}, 0, 0, schedule_utc_ms(2026, 3, 29), "UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_instant(c.date, c.h, c.m, schedule_zone(c.zone)), c.want) << c.why;
  }
  // Past the last supported instant there is none.
  EXPECT_EQ(local_instant(CivilDate{9999, 12, 29}, 12, 0, TimeZone::utc()), schedule_utc_ms(9999, 12, 29, 12, 0));
  // Adak is ten hours behind UTC in December, so this local time falls at 09:59 UTC on the first
  // day of the year 10000.
  EXPECT_EQ(local_instant(CivilDate{9999, 12, 31}, 23, 59, schedule_zone("America/Adak")), std::nullopt);
}

TEST(ScheduleTimes, NextRunAfter) {
  const TimeZone vilnius = schedule_zone("Europe/Vilnius");
  const TimeZone utc = TimeZone::utc();
  struct Case {
    Schedule schedule;
    // Points at one of the two zones declared above, which must outlive the table.
    const TimeZone* zone;
    int64_t after;
    std::optional<int64_t> want;
    const char* why;
  };
  // In the fall-back row, 07:05 moves from +3 to +2, so the runs are 25 hours apart. In the
  // local-date row, 23:00 UTC on 3 May is already 02:00 on 4 May in Vilnius; 00:05 has passed
  // there, and the next one, on 5 May, is 21:05 UTC on 4 May. In the first overflow row the
  // minutes still fit as milliseconds but leave room for only 55807 more, less than the 60000 of
  // `after`; in the second the multiplication itself would overflow.
  const std::vector<Case> cases = {
      {DailySchedule{7, 5}, &utc, schedule_utc_ms(2026, 5, 4, 6, 0), schedule_utc_ms(2026, 5, 4, 7, 5), "later today"},
      {DailySchedule{7, 5}, &utc, schedule_utc_ms(2026, 5, 4, 7, 5), schedule_utc_ms(2026, 5, 5, 7, 5), "exactly now: tomorrow"},
      {DailySchedule{7, 5}, &utc, schedule_utc_ms(2026, 5, 4, 7, 5) - 1, schedule_utc_ms(2026, 5, 4, 7, 5), "one ms before"},
      // Saturday 07:05 in Vilnius (+2); the clocks go forward that night, so the next run is 23
      // hours later, at 07:05 +3.
      {DailySchedule{7, 5}, &vilnius, schedule_utc_ms(2026, 3, 28, 5, 5), schedule_utc_ms(2026, 3, 29, 4, 5), "spring forward"},
      {DailySchedule{7, 5}, &vilnius, schedule_utc_ms(2026, 10, 24, 4, 5), schedule_utc_ms(2026, 10, 25, 5, 5), "fall back"},
      {DailySchedule{3, 30}, &vilnius, schedule_utc_ms(2026, 3, 28, 12, 0), schedule_utc_ms(2026, 3, 29, 1, 0), "into the gap"},
      {DailySchedule{0, 5}, &vilnius, schedule_utc_ms(2026, 5, 3, 23, 0), schedule_utc_ms(2026, 5, 4, 21, 5),
       "the local date, not the UTC one"},
      // 2026-05-04 is a Monday.
      {WeeklySchedule{{1, 3, 5}, 7, 30}, &utc, schedule_utc_ms(2026, 5, 4, 8, 0), schedule_utc_ms(2026, 5, 6, 7, 30), "next listed day"},
      {WeeklySchedule{{1}, 7, 30}, &utc, schedule_utc_ms(2026, 5, 4, 7, 30), schedule_utc_ms(2026, 5, 11, 7, 30), "a week on"},
      {WeeklySchedule{{7}, 7, 30}, &utc, schedule_utc_ms(2026, 5, 4, 0, 0), schedule_utc_ms(2026, 5, 10, 7, 30), "Sunday is 7"},
      {WeeklySchedule{{}, 7, 30}, &utc, schedule_utc_ms(2026, 5, 4), std::nullopt, "no days"},
      {IntervalSchedule{15}, &utc, 1000, 1000 + 15 * 60000, "interval"},
      {IntervalSchedule{std::numeric_limits<int64_t>::max() / 60000}, &utc, 60000, std::nullopt, "overflow"},
      {IntervalSchedule{std::numeric_limits<int64_t>::max()}, &utc, 0, std::nullopt, "minutes overflow"},
      {DailySchedule{7, 5}, &utc, kMaxInstantMs, std::nullopt, "past the last date"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_run_after(c.schedule, *c.zone, c.after), c.want) << c.why;
  }
}

}  // namespace
}  // namespace tw::pure
