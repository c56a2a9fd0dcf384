/*
 * Lists what lies in the Trash as one JSON answer and writes nothing. The arguments are read
 * first, then a single query made as the caller fetches the rows, and the kind filter, the page
 * and the counts are worked out from that list in memory. Collection names come from a second
 * read, and agents from a third only when a chat is present. A failed read ends the call with its
 * error, so no partial list is returned.
 */
#include "core/tools/trash/list_trash.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tools/agents/agent_refs.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lib/shared_ops.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// The schema and the clamp in list_trash_tool share these two, so the advertised limits match the
// applied ones.
constexpr uint32_t kDefaultLimit = 50;
constexpr uint32_t kMaxLimit = 500;
// The whole Trash is read at once: paging, filtering and the went-with counts are done here.
constexpr uint32_t kTrashRows = 100000;
constexpr int64_t kDayMs = 86400000;
constexpr std::string_view kNote =
    "Items are deleted for good 30 days after they were deleted. Deleting for good is done by the person, in the app's "
    "Trash.";

// A name that is blank after trimming yields the word alone: "AI" with " Bob " gives "AI · Bob",
// with "  " just "AI".
std::string with_name(std::string_view word, const std::string& name) {
  std::string_view trimmed = schema::trim_unicode_space(name);
  if (trimmed.empty()) return std::string(word);
  return fmt::format("{} · {}", word, name);
}

}  // namespace

json::Value list_trash_schema() {
  return object_schema(
      {{"kind", enum_schema({"entry", "collection", "property", "tag", "global_collection", "chat", "attachment"},
                            "Only this kind of item.")},
       {"tz", string_schema("IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the "
                            "device's zone.")},
       {"limit", limit_schema(kDefaultLimit, kMaxLimit)}},
      {});
}

// Translates the engine's spelling to the one the schema offers; other kinds pass through as a
// view into the argument, which must outlive the result.
std::string_view shown_trash_kind(std::string_view kind) {
  return kind == "globalCollection" ? std::string_view("global_collection") : kind;
}

// Keeps the order of the items. The pointers refer into the caller's storage, so that must outlive
// them. The filter is compared with the shown spelling, not the engine's.
std::vector<const core::TrashItem*> trash_items_of_kind(std::span<const core::TrashItem> items,
                                                        const std::optional<std::string>& kind) {
  std::vector<const core::TrashItem*> out;
  for (const core::TrashItem& item : items) {
    if (!kind || shown_trash_kind(item.kind) == *kind) out.push_back(&item);
  }
  return out;
}

std::string deleted_by_text(const core::DeletedBy& by) {
  using schema::ActorKind;
  switch (by.kind) {
    case ActorKind::User: return "You";
    case ActorKind::Ai: return with_name("AI", by.name);
    case ActorKind::Twk: return "twk";
    case ActorKind::Mcp: return with_name("MCP", by.name);
    case ActorKind::Folder: return "Your folder";
    case ActorKind::Import: return "Import";
    case ActorKind::Automation: return with_name("Automation", by.name);
  }
  // Reached only by a kind that has no case above.
  return std::string(core::actor_kind_name(by.kind));
}

// Zero means the purge time has come. One millisecond ahead gives 1, exactly 86400000 gives 1, and
// 86400001 gives 2.
int64_t trash_days_left(int64_t purge_at, int64_t now) {
  if (purge_at <= now) return 0;
  // The difference of two times in range cannot overflow; the rounding is upward.
  int64_t left = purge_at - now;
  return left / kDayMs + (left % kDayMs != 0 ? 1 : 0);
}

ToolAnswer list_trash_tool(ToolContext& ctx, const ToolArgs& args) {
  auto tz = get_string_arg(args, "tz");
  if (!tz) return fail(std::move(tz.error()));
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return fail(std::move(limit.error()));
  auto kind = get_string_arg(args, "kind");
  if (!kind) return fail(std::move(kind.error()));

  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{core::TrashQuery{kTrashRows}});
  if (!answer) return fail(std::move(answer.error()));
  // Points into the answer, as do the row pointers taken later, so the answer must stay in place
  // until the result is built.
  const auto* trash = std::get_if<core::TrashAnswer>(&*answer);
  if (trash == nullptr) {
    return fail(tool_error(ErrorCode::Internal, "The Trash query answered something else.", std::string(kBugFix)));
  }
  // Read once, so that all rows count their days from the same moment.
  const int64_t now = platform::wall_clock_ms();
  // A missing limit gives 50, 0 becomes 1 and 900 becomes 500.
  const uint32_t page = std::clamp<uint32_t>(limit->value_or(kDefaultLimit), 1, kMaxLimit);

  // The names of collections out of the Trash, as the caller may see them: no property, tag or
  // entry count is needed.
  auto shown = core::host_collection_names(ctx.engine(), ctx.caller);
  if (!shown) return fail(std::move(shown.error()));
  // An empty result means the id was not found; the row then carries no "collection" field.
  auto collection_name = [&](const std::string& id) -> std::string {
    for (const auto& c : shown->collections) {
      if (c.id == id) return c.name;
    }
    for (const auto& g : shown->global_collections) {
      if (g.id == id) return g.name;
    }
    return {};
  };

  std::vector<AgentRef> agents;
  // Only chat rows use agents, so the load is skipped when the Trash holds none.
  if (std::ranges::any_of(trash->items, [](const core::TrashItem& i) { return i.kind == "chat"; })) {
    auto loaded = load_agent_refs(ctx, shown->collections);
    if (!loaded) return fail(std::move(loaded.error()));
    agents = std::move(*loaded);
  }

  std::vector<const core::TrashItem*> rows = trash_items_of_kind(trash->items, *kind);
  json::Array items;
  for (size_t i = 0; i < rows.size() && i < page; ++i) {
    const core::TrashItem& row = *rows[i];
    const std::string_view kind_shown = shown_trash_kind(row.kind);
    json::Value item = json::Object{
        {"kind", kind_shown},
        {"id", row.id},
        {"name", row.name},
        {"deleted_at", format_ms_in_zone(row.deleted_at, *tz, false)},
        {"deleted_by", row.deleted_by ? json::Value(deleted_by_text(*row.deleted_by)) : json::Value()},
        {"days_left", trash_days_left(row.purge_at, now)},
    };
    // Without a known deleter, "deleted_by" stays as an empty value and this field is left out.
    if (row.deleted_by) item.set("deleted_by_kind", core::actor_kind_name(row.deleted_by->kind));
    if (row.collection_id) {
      std::string name = collection_name(*row.collection_id);
      if (!name.empty()) item.set("collection", std::move(name));
    }
    if (row.kind == "chat") {
      auto agent = name_for_id(std::span<const AgentRef>(agents), row.agent_entry_id);
      item.set("agent", agent ? json::Value(*agent) : json::Value());
    }
    if (row.went_with) item.set("went_with", *row.went_with);
    // Counts over the whole Trash, not the filtered page: with kind "collection", a collection
    // that took three entries along still shows 3.
    auto took = std::ranges::count_if(trash->items, [&](const core::TrashItem& o) { return o.went_with == row.id; });
    if (took > 0) item.set("took_with_it", static_cast<uint64_t>(took));
    if (row.kind != "attachment") item.set("restore", fmt::format("restore_item with kind {} and id {}", kind_shown, row.id));
    items.push_back(std::move(item));
  }
  // The total ignores the kind filter while "more" respects it: with 120 items, 60 of them chats,
  // kind "chat" and limit 50 give a total of 120 and "more" true.
  return json::Value(json::Object{
      {"items", std::move(items)},
      {"total_in_trash", static_cast<uint64_t>(trash->items.size())},
      {"more", rows.size() > page},
      {"note", kNote},
  });
}

}  // namespace tw::tools
