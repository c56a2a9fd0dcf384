// The context tool: an entry's whole neighbourhood in one call within a token budget (the entry,
// its parent and children, links both ways and neighbours by date). The engine assembles it and
// keeps it within the budget; the tool resolves the entry and writes the answer.
#pragma once

#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

ToolAnswer context_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
