/*
 * Checks the day arithmetic with fixed dates and fixed moments, so no result depends on the clock
 * of the machine running it. Ranges and bounds are first turned into short texts, which lets the
 * expectations be written as tables of readable dates and makes a mismatch easy to read. The
 * keyword tests pass the current day in directly. The DateBound tests pass a TimeContext instead,
 * so they also cover how a moment and a zone become that day.
 */
#include "core/core-pure/date_ranges.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "core/core-pure/view_filters_test_rows.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::pure {
namespace {

using testing_rows::utc_ms;

// Narrows the ints to the field widths of CivilDate without checking them, so callers must pass a
// real calendar day within the years -9999..9999.
CivilDate d(int y, int m, int day) {
  return CivilDate{static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(day)};
}

// An absent range becomes "none", the word the tables use, so a case that expects no range is
// compared like the others.
std::string range_text(const std::optional<DayRange>& r) {
  if (!r) return "none";
  return date_text(r->first) + ".." + date_text(r->last);
}

// An unknown name is recorded as a failure but does not stop the test: UTC stands in, so the
// optional is never read while empty.
TimeZone date_ranges_zone(std::string_view name) {
  auto z = TimeZone::from_name(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(TimeZone::utc());
}

// The 7 and 30 day ranges count the current day as one of their days. From the 15th, "@past_7d"
// goes back 6 days to the 9th, and "@next_30d" goes forward 29 days to 13 February.
TEST(RelativeDateRange, KeywordsAroundAWednesday) {
  const CivilDate wednesday = d(2025, 1, 15);
  const struct {
    std::string_view keyword;
    std::string_view range;
  } cases[] = {
      {"@today", "2025-01-15..2025-01-15"},
      {"@yesterday", "2025-01-14..2025-01-14"},
      {"@tomorrow", "2025-01-16..2025-01-16"},
      {"@this_week", "2025-01-13..2025-01-19"},
      {"@last_week", "2025-01-06..2025-01-12"},
      {"@next_week", "2025-01-20..2025-01-26"},
      {"@past_7d", "2025-01-09..2025-01-15"},
      {"@next_7d", "2025-01-15..2025-01-21"},
      {"@past_30d", "2024-12-17..2025-01-15"},
      {"@next_30d", "2025-01-15..2025-02-13"},
      {"@this_month", "2025-01-01..2025-01-31"},
      {"@last_month", "2024-12-01..2024-12-31"},  // the month before January
      {"@this_year", "2025-01-01..2025-12-31"},
      {"@dashboard_period", "2025-01-15..2025-01-15"},
      // Spellings of one range.
      {"@PAST_7D", "2025-01-09..2025-01-15"},
      {"@past7d", "2025-01-09..2025-01-15"},
      {"past_7d", "2025-01-09..2025-01-15"},
      {"@@ThisWeek", "2025-01-13..2025-01-19"},
      {"@this__week_", "2025-01-13..2025-01-19"},
      {"@this_wee\u212A", "2025-01-13..2025-01-19"},  // KELVIN SIGN lowers to k
      {"@someday", "none"},
      {"@this week", "none"},
      {"", "none"},
  };
  // The keyword is added to the message because one assertion serves the whole table and its line
  // alone would not tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(range_text(relative_date_range(c.keyword, wednesday)), c.range) << c.keyword;
}

// Month lengths, leap years and weekdays are the places where a range can be one day off.
TEST(RelativeDateRange, MonthEndsAndWeekEnds) {
  EXPECT_EQ(range_text(relative_date_range("@last_month", d(2024, 3, 1))), "2024-02-01..2024-02-29");
  // 29 days before 1 March 2024 is 1 February only because that February has 29 days; in a common
  // year the range would start on 31 January.
  EXPECT_EQ(range_text(relative_date_range("@past_30d", d(2024, 3, 1))), "2024-02-01..2024-03-01");
  EXPECT_EQ(range_text(relative_date_range("@this_month", d(2023, 2, 10))), "2023-02-01..2023-02-28");
  // 1900 is divisible by 100 but not by 400, so it is no leap year, while 2000 in the next case is
  // one.
  EXPECT_EQ(range_text(relative_date_range("@this_month", d(1900, 2, 10))), "1900-02-01..1900-02-28");
  EXPECT_EQ(range_text(relative_date_range("@this_month", d(2000, 2, 10))), "2000-02-01..2000-02-29");
  // Monday and Sunday belong to the week that starts on that Monday.
  EXPECT_EQ(range_text(relative_date_range("@this_week", d(2025, 1, 13))), "2025-01-13..2025-01-19");
  EXPECT_EQ(range_text(relative_date_range("@this_week", d(2025, 1, 19))), "2025-01-13..2025-01-19");
  // 1 January 1970 is a Thursday, so its Monday lies three days earlier, in 1969. The week crosses
  // the day where a count from 1970 changes sign, and the next case lies wholly on the negative
  // side.
  EXPECT_EQ(range_text(relative_date_range("@this_week", d(1970, 1, 1))), "1969-12-29..1970-01-04");
  EXPECT_EQ(range_text(relative_date_range("@this_week", d(1969, 12, 28))), "1969-12-22..1969-12-28");
}

// A range that still has a day inside the calendar is shortened, and one with no day left gives
// nothing. That is why "@next_7d" on the last day keeps one day while "@tomorrow" is "none".
TEST(RelativeDateRange, CutAtTheCalendarEnds) {
  const CivilDate last = d(9999, 12, 31);  // a Friday
  EXPECT_EQ(range_text(relative_date_range("@tomorrow", last)), "none");
  EXPECT_EQ(range_text(relative_date_range("@next_week", last)), "none");
  EXPECT_EQ(range_text(relative_date_range("@next_7d", last)), "9999-12-31..9999-12-31");
  // The Sunday of this week would be 2 January 10000, so the range keeps only Monday the 27th to
  // Friday the 31st.
  EXPECT_EQ(range_text(relative_date_range("@this_week", last)), "9999-12-27..9999-12-31");
  EXPECT_EQ(range_text(relative_date_range("@today", last)), "9999-12-31..9999-12-31");
  const CivilDate first = d(-9999, 1, 1);
  EXPECT_EQ(range_text(relative_date_range("@yesterday", first)), "none");
  EXPECT_EQ(range_text(relative_date_range("@last_month", first)), "none");
  EXPECT_EQ(range_text(relative_date_range("@past_7d", first)), "-9999-01-01..-9999-01-01");
  EXPECT_EQ(range_text(relative_date_range("@this_year", first)), "-9999-01-01..-9999-12-31");
}

// Unlike a range, a single step past the end is not cut to the last day: the date comes back as it
// was.
TEST(AddDays, StepsAndStaysInsideTheCalendar) {
  EXPECT_EQ(add_days(d(2024, 2, 28), 1), d(2024, 2, 29));
  EXPECT_EQ(add_days(d(2024, 3, 1), -1), d(2024, 2, 29));
  EXPECT_EQ(add_days(d(2024, 12, 31), 1), d(2025, 1, 1));
  EXPECT_EQ(add_days(d(2024, 5, 5), 0), d(2024, 5, 5));
  EXPECT_EQ(add_days(d(9999, 12, 31), 1), d(9999, 12, 31));
  EXPECT_EQ(add_days(d(-9999, 1, 1), -1), d(-9999, 1, 1));
  // With the extreme step counts, adding the days to a day number could overflow 64 bits, so the
  // limit has to hold before such a sum is relied on.
  EXPECT_EQ(add_days(d(2024, 5, 5), std::numeric_limits<int64_t>::max()), d(2024, 5, 5));
  EXPECT_EQ(add_days(d(2024, 5, 5), std::numeric_limits<int64_t>::min()), d(2024, 5, 5));
}

// The kind is part of the text: an instant carries a prefix, so it cannot be mistaken for a day
// range.
std::string bound_text(const DateBound& b) {
  switch (b.kind) {
    case DateBound::Kind::None: return "none";
    case DateBound::Kind::Days: return date_text(b.days.first) + ".." + date_text(b.days.last);
    case DateBound::Kind::Instant: return "instant " + std::to_string(b.instant);
  }
  // Each enumerator returns above; this line only keeps control from running off the end for a
  // value outside the enum.
  return "?";
}

TEST(DateBound, ValuesAtAFixedMoment) {
  // Wednesday 2025-01-15 10:00 UTC.
  const TimeContext utc{utc_ms(2025, 1, 15, 10), TimeZone::utc()};
  json::Object relative_past;
  relative_past.emplace_back("relative", "past_7d");
  json::Object relative_number;
  // The key is right but the value is no string, so the object names no keyword and must give
  // none.
  relative_number.emplace_back("relative", 5);
  json::Object no_relative;
  no_relative.emplace_back("from", "2025-01-01");
  const struct {
    json::Value value;
    std::string expected;
  } cases[] = {
      {"@this_week", "2025-01-13..2025-01-19"},
      {"@PAST_7D", "2025-01-09..2025-01-15"},
      {json::Value(relative_past), "2025-01-09..2025-01-15"},
      {json::Value(relative_number), "none"},
      {json::Value(no_relative), "none"},
      {"2025-01-13", "2025-01-13..2025-01-13"},
      {" 2025-01-13\n", "2025-01-13..2025-01-13"},
      {"2025-01-13T10:00:00Z", "instant " + std::to_string(utc_ms(2025, 1, 13, 10))},
      {"2025-01-13T12:00:00+02:00", "instant " + std::to_string(utc_ms(2025, 1, 13, 10))},
      {"@someday", "none"},
      {"@2025-01-13", "none"},  // no keyword, and no date either once read as a plain string
      {"next tuesday", "none"},
      {"", "none"},
      {json::Value(1.9), "instant 1"},
      {json::Value(-1.9), "instant -1"},
      {json::Value(int64_t{-5}), "instant -5"},
      {json::Value(uint64_t{18446744073709551615u}), "instant 9223372036854775807"},
      {json::Value(1e300), "instant 9223372036854775807"},
      {json::Value(-1e300), "instant -9223372036854775808"},
      {json::Value(std::nan("")), "instant 0"},
      {json::Value(true), "none"},
      {json::Value(nullptr), "none"},
      {json::Value(json::Array{json::Value("2025-01-13")}), "none"},
  };
  // The value is written as JSON in the message, which also tells apart cases that share the
  // expected text "none".
  for (const auto& c : cases) EXPECT_EQ(bound_text(date_bound(c.value, utc)), c.expected) << json::to_text(c.value);
}

// The same keyword gives different days when the zone changes, because the moment is turned into a
// local day before the range is worked out.
TEST(DateBound, TodayIsTheContextsDayInItsZone) {
  // 2025-01-15T23:30Z is already Thursday the 16th in Auckland (UTC+13).
  const TimeContext auckland{utc_ms(2025, 1, 15, 23, 30), date_ranges_zone("Pacific/Auckland")};
  EXPECT_EQ(bound_text(date_bound("@today", auckland)), "2025-01-16..2025-01-16");
  EXPECT_EQ(bound_text(date_bound("@past_7d", auckland)), "2025-01-10..2025-01-16");
  EXPECT_EQ(bound_text(date_bound("@this_week", auckland)), "2025-01-13..2025-01-19");
  // 2025-01-13T05:00Z is still Sunday the 12th in Los Angeles: the week before.
  const TimeContext la{utc_ms(2025, 1, 13, 5), date_ranges_zone("America/Los_Angeles")};
  // 05:00 UTC is 21:00 of the previous day in Los Angeles, eight hours behind in January. That day
  // is a Sunday, so "@this_week" ends on it.
  EXPECT_EQ(bound_text(date_bound("@today", la)), "2025-01-12..2025-01-12");
  EXPECT_EQ(bound_text(date_bound("@this_week", la)), "2025-01-06..2025-01-12");
  EXPECT_EQ(bound_text(date_bound("@past_7d", la)), "2025-01-06..2025-01-12");
  // The same moment in UTC is Monday the 13th.
  const TimeContext utc{utc_ms(2025, 1, 13, 5), TimeZone::utc()};
  EXPECT_EQ(bound_text(date_bound("@this_week", utc)), "2025-01-13..2025-01-19");
}

}  // namespace
}  // namespace tw::pure
