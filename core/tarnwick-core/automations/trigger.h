// What starts an automation: a change of one property of an entry, the making of an entry, or a
// schedule. The `when` object (with the older `trigger` text and the step list) becomes a
// `Trigger`; schedules are read strictly, and a schedule has a signature text by which the run
// state recognises the schedule it was armed for. Parsing only: which runs a trigger causes is
// the runner's business. Pure; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/core-pure/time_texts.h"
#include "core/json/value.h"

namespace tw::core::automations {

using pure::DailySchedule;
using pure::IntervalSchedule;
using pure::Schedule;
using pure::WeeklySchedule;

// A scheduled automation; no schedule means it cannot run. Read schedules keep their weekdays
// ascending and each once, their hour 0..23 and minute 0..59, and their interval at least 1.
struct ScheduleTrigger {
  std::optional<Schedule> schedule;
  bool operator==(const ScheduleTrigger&) const = default;
};
// A change of `property` (as written, not resolved), optionally to and from given values.
struct ChangedTrigger {
  std::string property;
  std::optional<json::Value> to;
  std::optional<json::Value> from;
  bool operator==(const ChangedTrigger&) const = default;
};
struct CreatedTrigger {
  bool operator==(const CreatedTrigger&) const = default;
};
struct UnknownTrigger {
  bool operator==(const UnknownTrigger&) const = default;
};

// The kinds in this order (the order of their names in summaries).
using Trigger = std::variant<ScheduleTrigger, ChangedTrigger, CreatedTrigger, UnknownTrigger>;

// "schedule", "changed", "created" or "unknown".
std::string_view trigger_name(const Trigger& trigger);

// The trigger of a document: `when` (null pointer when absent), its `trigger` text and its steps.
Trigger parse_trigger(const json::Value* when, std::optional<std::string_view> trigger_text, const json::Array& steps);

// A `schedule` value of `when`; none when it cannot run. `steps` decide the time of a schedule
// without `time` (00:05 when some step makes an entry).
std::optional<Schedule> read_schedule(const json::Value& schedule, const json::Array& steps);

// "None", or "Some(Daily { h: 7, m: 5 })", "Some(Weekly { days: [1, 3, 5], h: 7, m: 30 })",
// "Some(Interval { minutes: 15 })".
std::string schedule_debug_text(const std::optional<Schedule>& schedule);
// The debug text, "|" and the time zone text exactly as stored.
std::string schedule_signature(const std::optional<Schedule>& schedule, std::string_view timezone);

// A signed decimal integer: an optional sign and one or more digits, nothing else (no blanks).
std::optional<int64_t> parse_decimal_integer(std::string_view text);

}  // namespace tw::core::automations
