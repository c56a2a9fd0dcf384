// The tool `brief`: a fresh copy of the brief for an AI deep in a long conversation, in the
// brief's JSON form (brief.h, brief_json).
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// One optional boolean "incognito"; nothing required, nothing else allowed.
json::Value brief_input_schema();
// The brief with no AI named and no folder part; incognito when asked.
ToolAnswer brief_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
