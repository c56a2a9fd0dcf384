// The tools that add an entry and change what one holds: log_entry (a new entry with its date,
// parent and values), update_entry (only what is passed) and set_entry_body (an entry's
// document from Markdown, replaced or added to). Each is one change group.
#pragma once

#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value log_entry_input_schema();
json::Value update_entry_input_schema();
json::Value set_entry_body_input_schema();

ToolAnswer log_entry_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer update_entry_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer set_entry_body_tool(ToolContext& ctx, const ToolArgs& args);

// Where "date", "date_end" and "tz" meet. None: the date is not to be set. A new date without
// an end drops the old end; "date_end" alone keeps the current start, zone and all-day flag
// (`current`), and without a current entry is not used. "date": null is refused: an entry
// always has a date.
Result<std::optional<core::EntryDate>> entry_date_args(const ToolArgs& args, const std::optional<std::string>& tz,
                                                       const core::EntryView* current);

}  // namespace tw::tools
