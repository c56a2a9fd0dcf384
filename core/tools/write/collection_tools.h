// The tools that make, change and remove collections and global collections: create_collection
// (with its near-duplicate guard and automatic colour), update_collection, delete_collection,
// create_global_collection and delete_global_collection. Each call is one change group.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// The key two collection names share when they are near duplicates: trimmed, lower-cased, white
// space runs made one space, one plural ending ("es" after x or s, else "s") dropped.
std::string collection_name_key(std::string_view name);

// The palette colour fewest collections show (blue, red, ... indigo on a tie); blue with none.
std::string pick_collection_colour(const ToolCatalogue& cat);

json::Value create_collection_schema();
ToolAnswer create_collection_tool(ToolContext& ctx, const ToolArgs& args);
json::Value update_collection_schema();
ToolAnswer update_collection_tool(ToolContext& ctx, const ToolArgs& args);
json::Value delete_collection_schema();
ToolAnswer delete_collection_tool(ToolContext& ctx, const ToolArgs& args);
json::Value create_global_collection_schema();
ToolAnswer create_global_collection_tool(ToolContext& ctx, const ToolArgs& args);
json::Value delete_global_collection_schema();
ToolAnswer delete_global_collection_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
