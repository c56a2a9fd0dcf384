// The instants at which automation schedules (time_texts.h `Schedule`: a daily time, a weekly time
// on chosen weekdays, or a fixed interval) come round. Pure; nothing here fails.
//
// Local times are wall-clock times of the schedule's zone. A local time that the zone skips (the
// clocks jump forward over it) runs at the first instant after the gap, the instant of the jump; a
// local time that the zone repeats (the clocks go back over it) runs at the earlier of its two
// instants.
#pragma once

#include <cstdint>
#include <optional>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/time_texts.h"

namespace tw::pure {

// The instant (UTC ms, seconds 0) of a local date and time in `zone`, by the rule above. Hour
// 0..23, minute 0..59. Nothing when it falls outside the supported instants.
std::optional<int64_t> local_instant(CivilDate date, int hour, int minute, const TimeZone& zone);

// The first instant later than `after` at which the schedule runs: for Daily, its time on the
// local date of `after`, else on the next date; for Weekly, the first of that date and the 7 dates
// after it whose ISO weekday is listed and whose time is later than `after`; for Interval, `after`
// plus the minutes. Nothing on overflow, or when a date leaves the supported range.
std::optional<int64_t> next_run_after(const Schedule& schedule, const TimeZone& zone, int64_t after);

}  // namespace tw::pure
