// The three tools through which an AI keeps durable facts about the person: list_memory (reads),
// save_memory (makes or rewrites a fact, making the Memory collection on first use) and
// forget_memory (moves a fact to the Trash). Each first passes the memory switch; a write is
// one change group, so undo takes a save or a forget back whole.
#pragma once

#include <optional>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// What save_memory keeps of a proposal: kind, and when given targetId, before, after and factIds.
Result<json::Value> parse_memory_proposal(const json::Value& value);

json::Value list_memory_schema();
json::Value save_memory_schema();
json::Value forget_memory_schema();

ToolAnswer list_memory_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer save_memory_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer forget_memory_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
