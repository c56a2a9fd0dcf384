// The goal check.
#include "core/tools/dashboard/check/goal.h"

#include "core/tools/dashboard/format.h"

namespace tw::tools {

void check_goal(DashboardProblems& problems, const json::Value& goal, std::string_view path) {
  if (expect_object(problems, goal, path, "a goal object") == nullptr) return;
  check_known_keys(problems, goal, schema_list("goalKeys"), path, "goal");
  const std::string target_path = join_path(path, "target");
  const json::Value* target = exact_key(goal, "target");
  if (target != nullptr && target->is_object()) {
    // A target that points at a number stored in an entry: change it once, every block follows.
    check_known_keys(problems, *target, schema_list("targetRefKeys"), target_path, "target");
    check_id(problems, exact_key(*target, "entry"), join_path(target_path, "entry"));
    check_id(problems, exact_key(*target, "property"), join_path(target_path, "property"));
  } else {
    check_number_between(problems, target, target_path, kLeastGoalTarget, kMostGoalTarget);
  }
  check_one_of(problems, exact_key(goal, "per"), schema_list("goalPers"), join_path(path, "per"), "goal period");
}

}  // namespace tw::tools
