// The tools that link: set_relation (which entries a relation property of one entry points at)
// and set_favorite (a star in the sidebar for an entry, collection or global collection). Both
// compare the wanted state with the current one first and, when nothing would change, answer
// "changed": false without writing, so no empty change group ends up in History.
#pragma once

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value set_relation_input_schema();
json::Value set_favorite_input_schema();

ToolAnswer set_relation_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer set_favorite_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
