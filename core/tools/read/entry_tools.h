// The read tools over entries: read (one entry whole, with its links), get_entry_body (its
// documents as markdown), query_entries (one collection listed or searched by keywords, paged),
// search_entries (conditions by property name over several collections, merged newest first),
// get_backlinks (what links to an entry) and tree (sub-entries by Parent).
#pragma once

#include "core/schema/error.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

ToolAnswer read_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer get_entry_body_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer query_entries_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer search_entries_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer get_backlinks_tool(ToolContext& ctx, const ToolArgs& args);
ToolAnswer tree_tool(ToolContext& ctx, const ToolArgs& args);

// The entry of the `entry` argument, narrowed by the optional `collection` argument, read in
// detail. `collection` is read first, so its wrong type is reported before a missing entry.
Result<core::EntryView> resolve_entry_arg(ToolContext& ctx, const ToolArgs& args);

// The entries of an entries query's answer; an answer of another kind is the internal error that
// names it, never an empty list.
Result<core::EntriesAnswer*> entries_answer(core::QueryAnswer& answer);

// The most hits one words search gives; keyword pages cannot reach past it.
inline constexpr uint32_t kWordsSearchMaxHits = 200;

}  // namespace tw::tools
