// The total of a measure over a window (a stat's number, and the number it is compared with),
// and the transforms that reshape a chart's buckets before they are shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/dashboard/resolve/measures.h"
#include "core/tools/lists/number_series.h"

namespace tw::tools {

Result<TotalValue> measure_total(ToolContext& ctx, const BlockSource& source, const MeasureSpec& measure,
                                 const DayWindow& window, const std::optional<std::string>& zone, Day today);

// The window's values reshaped by the transform ("share", "cumulative", "vs_average",
// "delta_prev", "moving_average"), one per window bucket; `lead_in` holds the values of the
// buckets just before the window, oldest first, which only a moving average reads. An unknown
// or absent transform leaves the values as they are. Never fails.
Series apply_transform(const Series& values, const Series& lead_in, const json::Value* transform);

}  // namespace tw::tools
