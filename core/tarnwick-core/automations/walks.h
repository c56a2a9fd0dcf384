// The two walks over an automation's steps for one entry. The walk of a change or creation
// carries out the value and tag steps at once through the actions (actions.h), rereading the
// entry's facts before every step so each step sees what the steps before it wrote, and reports
// each change it made. The walk of a scheduled update only collects the steps that apply to an
// entry, with the place of each in the document, and a problem text for each rule that cannot
// be judged. Both follow choose steps into the first case that holds, else into `else`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core::automations {

struct RuleEnv;

// One property a step of a change walk changed: its fact before and after the step (none when
// it had none, or when the entry is gone).
struct FactChange {
  std::string property_id;
  std::optional<json::Value> before;
  std::optional<json::Value> after;
  bool operator==(const FactChange&) const = default;
};

// Walks `steps` for the entry inside the open write; `properties` are the collection's live
// properties, the time of the run is the write's clock. Steps whose key names no live property,
// whose rule does not hold or cannot be judged, and ops that do nothing on a change are passed
// over. Stops at the first action error and gives it; an entry that is gone ends the walk.
Result<void> run_change_steps(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                              const std::vector<PropertyRow>& properties, const json::Array& steps,
                              std::vector<FactChange>& changes);

// A step a scheduled update applies to one entry: its place ("then[0].cases[1].then[2]") and an
// unchanged copy.
struct CollectedStep {
  std::string path;
  json::Value step;
  bool operator==(const CollectedStep&) const = default;
};
// Appends the steps of `steps` (found at `path`) that apply to the entry `env` judges, and one
// problem text per rule that cannot be judged ("{path}.if: {error}").
void collect_scheduled_steps(const json::Array& steps, std::string_view path, const RuleEnv& env,
                             std::vector<CollectedStep>& out, std::vector<std::string>& problems);

}  // namespace tw::core::automations
