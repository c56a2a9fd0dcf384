// get_setting and set_setting: an AI reads and changes the person's settings documents (the
// theme, hubs, the sidebar, the brief's notes, ...) by key. Both keep away from the documents
// only the person may change, and set_setting sends automations to their own tools. Which rows
// an AI may see, and which documents a write may hold, stay the engine's decisions.
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value get_setting_schema();
// {"json", "key"} for a key; {"keys"} without one.
ToolAnswer get_setting_tool(ToolContext& ctx, const ToolArgs& args);

json::Value set_setting_schema();
// One setSetting (json) or patchSetting (set) command; the write answer with "key".
ToolAnswer set_setting_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
