/*
 * Answers one call about an entry's surroundings by resolving the entry, passing the optional
 * depth and token budget on to the engine, and writing its typed answer as one JSON object. Each
 * step yields a Result and the first failure is returned at once, so the context query runs only
 * after the arguments were read.
 */
#include "core/tools/read/context_tool.h"

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/read/entry_tools.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/resolvers.h"

namespace tw::tools {
namespace {

json::Array ref_list(const std::vector<core::EntryRef>& refs) {
  json::Array out;
  out.reserve(refs.size());
  for (const core::EntryRef& r : refs) out.push_back(entry_ref_json(r));
  return out;
}

json::Array link_list(const std::vector<core::Link>& links) {
  json::Array out;
  out.reserve(links.size());
  for (const core::Link& l : links) out.push_back(link_json(l));
  return out;
}

}  // namespace

ToolAnswer context_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_arg(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  // An absent depth or max_tokens is not an error: it stays an empty optional and reaches the
  // engine that way.
  auto depth = get_whole_number_arg(args, "depth");
  if (!depth) return fail(std::move(depth.error()));
  auto max_tokens = get_whole_number_arg(args, "max_tokens");
  if (!max_tokens) return fail(std::move(max_tokens.error()));

  // The bounds of the schema tell the caller; the engine applies its own defaults and limits.
  auto answer = core::host_query(ctx.engine(), ctx.caller,
                                 core::ContextQuery{.id = entry->ref.id, .depth = *depth, .max_tokens = *max_tokens});
  if (!answer) return fail(std::move(answer.error()));
  const auto* c = std::get_if<core::ContextAnswer>(&*answer);
  // An answer of another kind becomes an error naming the context query, so the object below is
  // built only from a real ContextAnswer.
  if (c == nullptr) return fail(unexpected_answer_error("context", *answer));
  return json::Value(json::Object{
      {"backlinks", link_list(c->backlinks)},
      {"children", ref_list(c->children)},
      {"entry", entry_json(c->entry, true)},
      {"held_back", json::Value(static_cast<uint64_t>(c->held_back))},
      {"links", link_list(c->links)},
      {"nearby", ref_list(c->nearby)},
      {"parent", c->parent ? entry_ref_json(*c->parent) : json::Value(nullptr)},
      {"tokens", json::Value(static_cast<uint64_t>(c->tokens))},
      {"truncated", c->truncated},
  });
}

}  // namespace tw::tools
