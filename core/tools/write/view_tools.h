// manage_view and the checks that turn what an AI writes into a saved view: keys to camelCase,
// property names to ids, a top-level calendar block moved to options.calendar, a calendar block
// refused on a view of another kind, and the finished object read as a View without keys the
// document does not know. The tool rebuilds the whole view list and sends it in one settings
// update, so each call is one change group.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/view.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// The patch with camelCase keys, property names as ids and calendar blocks checked.
Result<json::Value> normalize_view_patch(ToolContext& ctx, const json::Value& patch,
                                         const std::vector<std::string>& collection_ids);
// A top-level calendar (absent: nothing happens) put at options.calendar, null removing it; an
// options object left empty is removed.
void move_calendar_into_options(const std::optional<json::Value>& calendar, json::Value& view);
Result<void> check_calendar_kind(bool has_calendar, const json::Value& view);
EngineError view_parse_error(const json::JsonError& error);
// Refuses the first key of `now` that a View does not know and `before` did not carry.
Result<void> check_view_unknown_fields(const core::View& now, const core::View* before);

json::Value manage_view_schema();
ToolAnswer manage_view_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
