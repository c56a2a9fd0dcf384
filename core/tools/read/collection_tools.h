// The read tools over the catalogue: list_collections (every collection and global collection
// the caller may see, paged), describe_collection (one collection's whole shape),
// list_properties (properties with their collection, paged) and get_collection_views (the saved
// views as stored, with one view's footer totals on request). They read the call's catalogue and
// ask the engine only for what the catalogue lacks: where a collection lives, tag counts, totals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

ToolAnswer list_collections_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer describe_collection_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer list_properties_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer get_collection_views_tool(ToolContext& ctx, const ToolArgs& args);

// Where the collection's data lives: "cloud", "e2e" or "device", in a read transaction of its
// own. It checks no caller: the place of a collection the caller already sees tells nothing more.
Result<std::optional<std::string>> collection_place(ToolHost& host, std::string_view collection_id);

}  // namespace tw::tools
