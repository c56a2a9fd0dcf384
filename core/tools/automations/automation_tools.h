// The automation write tools: set_automation (make or change one), set_automation_enabled and
// delete_automation. Each finds the automation in the host's list, writes one command on its
// setting row "Automations/<name>" as one change group, and answers with the group for undo
// and, for the first two, the automation as the engine now has it. Whether the AI may make and
// switch on automations, and whether the document is sound, are the engine's checks when the
// command is applied; their refusals come back unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// The descriptions AI agents read; set_automation's carries the document help.
const std::string& set_automation_description();
const std::string& set_automation_enabled_description();
const std::string& delete_automation_description();

json::Value set_automation_schema();
json::Value set_automation_enabled_schema();
json::Value delete_automation_schema();

ToolAnswer set_automation_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer set_automation_enabled_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer delete_automation_tool(ToolContext& ctx, const ToolArgs& args);

// The same two writers with the time of the write given (milliseconds since 1970), which they
// store as createdAt and updatedAt.
ToolAnswer set_automation_at(ToolContext& ctx, const ToolArgs& args, int64_t now_ms);
ToolAnswer set_automation_enabled_at(ToolContext& ctx, const ToolArgs& args, int64_t now_ms);

}  // namespace tw::tools
