/*
 * Builds the per-call context and sends writes through it, so that each carries the caller and the
 * tool.
 */
#include "core/tools/lib/tool_context.h"

#include <algorithm>

#include "core/tarnwick-core/commands/command.h"

namespace tw::tools {

ToolContext make_tool_context(ToolHost& host, const core::Actor& caller, std::string_view tool) {
  ToolContext ctx;
  ctx.caller = caller;
  // A reason must exist before its tool can be set; one already passed keeps its other fields.
  if (!ctx.caller.reason) ctx.caller.reason.emplace();
  ctx.caller.reason->tool = std::string(tool);
  ctx.host = &host;
  return ctx;
}

void note_collection_used(ToolContext& ctx, std::string_view collection_id) {
  // A linear search keeps the order of first use, which a sorted set would lose.
  if (std::ranges::find(ctx.collections_used, collection_id) == ctx.collections_used.end()) {
    ctx.collections_used.emplace_back(collection_id);
  }
}

Result<core::ApplyOutcome> commit_commands(ToolContext& ctx, std::vector<core::Command> commands) {
  auto outcome = core::apply_commands(ctx.engine(), ctx.caller, std::nullopt, std::move(commands));
  drop_catalogue(ctx);
  return outcome;
}

void drop_catalogue(ToolContext& ctx) { ctx.catalogue.reset(); }

}  // namespace tw::tools
