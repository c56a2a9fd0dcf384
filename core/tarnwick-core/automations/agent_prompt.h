// The message a queued agent job carries: the whole text an agent outside this program is given
// for one scheduled run. It tells the agent that nobody is watching, names the task, the time and
// the local calendar in the job's zone, gives the instructions and a fixed list of rules, among
// them the reply that means there is nothing to tell the person.
#pragma once

#include <string_view>

#include "core/tarnwick-core/automations/run_records.h"

namespace tw::core::automations {

// The whole reply of an agent that has nothing to tell the person.
inline constexpr std::string_view kNothingToReport = "NOTHING_TO_REPORT";

// Writes the job's `message` from its name, instructions, timezone (UTC when the zone is
// unknown) and scheduled_for: 17 lines joined by line feeds. Yesterday is the calendar day before
// the local date of scheduled_for. Never fails.
void scheduled_run_prompt(AgentJob& job);

}  // namespace tw::core::automations
