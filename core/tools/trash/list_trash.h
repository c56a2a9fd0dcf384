// list_trash: what is in the Trash, newest first, for an AI: each item with its kind, id, name,
// when and by whom it was deleted, the days left before it goes for good, and what went with it.
// It only reads; restoring is restore_item's, deleting for good the person's.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/read/trash_listing.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

json::Value list_trash_schema();
ToolAnswer list_trash_tool(ToolContext& ctx, const ToolArgs& args);

// The kind as answers show it: "globalCollection" as "global_collection", the rest unchanged.
std::string_view shown_trash_kind(std::string_view kind);
// All items without a kind; else those whose shown kind equals it exactly, in order.
std::vector<const core::TrashItem*> trash_items_of_kind(std::span<const core::TrashItem> items,
                                                        const std::optional<std::string>& kind);
// "You", "AI · Ada", "twk", "MCP", "Your folder", "Import", "Automation · Nightly", ...
std::string deleted_by_text(const core::DeletedBy& by);
// Whole days of 86,400,000 ms until `purge_at`, rounded up; 0 once it is not after `now`.
int64_t trash_days_left(int64_t purge_at, int64_t now);

}  // namespace tw::tools
