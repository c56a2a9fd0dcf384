// The resolve_block tool: the numbers of one dashboard block for a period. It takes a tile of a
// dashboard entry (by index or chart id) or a raw chart block, settles the period (step, custom
// day count, anchor), today and the zone, and wraps the block's answer with "period", "block"
// and "today". It only reads.
#pragma once

#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

ToolAnswer resolve_block_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
