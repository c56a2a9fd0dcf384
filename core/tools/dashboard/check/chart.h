// The check of one chart block (the JSON object of a twk-chart fence) against the block schema.
// Every finding is appended; the check ends early only after a missing or wrong kind, for a kind
// without data, and after the filters of a block whose source is entry-local.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/tools/dashboard/check/primitives.h"

namespace tw::tools {

inline constexpr size_t kMostSeries = 8;
inline constexpr size_t kMostOverlays = 4;
inline constexpr double kLeastSeriesScale = 2.220446049250313e-16;
inline constexpr double kMostSeriesScale = 1000000;

// Appends the block's problems under `base_path` (empty: paths relative to the block, and a
// block that is no object is reported at "chart").
void check_chart(DashboardProblems& problems, const json::Value& block, std::string_view base_path);

}  // namespace tw::tools
