/*
 * Carries a write tool from its arguments to its answer. A tool first resolves the entry and,
 * where needed, a property of that entry's collection, then builds its commands and hands them to
 * one of the two commit functions. Both pass on a refusal from the engine and otherwise start the
 * answer from the outcome; one of them also adds the entry as it reads after the change.
 */
#include "core/tools/write/frame.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/entry_tools.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

Result<core::EntryView> resolve_entry_args(ToolContext& ctx, const ToolArgs& args) { return resolve_entry_arg(ctx, args); }

// The property is looked up in the entry's own collection, so the entry must be resolved first.
// The row is returned as a copy.
Result<core::PropertyRow> resolve_entry_property_arg(ToolContext& ctx, const core::EntryView& entry, const ToolArgs& args) {
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto text = require_string_arg(args, "property");
  if (!text) return fail(std::move(text.error()));
  auto found = resolve_property(**cat, entry.ref.collection_id, *text);
  if (!found) return fail(std::move(found.error()));
  return **found;
}

// Despite its name it applies nothing: the outcome passed in must come from a batch that is
// already written.
json::Value apply_and_read_back(ToolContext& ctx, std::string_view entry_id, const core::ApplyOutcome& outcome) {
  json::Value answer = write_answer_header(outcome);
  auto read = core::host_query(ctx.engine(), ctx.caller,
                               core::EntryQuery{std::string(entry_id), core::ReadDetail::Concise});
  // Null both when the read failed and when the answer is of another kind, so one test covers the
  // two.
  const core::EntryAnswer* entry = read ? std::get_if<core::EntryAnswer>(&*read) : nullptr;
  // The write is made whatever the read-back meets, so a failed read shows the bare id.
  answer.set("entry", entry != nullptr ? entry_json(entry->entry, false) : json::Value(json::Object{{"id", std::string(entry_id)}}));
  return answer;
}

ToolAnswer commit_with_header(ToolContext& ctx, std::vector<core::Command> commands) {
  auto applied = commit_commands(ctx, std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  return write_answer_header(*applied);
}

ToolAnswer commit_and_read_back(ToolContext& ctx, std::vector<core::Command> commands, std::string_view entry_id) {
  auto applied = commit_commands(ctx, std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  return apply_and_read_back(ctx, entry_id, *applied);
}

}  // namespace tw::tools
