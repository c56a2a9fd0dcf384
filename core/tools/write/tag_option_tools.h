// The tools that work on one tag as an option of tags properties: rename_tag_option gives a tag a
// corrected name everywhere it is used; delete_tag_option moves it to the Trash, so every
// property stops offering it and every entry loses it. Tags are shared by all properties.
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value rename_tag_option_schema();
ToolAnswer rename_tag_option_tool(ToolContext& ctx, const ToolArgs& args);
json::Value delete_tag_option_schema();
ToolAnswer delete_tag_option_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
