#include "core/tools/write/undo_tool.h"

#include <fmt/format.h>

#include <utility>

#include "core/json/message_text.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/app_links.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {

json::Value undo_input_schema() { return object_schema({{"group", string_schema("The group id to undo.")}}, {"group"}); }

ToolAnswer undo_tool(ToolContext& ctx, const ToolArgs& args) {
  auto text = require_string_arg(args, "group");
  if (!text) return fail(std::move(text.error()));
  // Groups are stored as lower-case hyphenated text and matched exactly, so every accepted form
  // is brought to that one before the engine looks for it.
  auto group = any_uuid_form(*text);
  if (!group) {
    return fail(invalid_error(fmt::format("\"{}\" is not a group id.", json::shown_in_message(*text)),
                              "Pass the group from a write tool's answer or from history."));
  }
  auto undone = core::undo_write(ctx.engine(), ctx.caller, *group);
  drop_catalogue(ctx);
  if (!undone) return fail(std::move(undone.error()));
  json::Value answer = write_answer_header(*undone);
  answer.set("undid", *group);
  return answer;
}

}  // namespace tw::tools
