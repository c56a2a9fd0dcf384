// Runs of an automation that are not tied to one changed entry: a run by hand, or a run for a
// scheduled slot. run_automation carries the steps out inside a write the caller opened;
// run_automation_now opens that write, records the run beside what it wrote (or, when it wrote
// nothing or failed, in a short transaction of its own, so every run leaves a record), and
// switches an automation off after its fifth failed scheduled run in a row.
//
// Nothing here decides that a scheduled run is due: a caller that has a slot passes it. The
// command line only ever passes manual slots (manual_run_slot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/automations/run_records.h"

namespace tw::core {
class Engine;
struct OpenWrite;
}  // namespace tw::core

namespace tw::core::automations {

struct Automation;

// What a run did. `jobs` are queued when the run is recorded.
struct RunOutcome {
  std::string status;  // a run status: "created", "skipped_exists", "nothing_to_report", "failed", "queued"
  std::vector<AgentJob> jobs;
  std::optional<std::string> note;
  std::optional<std::string> error;
  bool already_done = false;  // set by run_automation_now when the slot had already run
};

RunOutcome new_run_outcome(std::string status, std::optional<std::string> note, std::optional<std::string> error);

// The text of an automation the person did not make that the AI's limits kept from something:
// its name, the refusal, and how to make it the person's.
std::string not_made_by_you_text(std::string_view name, std::string_view refusal);

// The marker error of a write that must leave no trace ("automation: nothing written"), and
// its test by message. It never reaches the person.
EngineError nothing_written_error();
bool is_nothing_written(const EngineError& error);

// Carries the automation out for the slot (RunSlot, run_records.h) inside the open write. Step
// failures are outcome texts; an error (storage, the rule's or agent's look-ups) rolls the
// caller's write back.
Result<RunOutcome> run_automation(OpenWrite& write, const Automation& automation, const RunSlot& slot,
                                  std::string_view run_id, int64_t now);
// The same for any automation: one the person did not make runs with the AI-limits mark set,
// and is refused without running when the AI may not reach its collection.
Result<RunOutcome> run_automation_checked(OpenWrite& write, const Automation& automation, const RunSlot& slot,
                                          std::string_view run_id, int64_t now);

// The run record of a finished run. Pure.
AutomationRun build_automation_run(std::string_view run_id, const RunSlot& slot, const RunOutcome& outcome,
                                   std::optional<std::string> group, int64_t now);

// The slot of a run by hand at `now`: no slot key, scheduledFor now, today's date in the
// automation's zone unless its first top-level step runs an agent, manual.
RunSlot manual_run_slot(const Automation& automation, int64_t now);

// The origin note of a run's write: "Run now for 2024-05-01", "Scheduled run at Wednesday 1 May
// 2024, 09:30".
std::string run_title(const Automation& automation, const RunSlot& slot);

// Runs the automation once for the slot in a write of its own and records the run. None: the
// slot's key was already in `done`, so nothing ran and nothing was recorded.
Result<std::optional<AutomationRun>> run_automation_now(Engine& engine, const Automation& automation,
                                                        const RunSlot& slot, int64_t now);

// After a failed scheduled run: at a fail streak of 5, switches the automation off in its
// document (enabled false, switchedOff) by one setSetting of the automation actor, and clears
// the streak.
Result<void> switch_off_after_failures(Engine& engine, const Automation& automation, std::string_view error_text,
                                       int64_t now);

}  // namespace tw::core::automations
