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

// What recent makes of a failed read of a changed entry: held back (true) for a privacy refusal
// or a read waiting for approval, skipped (false) for an entry purged since its change; any
// other failure is given back, to end the call rather than report a short list as complete.
Result<bool> recent_read_failure(EngineError error);

ToolAnswer recent_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer history_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
