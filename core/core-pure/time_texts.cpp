// Time texts and schedules over the civil-time conversions.
#include "core/core-pure/time_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/core-pure/formula/schedule_times.h"
#include "core/json/value.h"

namespace tw::pure {
namespace {

// Converts between instants and a zone's civil dates to write texts, bound days and resolve
// wall-clock times, leaving the offset rules to the civil-time conversions. The text functions
// clamp an instant before converting it, while local_time_to_ms reports a result outside the range
// as nothing and local_noon then falls back on the start of the day. Schedules are handed on to
// next_run_after. Apart from these, a recursive walk gathers agent actions from a rule's JSON.
constexpr int64_t kDayMs = 86'400'000;
constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

// Monday 1 .. Sunday 7. 1970-01-01 was a Thursday.
int weekday_of(CivilDate d) {
  // Adding 3 puts Mondays on multiples of 7. Day 0 gives 3 and so 4, Thursday; day -4 gives -1,
  // which floor division turns into 6 and so 7, Sunday, where a plain remainder would be negative.
  const int64_t shifted = days_from_civil(d.year, d.month, d.day) + 3;
  return static_cast<int>(shifted - floor_div(shifted, 7) * 7) + 1;
}

// Carries from day to month to year: 2023-02-28 becomes 2023-03-01. Nothing follows 9999-12-31,
// and the caller has to handle that.
std::optional<CivilDate> next_day(CivilDate d) {
  if (d.day < days_in_month(d.year, d.month)) return CivilDate{d.year, d.month, static_cast<uint8_t>(d.day + 1)};
  if (d.month < 12) return CivilDate{d.year, static_cast<uint8_t>(d.month + 1), 1};
  if (d.year >= 9999) return std::nullopt;
  return CivilDate{static_cast<int16_t>(d.year + 1), 1, 1};
}

// The sign is written apart because it would count in the padded width: -5 gives "-0005", where
// {:04} alone gives "-005".
std::string year_text(int64_t year) { return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year); }

}  // namespace

std::string date_text(const TimeZone& zone, bool all_day, int64_t instant_ms) {
  const ZonedDateTime at = to_civil_datetime(std::clamp(instant_ms, kMinInstantMs, kMaxInstantMs), zone);
  if (all_day) return date_text(at.date);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}", year_text(at.date.year), at.date.month, at.date.day, at.time.hour,
                     at.time.minute);
}

std::string long_date_text(int64_t instant_ms, const TimeZone& zone) {
  const ZonedDateTime at = to_civil_datetime(std::clamp(instant_ms, kMinInstantMs, kMaxInstantMs), zone);
  return fmt::format("{} {} {} {}, {:02}:{:02}", kWeekdays[static_cast<size_t>(weekday_of(at.date) - 1)], at.date.day,
                     kMonths[at.date.month - 1], year_text(at.date.year), at.time.hour, at.time.minute);
}

DayBounds day_bounds(CivilDate date, const TimeZone& zone) {
  const int64_t first = start_of_day_ms(date, zone);
  const std::optional<CivilDate> next = next_day(date);
  // Without a next midnight to measure against, the day is taken as 24 hours long.
  if (!next) return {first, first + kDayMs - 1};
  // Measuring to the next midnight keeps days with an offset change right: a 23-hour day spans
  // 82,800,000 ms, with the last one included.
  return {first, start_of_day_ms(*next, zone) - 1};
}

std::optional<int64_t> local_time_to_ms(CivilDate date, int hour, int minute, const TimeZone& zone) {
  // Seconds since 1970-01-01 as the wall clock reads them, before any offset: 01:30 on 1970-01-02
  // is 86,400 + 3,600 + 1,800 = 91,800.
  const int64_t local = days_from_civil(date.year, date.month, date.day) * 86'400 + hour * 3'600 + minute * 60;
  const std::optional<int64_t> seconds = resolve_local_seconds(local, zone);
  if (!seconds) return std::nullopt;
  const int64_t ms = *seconds * 1000;
  // Checked only after the zone is applied, since the offset can move a time near either end
  // across the limit.
  if (ms < kMinInstantMs || ms > kMaxInstantMs) return std::nullopt;
  return ms;
}

int64_t local_noon(CivilDate date, const TimeZone& zone) {
  if (auto noon = local_time_to_ms(date, 12, 0, zone)) return *noon;
  // Twelve hours of elapsed time after the day's start, used when noon itself resolves to nothing.
  return start_of_day_ms(date, zone) + 43'200'000;
}

std::optional<int64_t> next_schedule_time(const Schedule& schedule, const TimeZone& zone, int64_t now_ms) {
  return next_run_after(schedule, zone, now_ms);
}

TimeZone time_zone_by_name(std::string_view name) { return TimeZone::from_name(name).value_or(TimeZone::utc()); }

// The pointers lead into `actions`, so the caller must keep that document alive and unchanged
// while using them. `out` is appended to, not cleared.
void collect_run_agent_actions(const tw::json::Value& actions, std::vector<const tw::json::Value*>& out) {
  // Also ends the recursion for a "then" or "else" that is not a list.
  if (!actions.is_array()) return;
  for (const tw::json::Value& action : actions.as_array()) {
    // A match does not stop the walk: the action's own cases and else are still searched below,
    // after it has been added.
    if (const tw::json::Value* op = action.find("op"); op && op->is_string() && op->as_string() == "runAgent")
      out.push_back(&action);
    if (const tw::json::Value* cases = action.find("cases"); cases && cases->is_array()) {
      for (const tw::json::Value& c : cases->as_array()) {
        if (const tw::json::Value* then = c.find("then")) collect_run_agent_actions(*then, out);
      }
    }
    if (const tw::json::Value* otherwise = action.find("else")) collect_run_agent_actions(*otherwise, out);
  }
}

}  // namespace tw::pure
