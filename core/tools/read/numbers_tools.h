// The number tools of the read group: aggregate (one exact number, optionally grouped), trend
// (one number per day, week, month or year) and compare (the same number over two periods with
// the change). The engine computes every number; only the average per period is put together
// here, from the engine's per-period totals.
#pragma once

#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

ToolAnswer aggregate_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer trend_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer compare_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
