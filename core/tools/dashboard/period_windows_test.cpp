/*
 * Pins the calendar rules with fixed dates, most of them chosen at edges: leap days, Sundays and
 * Mondays, month ends, the first and last served years and the ends of the calendar. Small helpers
 * turn results into text, so one table or comparison can hold both a window and its absence, or
 * both a list of days and an error. No case reads a clock; where today matters, it is passed in.
 */
#include "core/tools/dashboard/period_windows.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tw::tools {
namespace {

// Narrows plain ints to the field types without checking them, so the dates written in the cases
// must already be real days.
Day day_of(int y, int m, int dd) {
  return Day{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd)};
}

// Gives the start days joined by spaces, or the error's message, so an unexpected failure is
// readable in the test output.
std::string starts_text(BucketSize size, Day first, Day last) {
  auto r = bucket_starts(size, DayWindow{first, last});
  if (!r) return r.error().message;
  std::string out;
  for (Day s : *r) out += (out.empty() ? "" : " ") + pure::date_text(s);
  return out;
}

TEST(PeriodWindows, BucketStartsAlignToWeeksAndMonths) {
  // January 3 is a Wednesday, so the first bucket starts before the window does.
  EXPECT_EQ(starts_text(BucketSize::Week, day_of(2024, 1, 3), day_of(2024, 1, 9)), "2024-01-01 2024-01-08");
  EXPECT_EQ(starts_text(BucketSize::Month, day_of(2024, 1, 31), day_of(2024, 2, 1)), "2024-01-01 2024-02-01");
  EXPECT_EQ(starts_text(BucketSize::Day, day_of(2024, 2, 28), day_of(2024, 3, 1)), "2024-02-28 2024-02-29 2024-03-01");
  // A Sunday belongs to the week of the Monday six days before it.
  EXPECT_EQ(bucket_start(BucketSize::Week, day_of(2024, 1, 7)), day_of(2024, 1, 1));
  EXPECT_EQ(bucket_start(BucketSize::Week, day_of(2024, 1, 8)), day_of(2024, 1, 8));
  // The day given is no bucket start, so the step only clamps 31 to the length of February; it
  // does not move to the 1st.
  EXPECT_EQ(next_bucket_start(BucketSize::Month, day_of(2024, 1, 31)), day_of(2024, 2, 29));
  // The last day of the calendar has no successor, and the result is nothing rather than an error.
  EXPECT_EQ(next_bucket_start(BucketSize::Day, day_of(9999, 12, 31)), std::nullopt);
}

TEST(PeriodWindows, AtMostFiveThousandBuckets) {
  const Day first = day_of(2000, 1, 1);
  // Both ends count, so 4999 days later makes a window of exactly 5000 day buckets, the largest
  // allowed.
  const Day last5000 = *add_days(first, 4999);
  auto ok = bucket_starts(BucketSize::Day, DayWindow{first, last5000});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 5000u);
  const Day last5001 = *add_days(first, 5000);
  auto too_many = bucket_starts(BucketSize::Day, DayWindow{first, last5001});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "2000-01-01 to 2013-09-09 holds more than 5000 day buckets.");
  EXPECT_EQ(too_many.error().fix, "Use a shorter window or a bigger granularity (at most 5000 buckets).");
  // The same window that is one day too long for day buckets fits easily in weeks: 716 starts,
  // from Monday 1999-12-27 to Monday 2013-09-09.
  EXPECT_TRUE(bucket_starts(BucketSize::Week, DayWindow{first, last5001}));
}

TEST(PeriodWindows, CalendarSteps) {
  // The 31st is clamped to the target month: 29 in the leap year 2024, 28 in 2023.
  EXPECT_EQ(add_months(day_of(2024, 3, 31), -1), day_of(2024, 2, 29));
  EXPECT_EQ(add_months(day_of(2023, 3, 31), -1), day_of(2023, 2, 28));
  EXPECT_EQ(add_months(day_of(2024, 11, 15), 3), day_of(2025, 2, 15));
  EXPECT_EQ(add_months(day_of(9999, 12, 1), 1), std::nullopt);
  EXPECT_EQ(add_days(day_of(2024, 3, 1), -1), day_of(2024, 2, 29));
  // Must be refused before the sum is made, since adding it to a day number would overflow.
  EXPECT_EQ(add_days(day_of(2024, 3, 1), INT64_MAX), std::nullopt);
  EXPECT_EQ(add_days(day_of(-9999, 1, 1), -1), std::nullopt);
  EXPECT_EQ(window_day_count(DayWindow{day_of(2024, 2, 1), day_of(2024, 2, 29)}), 29);
  EXPECT_EQ(window_day_count(DayWindow{day_of(2024, 2, 1), day_of(2024, 2, 1)}), 1);
}

TEST(PeriodWindows, YearChecksAndDayArguments) {
  // Both limits are inclusive, down to the first day of 1900 and the last day of 2200.
  EXPECT_TRUE(check_window_years(DayWindow{day_of(1900, 1, 1), day_of(2200, 12, 31)}));
  auto outside = check_window_years(DayWindow{day_of(1899, 12, 31), day_of(2000, 1, 1)});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "The window goes outside the years 1900 to 2200.");
  // A window that could not be computed fails the check like one outside the years.
  EXPECT_FALSE(check_window_years(std::nullopt));
  EXPECT_FALSE(check_window_years(DayWindow{day_of(2000, 1, 1), day_of(2201, 1, 1)}));

  struct Case {
    std::string_view text;
    std::string_view want;  // the day, or the error's message and fix
  };
  const Case cases[] = {
      {" 2026-10-05 ", "2026-10-05"},
      {"2026-02-30", R"(Anchor "2026-02-30" is not a day. | Use YYYY-MM-DD.)"},
      {"+999-01-01", R"(Anchor "+999-01-01" is not a day. | Use YYYY-MM-DD.)"},
      {"2026-10-05T10:00", R"(Anchor "2026-10-05T10:00" is not a day. | Use YYYY-MM-DD.)"},
      {"1899-12-31", "Anchor 1899-12-31 is outside the years 1900 to 2200. | Pass a day between 1900-01-01 and 2200-12-31."},
  };
  for (const Case& c : cases) {
    auto r = parse_day_arg(c.text, "Anchor");
    // Joins message and fix into one text, so a single column checks both parts of the error.
    EXPECT_EQ(r ? pure::date_text(*r) : r.error().message + " | " + r.error().fix, c.want) << c.text;
  }

  // Equal ends are a valid window of one day.
  EXPECT_EQ(from_to_window(day_of(2026, 10, 5), day_of(2026, 10, 5), "Range"),
            (DayWindow{day_of(2026, 10, 5), day_of(2026, 10, 5)}));
  auto reversed = from_to_window(day_of(2026, 10, 5), day_of(2026, 10, 4), "Range");
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().message, "Range starts on 2026-10-05, after it ends on 2026-10-04.");
  EXPECT_EQ(reversed.error().fix, "Pass from on or before to.");
  // This range is both reversed and outside the years; the year error wins because each end is
  // checked before their order.
  auto early_to = from_to_window(day_of(2026, 10, 5), day_of(1800, 1, 1), "Range");
  ASSERT_FALSE(early_to);
  EXPECT_EQ(early_to.error().message, "Range to 1800-01-01 is outside the years 1900 to 2200.");
}


// Writes a missing window as "none", so a table can state it like any other result.
std::string window_text(const std::optional<DayWindow>& w) {
  if (!w) return "none";
  return pure::date_text(w->first) + " " + pure::date_text(w->last);
}

TEST(PeriodWindows, PeriodStepsAndTheirWindows) {
  struct Case {
    std::string_view step;
    std::optional<uint32_t> days;
    Day anchor;
    std::string window;
  };
  // 2100 is no leap year while 2000 is. Custom counts of 0 and 1 are raised to 2, and 500 is
  // lowered to 366, which ending on 2024-12-31 covers the whole leap year from January 1.
  const Case cases[] = {
      {"day", std::nullopt, day_of(2024, 3, 1), "2024-03-01 2024-03-01"},
      {"week", std::nullopt, day_of(2024, 1, 7), "2024-01-01 2024-01-07"},   // a Sunday
      {"week", std::nullopt, day_of(2024, 1, 8), "2024-01-08 2024-01-14"},   // a Monday
      {"month", std::nullopt, day_of(2024, 2, 10), "2024-02-01 2024-02-29"},
      {"month", std::nullopt, day_of(2100, 2, 10), "2100-02-01 2100-02-28"},
      {"month", std::nullopt, day_of(2000, 2, 10), "2000-02-01 2000-02-29"},
      {"custom", 2, day_of(2024, 3, 1), "2024-02-29 2024-03-01"},
      {"custom", 0, day_of(2024, 3, 1), "2024-02-29 2024-03-01"},
      {"custom", 1, day_of(2024, 3, 1), "2024-02-29 2024-03-01"},
      {"custom", std::nullopt, day_of(2024, 3, 7), "2024-03-01 2024-03-07"},
      {"custom", 500, day_of(2024, 12, 31), "2024-01-01 2024-12-31"},
  };
  for (const Case& c : cases) {
    auto step = parse_period_step(c.step, c.days);
    ASSERT_TRUE(step) << c.step;
    EXPECT_EQ(window_text(period_window(*step, c.anchor)), c.window) << c.step;
  }
  EXPECT_EQ(parse_period_step("custom", 500)->days, 366u);
  EXPECT_EQ(parse_period_step("custom", std::nullopt)->days, 7u);
  // Names match in exact case, and an unknown name gives nothing instead of a default step.
  EXPECT_EQ(parse_period_step("Day", std::nullopt), std::nullopt);
  EXPECT_EQ(parse_period_step("year", std::nullopt), std::nullopt);
}

TEST(PeriodWindows, RangePresets) {
  // The same period serves all rows. Rows that follow it measure from its last day, 2026-03-08,
  // and ignore today; the others measure from today.
  const DayWindow period{day_of(2026, 3, 2), day_of(2026, 3, 8)};  // a Monday-to-Sunday week
  struct Case {
    std::string_view preset;
    bool follows;
    Day today;
    std::string window;
  };
  // Not following, "this_week" stops at today, so on a Monday it is a single day. Following, it
  // runs to the Sunday, and "this_month" to the 31st. "period" ignores both the flag and today.
  const Case cases[] = {
      {"period", false, day_of(2030, 1, 1), "2026-03-02 2026-03-08"},
      {"today", false, day_of(2026, 10, 15), "2026-10-15 2026-10-15"},
      {"today", true, day_of(2026, 10, 15), "2026-03-08 2026-03-08"},
      {"this_week", false, day_of(2026, 10, 12), "2026-10-12 2026-10-12"},  // asked on a Monday
      {"this_week", false, day_of(2026, 10, 14), "2026-10-12 2026-10-14"},
      {"this_week", true, day_of(2026, 10, 14), "2026-03-02 2026-03-08"},
      {"this_month", false, day_of(2026, 10, 1), "2026-10-01 2026-10-01"},
      {"this_month", true, day_of(2026, 10, 1), "2026-03-01 2026-03-31"},
      {"last_7d", false, day_of(2026, 10, 15), "2026-10-09 2026-10-15"},
      {"last_30d", true, day_of(2026, 10, 15), "2026-02-07 2026-03-08"},
      {"last_90d", false, day_of(2026, 10, 15), "2026-07-18 2026-10-15"},
      {"last_6mo", false, day_of(2026, 10, 15), "2026-04-16 2026-10-15"},
      {"last_12mo", false, day_of(2026, 10, 15), "2025-10-16 2026-10-15"},
      {"Today", false, day_of(2026, 10, 15), "none"},
      {"last_week", false, day_of(2026, 10, 15), "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_text(range_preset_window(c.preset, c.follows, period, c.today)), c.window) << c.preset;
    // The rows that want "none" are exactly those with an unknown name, so the wanted window also
    // tells what is_range_preset must answer.
    EXPECT_EQ(is_range_preset(c.preset), c.window != "none") << c.preset;
  }
  // The reach is 182 days, and the last day itself makes 183.
  EXPECT_EQ(window_day_count(*range_preset_window("last_6mo", false, period, day_of(2026, 10, 15))), 183);
  EXPECT_EQ(window_day_count(*range_preset_window("last_12mo", false, period, day_of(2026, 10, 15))), 365);
  EXPECT_EQ(preset_day_count("last_90d"), 89);
  // A known preset, but one that has no fixed reach.
  EXPECT_EQ(preset_day_count("this_week"), std::nullopt);
}

TEST(PeriodWindows, ShiftBack) {
  EXPECT_EQ(shift_back(BucketSize::Month, day_of(2024, 3, 31), 1), day_of(2024, 2, 29));
  EXPECT_EQ(shift_back(BucketSize::Week, day_of(2024, 3, 31), 1), day_of(2024, 3, 24));
  EXPECT_EQ(shift_back(BucketSize::Day, day_of(2024, 3, 1), 1), day_of(2024, 2, 29));
  // A negative count moves forward.
  EXPECT_EQ(shift_back(BucketSize::Day, day_of(2024, 3, 1), -1), day_of(2024, 3, 2));
  // This value cannot be negated, and the week case after it cannot be multiplied by 7; both must
  // give nothing without overflowing.
  EXPECT_EQ(shift_back(BucketSize::Day, day_of(2024, 3, 1), std::numeric_limits<int64_t>::min()), std::nullopt);
  EXPECT_EQ(shift_back(BucketSize::Week, day_of(2024, 3, 1), std::numeric_limits<int64_t>::max()), std::nullopt);
  EXPECT_EQ(shift_back(BucketSize::Month, day_of(-9999, 1, 1), 1), std::nullopt);
}

}  // namespace
}  // namespace tw::tools
