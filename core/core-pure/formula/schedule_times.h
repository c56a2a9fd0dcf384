// Schedules of automations and the instants at which they come round: a daily time, a weekly
// time on chosen weekdays, or a fixed interval. Pure; nothing here fails.
//
// Local times are wall-clock times of the schedule's zone. A local time that the zone skips (the
// clocks jump forward over it) runs at the first instant after the gap; a local time that the zone
// repeats (the clocks go back over it) runs at the earlier of its two instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"

namespace tw::pure {

// Every day at h:m local time. h 0..23, m 0..59.
struct DailySchedule {
  uint8_t h = 0;
  uint8_t m = 0;
  bool operator==(const DailySchedule&) const = default;
};

// At h:m local time on the listed ISO weekdays (Monday = 1 ... Sunday = 7), ascending, each once,
// never empty.
struct WeeklySchedule {
  std::vector<uint8_t> days;
  uint8_t h = 0;
  uint8_t m = 0;
  bool operator==(const WeeklySchedule&) const = default;
};

// Every `minutes` minutes (at least 1).
struct IntervalSchedule {
  int64_t minutes = 1;
  bool operator==(const IntervalSchedule&) const = default;
};

// The kinds in this order: Daily, Weekly, Interval.
using Schedule = std::variant<DailySchedule, WeeklySchedule, IntervalSchedule>;

// The instant (UTC ms, seconds 0) of a local date and time in `zone`, by the rule above. Nothing
// when it falls outside the supported instants.
std::optional<int64_t> local_instant(CivilDate date, uint8_t hour, uint8_t minute, const TimeZone& zone);

// The first instant later than `after` at which the schedule runs: for Daily, h:m on the local
// date of `after`, else on the next date; for Weekly, the first of that date and the 7 dates after
// it whose weekday is listed and whose h:m is later than `after`; for Interval, `after` plus the
// minutes. Nothing on overflow, or when a date leaves the supported range.
std::optional<int64_t> next_run_after(const Schedule& schedule, const TimeZone& zone, int64_t after);

// The zone of an IANA name, UTC when the name is not known.
TimeZone zone_or_utc(std::string_view iana_name);

// ISO weekday of a date: Monday = 1 ... Sunday = 7.
int iso_weekday(CivilDate date);

}  // namespace tw::pure
