// The three tests that the check of an AI-written automation asks of its flattened step list:
// whether any step runs an agent, whether every step sets a value (a scheduled update), and which
// step, if any, does not create an entry. Ops compare exactly: same length, same bytes.
#pragma once

#include <span>
#include <string>

namespace tw::core::design {

// One step the automation runs (never a choose step itself): where it stands ("then[0]",
// "then[1].cases[0].then[2]", "then[2].else[0]") and its op in canonical form.
struct StepEntry {
  std::string path;
  std::string op;
  bool operator==(const StepEntry&) const = default;
};

// True when every entry's op is "setValue" (also for an empty list).
bool all_steps_set_value(std::span<const StepEntry> steps);
// The first entry whose op is "runAgent", or null.
const StepEntry* find_run_agent_step(std::span<const StepEntry> steps);
// The first entry whose op is not "createEntry", or null.
const StepEntry* find_step_not_create_entry(std::span<const StepEntry> steps);

}  // namespace tw::core::design
