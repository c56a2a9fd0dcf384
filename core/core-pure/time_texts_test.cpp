// Time texts, day bounds, wall-clock times, schedules and the agent-step scan.
#include "core/core-pure/time_texts.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/value.h"

namespace tw::pure {
namespace {

// Checks the time texts, day bounds, schedules and action scan against fixed instants and expected
// values, mostly in UTC, with Europe/Vilnius where an offset matters. Many cases sit on an edge:
// one millisecond past the range, a leap day, the last supported day, or a schedule asked at the
// very moment it fires.
constexpr int64_t kTimeTextsHour = 3'600'000;
constexpr int64_t kTimeTextsDay = 24 * kTimeTextsHour;

// An unknown name fails the test without stopping it; UTC stands in so that the remaining checks
// still run.
TimeZone time_texts_zone(std::string_view name) {
  auto z = TimeZone::from_name(name);
  EXPECT_TRUE(z) << name;
  return z.value_or(TimeZone::utc());
}

TEST(TimeTexts, DateTexts) {
  struct Case {
    int64_t ms;
    bool all_day;
    std::string_view zone;
    std::string text;
  } cases[] = {
      {1'718'805'900'000, false, "UTC", "2024-06-19 14:05"},
      {1'718'805'900'000, true, "UTC", "2024-06-19"},
      {1'718'805'900'000, false, "Europe/Vilnius", "2024-06-19 17:05"},
      {0, false, "UTC", "1970-01-01 00:00"},
      // Outside the range: the nearest end, never the epoch.
      {253'402'207'200'001, false, "UTC", "9999-12-30 22:00"},
      {std::numeric_limits<int64_t>::max(), true, "UTC", "9999-12-30"},
      {std::numeric_limits<int64_t>::min(), false, "UTC", date_text(TimeZone::utc(), false, kMinInstantMs)},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(time_texts_zone(c.zone), c.all_day, c.ms), c.text) << c.ms;
  EXPECT_EQ(long_date_text(1'718'805'900'000, TimeZone::utc()), "Wednesday 19 June 2024, 14:05");
  // Monday and January are the first names in their tables, so an index off by one would show
  // here.
  EXPECT_EQ(long_date_text(1'704'067'200'000, TimeZone::utc()), "Monday 1 January 2024, 00:00");
}

TEST(TimeTexts, DayBoundsFollowTheZoneAndTheCalendar) {
  // Daylight saving starts in Vilnius on 2024-03-31: a 23-hour day.
  const DayBounds dst = day_bounds(CivilDate{2024, 3, 31}, time_texts_zone("Europe/Vilnius"));
  // The 1 is added because last_ms is itself part of the day.
  EXPECT_EQ(dst.last_ms - dst.first_ms + 1, 23 * kTimeTextsHour);
  struct Case {
    CivilDate date;
    CivilDate next;
  } cases[] = {
      {{2024, 2, 28}, {2024, 2, 29}}, {{2023, 2, 28}, {2023, 3, 1}}, {{1900, 2, 28}, {1900, 3, 1}},
      {{2000, 2, 28}, {2000, 2, 29}}, {{2024, 12, 31}, {2025, 1, 1}},
  };
  // The dates cover both century rules, 1900 without a leap day and 2000 with one, as well as the
  // turn of a year.
  for (const Case& c : cases) {
    const DayBounds b = day_bounds(c.date, TimeZone::utc());
    EXPECT_EQ(b.last_ms + 1, start_of_day_ms(c.next, TimeZone::utc())) << c.date.year << "-" << int(c.date.month);
  }
  const DayBounds last = day_bounds(CivilDate{9999, 12, 31}, TimeZone::utc());
  EXPECT_EQ(last.last_ms, last.first_ms + kTimeTextsDay - 1);
  // Noon in Vilnius is 09:00 UTC in June, three hours ahead.
  EXPECT_EQ(local_noon(CivilDate{2024, 6, 19}, time_texts_zone("Europe/Vilnius")), 1'718'787'600'000);
}

TEST(TimeTexts, Schedules) {
  const TimeZone utc = TimeZone::utc();
  const int64_t nine = 1'718'787'600'000;  // 2024-06-19 09:00 UTC, a Wednesday
  // At 09:00 exactly the next run is tomorrow, as it must lie strictly after now; one millisecond
  // earlier it is still today's.
  EXPECT_EQ(next_schedule_time(DailySchedule{9, 0}, utc, nine), nine + kTimeTextsDay);
  EXPECT_EQ(next_schedule_time(DailySchedule{9, 0}, utc, nine - 1), nine);
  EXPECT_EQ(next_schedule_time(WeeklySchedule{{3}, 9, 0}, utc, nine), nine + 7 * kTimeTextsDay);
  // The days are listed out of order on purpose: from Wednesday 09:00, Friday comes first, two
  // days on.
  EXPECT_EQ(next_schedule_time(WeeklySchedule{{5, 3}, 9, 0}, utc, nine), nine + 2 * kTimeTextsDay);
  EXPECT_EQ(next_schedule_time(WeeklySchedule{{}, 9, 0}, utc, nine), std::nullopt);
  EXPECT_EQ(next_schedule_time(IntervalSchedule{15}, utc, nine), nine + 900'000);
  // An interval this long has no representable next instant, so the answer is nothing rather than
  // an overflowed number.
  EXPECT_EQ(next_schedule_time(IntervalSchedule{std::numeric_limits<int64_t>::max()}, utc, nine), std::nullopt);
  EXPECT_EQ(time_zone_by_name("Nowhere/Special").kind(), TimeZone::Kind::Utc);
}

TEST(TimeTexts, AgentStepsComeOutDepthFirstInDocumentOrder) {
  // The ids are numbered in the order the scan should reach them, which lets the loop below
  // compare each one with its position.
  auto doc = json::from_text<json::Value>(R"([
    {"op":"runAgent","id":1,"cases":[{"then":[{"op":"runAgent","id":2}]}]},
    {"op":"if","cases":[{"then":[{"op":"runAgent","id":3}]}],"else":[{"op":"runAgent","id":4}]},
    {"op":"notify"}
  ])");
  ASSERT_TRUE(doc);
  std::vector<const json::Value*> out;
  collect_run_agent_actions(*doc, out);
  ASSERT_EQ(out.size(), 4u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]->find("id")->as_uint(), i + 1);
  // The scan appends, so the earlier results have to go before the emptiness check.
  out.clear();
  // A bare string is not a list of actions, even when its text is the name searched for.
  collect_run_agent_actions(json::Value(std::string("runAgent")), out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tw::pure
