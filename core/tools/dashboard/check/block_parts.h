// The checks of the pieces a chart block shares with its stat cells: where the numbers come from
// (source), which entries count (filters), what is computed (measure) and over which days
// (range). Each appends its problems at paths under the one it is given (never empty) and never
// stops at the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tools/dashboard/check/primitives.h"

namespace tw::tools {

inline constexpr size_t kMostSourceCollections = 24;
inline constexpr size_t kMostFilters = 16;
inline constexpr size_t kMostExpressionChars = 200;

// The source's mode, or nothing when the value is not an object or its mode fails (its keys are
// then not examined).
std::optional<std::string> check_source(DashboardProblems& problems, const json::Value& source, std::string_view path);
void check_filters(DashboardProblems& problems, const json::Value& filters, std::string_view path);
void check_measure(DashboardProblems& problems, const json::Value& measure, std::string_view path);
void check_range(DashboardProblems& problems, const json::Value& range, std::string_view path);

}  // namespace tw::tools
