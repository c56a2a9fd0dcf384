// The dashboard tools an AI uses to write Dashboards safely: describe_dashboard_blocks (the
// format, explained from the block schema, with examples), validate_dashboard (the full check of
// a text, one chart block or an entry's stored Dashboard, without writing), the input schema of
// resolve_block, and the check that every Dashboard write through the tools passes before
// anything is stored. All of them use the same checks, so what validate_dashboard accepts a write
// accepts.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value describe_dashboard_blocks_input_schema();
json::Value validate_dashboard_input_schema();
json::Value resolve_block_input_schema();

ToolAnswer describe_dashboard_blocks_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer validate_dashboard_tool(ToolContext& ctx, const ToolArgs& args);

// The text of describe_dashboard_blocks' answer, made from the block schema.
std::string describe_text();
// One help line per item of the schema's top-level list `list_name` ("  - item", then ": " and
// the text docs holds under [list_name][item], when it has one), joined with "\n".
std::string schema_list_lines(const json::Value& docs, std::string_view list_name);

// The entry's Dashboard property (the first grid property of its collection, in catalogue order)
// and its text (empty when never set).
struct EntryDashboard {
  core::PropertyRow property;
  std::string text;
};
Result<EntryDashboard> read_entry_dashboard(ToolContext& ctx, const core::EntryView& entry);

// The entry ENTRY_TEXT names (narrowed by the optional "collection" argument) with its Dashboard.
struct NamedDashboard {
  core::EntryView entry;
  EntryDashboard dashboard;
};
Result<NamedDashboard> read_named_dashboard(ToolContext& ctx, const ToolArgs& args, std::string_view entry_text);

// Nothing when the write may go on (any property that is not a grid, or a text that passes);
// otherwise the invalid error that refuses it, before any command is built.
Result<void> check_dashboard_value(const core::PropertyRow& property, std::string_view text);

}  // namespace tw::tools
