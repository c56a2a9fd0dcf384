// One tool of the catalogue and the operations on the list of all 61. The list is built once per
// process, at first use, and is read-only afterwards, so any thread may read it.
//
// A tool's permission group and app label are not fields: they come from the permission table
// (core/schema/permissions/tool_catalogue.h) by the tool's name, so the two tables cannot
// disagree. Every name of the catalogue is in the list, built or not: a tool whose handler is
// not built yet is left out of listings and answers a call with an explicit error.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// Builds the input schema afresh on every use (a JSON Schema object with "properties",
// "required", the types and descriptions).
using SchemaBuilder = json::Value (*)();
using ToolHandler = ToolAnswer (*)(ToolContext& ctx, const ToolArgs& args);

struct ToolDef {
  std::string name;
  std::string description;
  SchemaBuilder schema = nullptr;  // null: the tool is not built yet
  ToolHandler handler = nullptr;   // null: the tool is not built yet
  bool read_only = false;

  bool built() const { return handler != nullptr && schema != nullptr; }
};

// The 61 tools in list order, built or not.
std::span<const ToolDef> all_tools();
// The built tools, in list order: what listings (tools/list, `twk tool`) show.
std::vector<const ToolDef*> listed_tools();
// The tool whose name equals `name` byte for byte, or none.
const ToolDef* find_tool(std::string_view name);

// The schema builder's value; an empty object schema for a tool not built yet.
json::Value tool_input_schema(const ToolDef& tool);
// The same value, built once per process for a tool of the list and shared; built afresh for a
// tool made outside the list. The caller's reference keeps it alive.
std::shared_ptr<const json::Value> checked_input_schema(const ToolDef& tool);
// The app label from the permission table; the tool's name when the table lacks it.
std::string_view tool_label(const ToolDef& tool);
// The permission group from the permission table; "read" when the table lacks it.
std::string_view tool_group(const ToolDef& tool);
bool tool_is_destructive(const ToolDef& tool);
// {description, destructive, group, inputSchema, label, name, readOnly}.
json::Value tool_catalogue_entry(const ToolDef& tool);
// The ten permission groups, in order, each {"default", "id", "label"}.
json::Value tool_groups();

}  // namespace tw::tools
