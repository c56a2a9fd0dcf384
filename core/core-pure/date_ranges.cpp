/*
 * Turns relative keywords and JSON values into calendar days or instants. date_bound is the entry
 * point for a JSON value: it works out today from the context's clock and zone, passes keywords to
 * relative_date_range, and tries other strings as a date before a time. Ranges are computed on day
 * numbers, where weeks and month ends need no special care, and clamped_range brings them back
 * into the supported calendar. add_days shares those limits but answers with the unchanged date
 * instead of a cut one.
 */
#include "core/core-pure/date_ranges.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/value.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {

namespace {

// Day numbers (days since 1970-01-01) of the calendar's first and last days.
const int64_t kFirstDay = days_from_civil(-9999, 1, 1);
const int64_t kLastDay = days_from_civil(9999, 12, 31);

int64_t day_number(CivilDate d) { return days_from_civil(d.year, d.month, d.day); }

// The range between two day numbers, cut at the calendar's ends; nothing when none of it is left.
std::optional<DayRange> clamped_range(int64_t first, int64_t last) {
  // On 9999-12-31, "next7d" shrinks to that single day, while "tomorrow" starts after the last day
  // and gives nothing.
  first = std::max(first, kFirstDay);
  last = std::min(last, kLastDay);
  if (first > last) return std::nullopt;
  return DayRange{civil_from_days(first), civil_from_days(last)};
}

// The normalised keyword: leading "@" dropped, then every "_", then lower-cased.
std::string normalised_keyword(std::string_view keyword) {
  while (keyword.starts_with('@')) keyword.remove_prefix(1);
  // Spelling variants meet in one form, so "@past_7d" and "PAST7D" both compare as "past7d".
  std::string out;
  out.reserve(keyword.size());
  for (char c : keyword) {
    if (c != '_') out += c;
  }
  return lower_text(out);
}

// A JSON number as an instant: truncated toward zero, NaN as 0, saturated at the 64-bit ends.
int64_t number_instant(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::UInt:
      return v.as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(v.as_uint());
    case json::Value::Kind::Int: return v.as_int();
    default: break;
  }
  const double d = v.as_number();
  if (std::isnan(d)) return 0;
  // The bound is 2^63, one above the largest int64_t, which a double cannot hold exactly.
  // Converting an out-of-range double is undefined, so both ends are caught before the cast; -2^63
  // itself fits and passes through.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

CivilDate add_days(CivilDate date, int64_t days) {
  if (days == 0) return date;
  const int64_t n = day_number(date);
  // Far beyond the calendar either way: the sum could overflow, and the answer is known.
  if (days > kLastDay - kFirstDay || days < kFirstDay - kLastDay) return date;
  const int64_t target = n + days;
  // A result outside the calendar leaves the date as it was: 9999-12-31 plus 1 is still
  // 9999-12-31.
  if (target < kFirstDay || target > kLastDay) return date;
  return civil_from_days(target);
}

std::optional<DayRange> relative_date_range(std::string_view keyword, CivilDate today) {
  const std::string k = normalised_keyword(keyword);
  const int64_t t = day_number(today);
  // 1970-01-01 was a Thursday; weekday 0 is Monday here.
  const int64_t weekday = ((t % 7) + 7 + 3) % 7;
  const int64_t monday = t - weekday;
  if (k == "today" || k == "dashboardperiod") return clamped_range(t, t);
  if (k == "yesterday") return clamped_range(t - 1, t - 1);
  if (k == "tomorrow") return clamped_range(t + 1, t + 1);
  // Today counts as one of the days, hence 6 steps back for 7 days and 29 for 30.
  if (k == "past7d") return clamped_range(t - 6, t);
  if (k == "next7d") return clamped_range(t, t + 6);
  if (k == "past30d") return clamped_range(t - 29, t);
  if (k == "next30d") return clamped_range(t, t + 29);
  if (k == "thisweek") return clamped_range(monday, monday + 6);
  if (k == "lastweek") return clamped_range(monday - 7, monday - 1);
  if (k == "nextweek") return clamped_range(monday + 7, monday + 13);
  if (k == "thismonth") {
    return DayRange{{today.year, today.month, 1},
                    {today.year, today.month, static_cast<uint8_t>(days_in_month(today.year, today.month))}};
  }
  if (k == "lastmonth") {
    // January steps back to December of the year before. The year stays 64-bit until it has passed
    // the check below, and only then is narrowed.
    const int64_t year = today.month == 1 ? today.year - 1 : today.year;
    const int month = today.month == 1 ? 12 : today.month - 1;
    if (year < -9999) return std::nullopt;  // December of the year before the calendar begins
    return DayRange{{static_cast<int16_t>(year), static_cast<uint8_t>(month), 1},
                    {static_cast<int16_t>(year), static_cast<uint8_t>(month),
                     static_cast<uint8_t>(days_in_month(year, month))}};
  }
  if (k == "thisyear") return DayRange{{today.year, 1, 1}, {today.year, 12, 31}};
  return std::nullopt;
}

DateBound date_bound(const json::Value& value, const TimeContext& context) {
  if (value.is_string()) {
    const std::string& s = value.as_string();
    // An "@" string that names no known range is not rejected here but falls through to the date
    // and time parsers.
    if (s.starts_with('@')) {
      const CivilDate today = to_civil_date(context.now_ms, context.zone);
      if (auto range = relative_date_range(s, today)) return DateBound::of_days(*range);
    }
    // The date-only form goes first so that a plain date covers its whole day instead of becoming
    // an instant.
    if (auto day = parse_date_only(schema::trim_unicode_space(s))) return DateBound::of_days({*day, *day});
    if (auto instant = parse_time_text(s)) return DateBound::of_instant(*instant);
    return DateBound::none();
  }
  if (value.is_object()) {
    const json::Value* relative = value.find("relative");
    // In this form the keyword needs no leading "@", and an unknown one gives no bound at once.
    if (relative == nullptr || !relative->is_string()) return DateBound::none();
    const CivilDate today = to_civil_date(context.now_ms, context.zone);
    if (auto range = relative_date_range(relative->as_string(), today)) return DateBound::of_days(*range);
    return DateBound::none();
  }
  if (value.is_number()) return DateBound::of_instant(number_instant(value));
  return DateBound::none();
}

}  // namespace tw::pure
