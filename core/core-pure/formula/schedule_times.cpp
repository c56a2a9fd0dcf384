/*
 * Works out when a schedule next runs. next_run_after picks the calculation by the kind of
 * schedule: daily and weekly runs walk over local dates and have local_instant turn each candidate
 * into an instant, while an interval is plain addition and ignores the zone. Zone arithmetic is
 * done in seconds, and instants are passed in and out in milliseconds. An empty result from any
 * step ends the search.
 */
#include "core/core-pure/formula/schedule_times.h"

#include <algorithm>
#include <limits>

namespace tw::pure {
namespace {

// Integer division truncates towards zero, so both bounds round inwards, and a second between them
// stays within the millisecond limits once multiplied by 1000.
constexpr int64_t kScheduleFirstSecond = kMinInstantMs / 1000;
constexpr int64_t kScheduleLastSecond = kMaxInstantMs / 1000;

int64_t schedule_day_number(CivilDate date) { return days_from_civil(date.year, date.month, date.day); }

// Monday = 1 ... Sunday = 7; day 0 (1970-01-01) was a Thursday.
int schedule_weekday(int64_t day) { return static_cast<int>(day + 3 - 7 * floor_div(day + 3, 7) + 1); }

// The date `offset` days after `date`, when it is still a supported date.
std::optional<CivilDate> schedule_date_after(CivilDate date, int64_t offset) {
  static const int64_t first_day = days_from_civil(-9999, 1, 1);
  static const int64_t last_day = days_from_civil(9999, 12, 31);
  const int64_t day = schedule_day_number(date) + offset;
  // The day number is checked before it is turned back into a date, so callers never receive a
  // date outside the supported years.
  if (day < first_day || day > last_day) return std::nullopt;
  return civil_from_days(day);
}

std::optional<int64_t> next_daily_run(const DailySchedule& s, const TimeZone& zone, int64_t after) {
  const CivilDate today = to_civil_date(after, zone);
  const std::optional<int64_t> at = local_instant(today, s.hour, s.minute, zone);
  if (!at) return std::nullopt;
  // The comparison is strict, so passing a run's own instant back in gives the following run and
  // not the same one again.
  if (*at > after) return at;
  const std::optional<CivilDate> tomorrow = schedule_date_after(today, 1);
  if (!tomorrow) return std::nullopt;
  return local_instant(*tomorrow, s.hour, s.minute, zone);
}

std::optional<int64_t> next_weekly_run(const WeeklySchedule& s, const TimeZone& zone, int64_t after) {
  const CivilDate today = to_civil_date(after, zone);
  // The loop includes k = 7 for the case where today is the only listed day and its time has
  // passed: the same weekday comes round again only then. An empty day list matches nothing and
  // ends in no result.
  for (int64_t k = 0; k <= 7; ++k) {
    const std::optional<CivilDate> date = schedule_date_after(today, k);
    if (!date) return std::nullopt;
    const int weekday = schedule_weekday(schedule_day_number(*date));
    if (std::find(s.days.begin(), s.days.end(), weekday) == s.days.end()) continue;
    const std::optional<int64_t> at = local_instant(*date, s.hour, s.minute, zone);
    if (!at) return std::nullopt;
    if (*at > after) return at;
  }
  return std::nullopt;
}

std::optional<int64_t> next_interval_run(const IntervalSchedule& s, int64_t after) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Both checks come before the arithmetic they guard, because signed overflow is undefined. The
  // second one leaves room for the addition in either direction.
  if (s.minutes > kMax / 60000 || s.minutes < kMin / 60000) return std::nullopt;
  const int64_t step = s.minutes * 60000;
  if ((step > 0 && after > kMax - step) || (step < 0 && after < kMin - step)) return std::nullopt;
  return after + step;
}

}  // namespace

std::optional<int64_t> local_instant(CivilDate date, int hour, int minute, const TimeZone& zone) {
  // The wall-clock time is counted as if it were UTC; subtracting the zone's offset gives the real
  // instant, so 07:05 at +2 becomes 05:05 UTC.
  const int64_t local = schedule_day_number(date) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60;
  // A UTC offset never reaches a day, so the offsets a day either side bracket every reading of
  // the wall-clock time.
  const int32_t before = utc_offset_at(zone, local - 86400);
  const int32_t after = utc_offset_at(zone, local + 86400);
  std::optional<int64_t> found;
  for (const int32_t offset : {before, after}) {
    const int64_t t = local - offset;
    // An offset counts only if the zone really uses it at the resulting instant. In a repeated
    // hour both pass and the smaller instant wins; in a gap neither does. For 03:30 skipped
    // between +2 and +3, +2 gives 01:30 UTC, when +3 already applies, and +3 gives 00:30 UTC, when
    // +2 still does.
    if (utc_offset_at(zone, t) == offset && (!found || t < *found)) found = t;
  }
  if (!found) {
    // The clocks jumped over this time: the first instant whose clock reads past it, which is
    // where the jump happens.
    int64_t low = local - std::max(before, after), high = local - std::min(before, after);
    // Binary search for the first second whose local reading reaches `local`. In the example above
    // it narrows 00:30..01:30 UTC to 01:00. As mid rounds down, it stays below high, so each pass
    // shrinks the range.
    while (low < high) {
      const int64_t mid = low + (high - low) / 2;
      if (mid + utc_offset_at(zone, mid) >= local) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    found = low;
  }
  if (*found < kScheduleFirstSecond || *found > kScheduleLastSecond) return std::nullopt;
  return *found * 1000;
}

std::optional<int64_t> next_run_after(const Schedule& schedule, const TimeZone& zone, int64_t after) {
  if (const auto* daily = std::get_if<DailySchedule>(&schedule)) return next_daily_run(*daily, zone, after);
  if (const auto* weekly = std::get_if<WeeklySchedule>(&schedule)) return next_weekly_run(*weekly, zone, after);
  return next_interval_run(std::get<IntervalSchedule>(schedule), after);
}

}  // namespace tw::pure
