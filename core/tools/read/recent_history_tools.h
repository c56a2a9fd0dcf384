// The two read tools over the change log, newest first: recent (the entries changed most
// recently, each once per page, with when and by whom) and history (the log lines themselves,
// with the group id that undo takes). Both page with a cursor that is the decimal text of a log
// sequence number: the next page holds the lines older than it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

// The "cursor" argument as a signed 64-bit sequence number (an optional sign, then digits), or
// none when absent; anything else is refused.
Result<std::optional<int64_t>> read_log_cursor(const ToolArgs& args);

ToolAnswer recent_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer history_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
