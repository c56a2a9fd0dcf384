// The make_setup tool: turns chosen collections, Skills entries and automations into a setup pack
// (pack_document.h) with a file name to save it under, the collections it added and why, and the
// automations it left out. It reads the account once and writes nothing.
#pragma once

#include <span>
#include <string>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/setup/pack_builder.h"

namespace tw::tools {

json::Value make_setup_input_schema();
ToolAnswer make_setup_tool(ToolContext& ctx, const ToolArgs& args);

// "Projects was added too: what you picked links to it." and the like; none without additions.
std::optional<std::string> describe_added(std::span<const PackAddition> added);

}  // namespace tw::tools
