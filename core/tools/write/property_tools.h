// The tools that add and change a collection's properties: add_property, rename_property,
// set_property_config, delete_property and reorder_properties, with the check that turns one
// property definition (the small object an AI writes for a new property) into the commands that
// make it, which create_collection shares.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// A createTag per option not found among the tags, then the createProperty (always last).
// `names_taken` are the names the collection has (or that the same call defines); a name equal
// to one of them in ASCII case is refused as alreadyExists.
Result<std::vector<core::Command>> property_definition_commands(ToolContext& ctx, std::string_view collection_id,
                                                                const json::Value& definition,
                                                                std::span<const std::string> names_taken);

// The property named by the arguments "property" and, when given, "collection"; without a
// collection a name only one collection has.
Result<core::PropertyRow> find_property_arg(ToolContext& ctx, const ToolArgs& args);

// [{"id", "name"}] of the properties, in the order given.
json::Value property_order_items(std::span<const core::PropertyRow> properties);

json::Value add_property_schema();
ToolAnswer add_property_tool(ToolContext& ctx, const ToolArgs& args);
json::Value rename_property_schema();
ToolAnswer rename_property_tool(ToolContext& ctx, const ToolArgs& args);
json::Value set_property_config_schema();
ToolAnswer set_property_config_tool(ToolContext& ctx, const ToolArgs& args);
json::Value delete_property_schema();
ToolAnswer delete_property_tool(ToolContext& ctx, const ToolArgs& args);
json::Value reorder_properties_schema();
ToolAnswer reorder_properties_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
