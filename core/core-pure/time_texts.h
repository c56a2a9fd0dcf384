// Time texts, local-day bounds, wall-clock times and schedules: instants (UTC milliseconds) as
// the read-outs and the automations show and plan them in a zone.
//
// Nothing here fails. An instant outside the supported range is written as the nearest end of
// the range, as the civil-time conversions read it everywhere else. Weekdays are numbered Monday
// 1 to Sunday 7.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"

namespace tw::json {
class Value;
}

namespace tw::pure {

// "2024-06-19 14:05" in the zone, or the calendar date alone ("2024-06-19") for an all-day value.
std::string date_text(const TimeZone& zone, bool all_day, int64_t instant_ms);
// "Wednesday 19 June 2024, 14:05" in the zone.
std::string long_date_text(int64_t instant_ms, const TimeZone& zone);

struct DayBounds {
  int64_t first_ms = 0;
  int64_t last_ms = 0;
};
// The first and last millisecond of a day in a zone.
DayBounds day_bounds(CivilDate date, const TimeZone& zone);
// 12:00 of a day in the zone.
int64_t local_noon(CivilDate date, const TimeZone& zone);
// The instant of hour:minute:00 on a day in the zone; a skipped or repeated time resolves as the
// civil-time conversions do. Nothing when it leaves the supported range. Hour 0..23, minute 0..59.
std::optional<int64_t> local_time_to_ms(CivilDate date, int hour, int minute, const TimeZone& zone);

struct DailySchedule {
  int hour = 0;
  int minute = 0;
  bool operator==(const DailySchedule&) const = default;
};
struct WeeklySchedule {
  std::vector<int> days;  // Monday 1 .. Sunday 7
  int hour = 0;
  int minute = 0;
  bool operator==(const WeeklySchedule&) const = default;
};
struct IntervalSchedule {
  int64_t minutes = 1;
  bool operator==(const IntervalSchedule&) const = default;
};
using Schedule = std::variant<DailySchedule, WeeklySchedule, IntervalSchedule>;

// When the schedule fires next, strictly after `now_ms`; nothing when no such instant exists
// (next_run_after, formula/schedule_times.h).
std::optional<int64_t> next_schedule_time(const Schedule& schedule, const TimeZone& zone, int64_t now_ms);

// The zone of an IANA name; UTC when the name is unknown.
TimeZone time_zone_by_name(std::string_view name);

// Appends every action of a rule whose "op" is "runAgent", depth first in document order: an
// action before the actions of its "cases" (each case's "then"), then those of its "else".
void collect_run_agent_actions(const tw::json::Value& actions, std::vector<const tw::json::Value*>& out);

}  // namespace tw::pure
