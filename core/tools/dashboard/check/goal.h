// The check of a goal: what a chart block, one of its series or one of its stat cells should
// reach (a number, or a reference to a number stored in an entry) and the period it is meant for.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/tools/dashboard/check/primitives.h"

namespace tw::tools {

// The goal's lowest and highest target (2^-52 and one billion, both included).
inline constexpr double kLeastGoalTarget = 2.220446049250313e-16;
inline constexpr double kMostGoalTarget = 1e9;

// Appends every problem of the goal at `path` (its own path; empty leaves its keys alone).
void check_goal(DashboardProblems& problems, const json::Value& goal, std::string_view path);

}  // namespace tw::tools
