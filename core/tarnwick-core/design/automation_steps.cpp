/*
 * Scans a flattened step list from the front and stops at the first step that settles the
 * question.
 */
#include "core/tarnwick-core/design/automation_steps.h"

#include <string_view>

namespace tw::core::design {

bool all_steps_set_value(std::span<const StepEntry> steps) {
  for (const StepEntry& s : steps) {
    if (s.op != std::string_view("setValue")) return false;
  }
  return true;
}

// The pointer refers into the caller's list, so it is good just as long as that storage stays
// unchanged.
const StepEntry* find_run_agent_step(std::span<const StepEntry> steps) {
  for (const StepEntry& s : steps) {
    if (s.op == std::string_view("runAgent")) return &s;
  }
  return nullptr;
}

const StepEntry* find_step_not_create_entry(std::span<const StepEntry> steps) {
  for (const StepEntry& s : steps) {
    if (s.op != std::string_view("createEntry")) return &s;
  }
  return nullptr;
}

}  // namespace tw::core::design
