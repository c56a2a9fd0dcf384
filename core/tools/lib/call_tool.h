// The road of one tool call: find the tool by exact name, check the arguments against its
// schema, make the context, run the handler, then let the after-call step extend a success.
// Whether the caller may do what the tool does is the engine's decision behind the host
// operations; nothing here looks at the caller's mode, the read-only flag or the group.
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_def.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

struct ApprovalWaitHooks;

// Runs the tool named exactly `name`; an unknown name is notFound with near names and the list
// of all tool names as the fix.
ToolAnswer call_tool(std::string_view name, ToolHost& host, const core::Actor& caller, const json::Value& arguments);

// The same for a tool already found. A tool not built yet fails with an explicit error.
ToolAnswer run_tool(const ToolDef& tool, ToolHost& host, const core::Actor& caller, const json::Value& arguments);

// The one entry of the front ends: call_tool, waiting for the person's OK when the engine asks
// for it and the caller is twk or an MCP client (approval/approval_wait.h). `hooks` replaces the
// clock, the sleep and the standard error line (tests); null uses the real ones.
ToolAnswer call_tool_with_approval(std::string_view name, ToolHost& host, const core::Actor& caller,
                                   const json::Value& arguments, const ApprovalWaitHooks* hooks = nullptr);

// Runs after a successful handler and may extend its answer; it never turns a success into a
// failure. The agent context's additions plug in here.
void after_tool_call(ToolContext& ctx, const ToolDef& tool, json::Value& answer);

}  // namespace tw::tools
