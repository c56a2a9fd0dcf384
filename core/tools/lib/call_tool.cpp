/*
 * Takes a call from its name to an answer, stopping at the first step that fails and returning
 * that step's error. The handler therefore runs only for a known, built tool whose arguments
 * passed the schema check. Callers that already hold a definition enter at run_tool and skip the
 * name lookup.
 */
#include "core/tools/lib/call_tool.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/tools/approval/approval_wait.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/skills/skills_hook.h"

namespace tw::tools {
namespace {

// Only the tools this version has: a name offered as a fix must be one that can be called.
std::vector<std::string_view> callable_tool_names() {
  std::vector<std::string_view> names;
  for (const ToolDef* t : listed_tools()) names.push_back(t->name);
  return names;
}

// The near names are sought with the name as given, while the message shows its shortened form, so
// a huge name can't flood the answer.
EngineError unknown_tool_error(std::string_view name) {
  std::vector<std::string_view> names = callable_tool_names();
  std::string all;
  for (std::string_view n : names) {
    if (!all.empty()) all += ", ";
    all += n;
  }
  return tool_error(
      ErrorCode::NotFound,
      fmt::format("No tool named \"{}\".{}", json::shown_in_message(name), did_you_mean(near_names(name, names))),
      fmt::format("Use one of: {}.", all));
}

}  // namespace

ToolAnswer call_tool(std::string_view name, ToolHost& host, const core::Actor& caller, const json::Value& arguments) {
  const ToolDef* tool = find_tool(name);
  if (tool == nullptr) return fail(unknown_tool_error(name));
  return run_tool(*tool, host, caller, arguments);
}

ToolAnswer run_tool(const ToolDef& tool, ToolHost& host, const core::Actor& caller, const json::Value& arguments) {
  // A tool that is not built yet must never look as if it did its work.
  if (!tool.built()) {
    return fail(tool_error(ErrorCode::Invalid, fmt::format("The tool {} is not available in this version.", tool.name),
                           "Use another tool; tools/list shows the ones this version has."));
  }
  // This pointer shares ownership of the schema, so it stays alive while the check uses it.
  const std::shared_ptr<const json::Value> schema = checked_input_schema(tool);
  auto args = check_tool_args(tool.name, arguments, *schema);
  if (!args) return fail(std::move(args.error()));
  ToolContext ctx = make_tool_context(host, caller, tool.name);
  // The handler gets the arguments the check returned, not the caller's own.
  ToolAnswer answer = tool.handler(ctx, *args);
  if (answer) after_tool_call(ctx, tool, *answer);
  return answer;
}

ToolAnswer call_tool_with_approval(std::string_view name, ToolHost& host, const core::Actor& caller,
                                   const json::Value& arguments, const ApprovalWaitHooks* hooks) {
  // The conditional makes a temporary, a copy of the given hooks or a default one, which lives
  // until the wait returns.
  return wait_for_approval(name, host, caller, arguments, approval_wait_secs(), hooks ? *hooks : ApprovalWaitHooks{});
}

void after_tool_call(ToolContext& ctx, const ToolDef& tool, json::Value& answer) { run_skills_hook(ctx, tool, answer); }

}  // namespace tw::tools
