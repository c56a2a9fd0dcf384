// One chart block turned into its numbers for a period: checked first, then its window from its
// range, its stat cells, its total beside the window before, its buckets, their transform, and
// the series, slices, goal and overlays. Every number is asked of the engine; nothing partial is
// ever answered.
#pragma once

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/dashboard/resolve/block_source.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// A moving average reads at most this many buckets before the window.
inline constexpr uint32_t kMostMovingAveragePeriods = 90;

Result<json::Value> resolve_chart_block(ToolContext& ctx, const json::Value& block, const BlockPeriod& period);

}  // namespace tw::tools
