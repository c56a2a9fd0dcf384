// Day ranges of date conditions: the relative ranges ("@today", "@this_week", "@past_7d", ...)
// worked out against the current day, and what a condition's JSON value stands for as a date.
//
// Days are civil dates (year -9999..9999); weeks begin on Monday. Nothing here fails: a text that
// names no range gives nothing, and a value that is no date gives DateBound::none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"

namespace tw::json {
class Value;
}

namespace tw::pure {

// A first and a last day, both included.
struct DayRange {
  CivilDate first;
  CivilDate last;
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

// What a date condition's value stands for: days, an instant (UTC milliseconds) or nothing.
struct DateBound {
  enum class Kind : uint8_t { None, Days, Instant };
  Kind kind = Kind::None;
  DayRange days;
  int64_t instant = 0;

  static DateBound none() { return {}; }
  static DateBound of_days(DayRange r) { return {Kind::Days, r, 0}; }
  static DateBound of_instant(int64_t ms) { return {Kind::Instant, {}, ms}; }
  friend bool operator==(const DateBound&, const DateBound&) = default;
};

// The day `days` after (before, when negative) `date`; the day unchanged when the result would
// leave the years -9999..9999.
CivilDate add_days(CivilDate date, int64_t days);

// The range a keyword names relative to `today`. Leading "@" and every "_" are ignored and case
// does not matter, so "@this_week", "@ThisWeek" and "this_week" are one range. The keywords:
// today, yesterday, tomorrow, past_7d, next_7d, past_30d, next_30d, this_week, last_week,
// next_week, this_month, last_month, this_year, dashboard_period (today). Any other text gives
// nothing. Near the ends of the calendar a range is cut at them; one wholly beyond gives nothing.
std::optional<DayRange> relative_date_range(std::string_view keyword, CivilDate today);

// What a date condition's value stands for, "today" being the context's day in its zone:
// a string "@keyword" naming a range gives its days (otherwise it is read like any string); a
// string holding a bare date gives that day, a timestamp with offset gives its instant; an object
// {"relative": keyword} gives the keyword's days; a number is an instant in milliseconds
// (truncated toward zero, NaN as 0, saturated at the 64-bit ends). Anything else gives none.
DateBound date_bound(const tw::json::Value& value, const TimeContext& context);

}  // namespace tw::pure
