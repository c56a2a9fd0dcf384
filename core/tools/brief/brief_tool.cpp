/*
 * Answers a call for the brief by reading its one argument, composing the parts and writing them
 * as JSON, and hands back the error of whichever step fails.
 */
#include "core/tools/brief/brief_tool.h"

#include "core/tools/brief/brief.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {

json::Value brief_input_schema() {
  return object_schema({{"incognito", bool_schema("An incognito chat: only how Tarnwick works and what you may do.")}},
                       {});
}

ToolAnswer brief_tool(ToolContext& ctx, const ToolArgs& args) {
  auto incognito = get_bool_arg(args, "incognito");
  if (!incognito) return fail(std::move(incognito.error()));
  // An argument left out arrives as an empty optional and counts as false.
  auto parts = compose_brief(ctx, BriefOptions{.ai = std::nullopt, .folder = false, .incognito = incognito->value_or(false)});
  if (!parts) return fail(std::move(parts.error()));
  return brief_json(*parts);
}

}  // namespace tw::tools
