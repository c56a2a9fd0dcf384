// The undo tool: takes one change group back as a new change group of its own, so an undo can
// itself be undone.
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value undo_input_schema();
ToolAnswer undo_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
