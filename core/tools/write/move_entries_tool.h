// move_entries_to_collection: many entries into another plain collection in one change group,
// the tool for merging two collections. The engine carries each value to the target property of
// the same name and kind, or as the property map says, and reports the values left behind.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value move_entries_to_collection_schema();
ToolAnswer move_entries_to_collection_tool(ToolContext& ctx, const ToolArgs& args);

// The refusal of a property map member whose value is no text.
EngineError property_map_value_error(std::string_view key);

}  // namespace tw::tools
