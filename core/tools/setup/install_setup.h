// install_setup: adds a checked setup pack to the person's data as one change with one undo
// group. Before the single write it only reads: the pack's checks, one read of the account, the
// same-name question (asked instead of writing when a collection of the same name exists and
// the caller chose neither "merge" nor "new"), the planner, and the read-back of every planned
// command. Nothing is written before the one batch and nothing after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/value.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value install_setup_schema();
ToolAnswer install_setup_tool(ToolContext& ctx, const ToolArgs& args);

// The same with the time zone name and the time (UTC milliseconds) given, for tests.
ToolAnswer install_setup_at(ToolContext& ctx, const ToolArgs& args, std::string_view time_zone, int64_t now);

}  // namespace tw::tools
