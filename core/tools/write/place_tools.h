// The tools that change where an entry stands rather than what it holds: move_entry (under
// another entry or to the top level), delete_entry (to the Trash), restore_item (anything back
// from the Trash) and duplicate_entry (a copy beside it). Each sends one command; the engine
// carries the sub-entries, refuses loops and makes the copy's title.
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value move_entry_input_schema();
json::Value delete_entry_input_schema();
json::Value restore_item_input_schema();
json::Value duplicate_entry_input_schema();

ToolAnswer move_entry_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer delete_entry_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer restore_item_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer duplicate_entry_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
