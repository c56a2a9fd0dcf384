/*
 * Moves a list of entries into one plain collection with a single command, then reports how many
 * were moved and how many values were left behind. The tool checks its arguments, resolves the
 * target, turns the optional property map from names into ids and only then commits, so a refusal
 * on the way writes nothing. Keys of the map are looked up in the collections the entries come
 * from, its values in the target.
 */
#include "core/tools/write/move_entries_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/json/message_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// Source property id -> target property id, from the map's members in key order.
Result<std::map<std::string, std::string, std::less<>>> property_map_ids(ToolContext& ctx,
                                                                         const std::vector<std::string>& entries,
                                                                         std::string_view target,
                                                                         const json::Object& map) {
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  // The collections the entries stand in, without repeats and in the order first met: entries from
  // Log, Runs and Log give Log, Runs. The order matters, because keys are looked up in it.
  std::vector<std::string> sources;
  for (const std::string& text : entries) {
    auto entry = resolve_entry(ctx, text);
    if (!entry) return fail(std::move(entry.error()));
    if (std::find(sources.begin(), sources.end(), entry->ref.collection_id) == sources.end()) {
      sources.push_back(entry->ref.collection_id);
    }
  }
  // The entry reads may have dropped the context's catalogue; the one loaded above still holds.
  const ToolCatalogue& names = **cat;
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [key, value] : map) {
    if (!value.is_string()) return fail(property_map_value_error(key));
    // The first collection's error is kept for the report, so a key found nowhere is explained by
    // the collection of the first entry.
    std::optional<Result<const core::PropertyRow*>> first_error;
    const core::PropertyRow* source = nullptr;
    for (const std::string& c : sources) {
      auto p = resolve_property(names, c, key);
      if (p) {
        source = *p;
        // The first match wins: a key stands for one source property, even when several source
        // collections have one of that name.
        break;
      }
      if (!first_error) first_error = std::move(p);
    }
    if (source == nullptr) {
      if (first_error) return fail(std::move(first_error->error()));
      // Reached only when there are no source collections, so that no lookup has left an error to
      // report.
      return fail(resolve_property(names, "", key).error());
    }
    auto target_property = resolve_property(names, target, value.as_string());
    if (!target_property) return fail(std::move(target_property.error()));
    // A property's name and its id can both be keys. They end as one member here, and the one read
    // later wins.
    out.insert_or_assign(source->id, (*target_property)->id);
  }
  return out;
}

}  // namespace

EngineError property_map_value_error(std::string_view key) {
  return invalid_error(fmt::format("property_map[{}] must be a property name or id.", json::shown_in_message(key)),
                       "Map names to names: {\"Km\": \"Distance\"}.");
}

json::Value move_entries_to_collection_schema() {
  return object_schema(
      {{"entries", json::Object{{"type", "array"},
                                {"items", json::Object{{"type", "string"}}},
                                {"minItems", 1},
                                {"description", "Ids of the entries to move."}}},
       {"collection", string_schema("The target collection (name or id).")},
       {"property_map", json::Object{{"type", "object"},
                                     {"description",
                                      "Optional: {source property name or id: target property name or id} for "
                                      "properties whose names differ."}}}},
      {"entries", "collection"});
}

ToolAnswer move_entries_to_collection_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entries = get_string_list_arg(args, "entries");
  if (!entries) return fail(std::move(entries.error()));
  // The first half catches a missing argument, the second a list with nothing in it.
  if (!*entries || (*entries)->empty()) {
    return fail(invalid_error("No entries to move.", "Pass entries: a list of entry ids from query_entries."));
  }
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  // Resolved before the map is read, so a target that cannot take entries is reported first even
  // when the map is wrong too.
  auto target = resolve_plain_collection(ctx, *collection_text);
  if (!target) return fail(std::move(target.error()));

  core::MoveToCollection move;
  // A map that is missing or no object leaves move.property_map empty.
  if (const json::Value* map = json_map_get(args.args, "property_map"); map != nullptr && map->is_object()) {
    auto ids = property_map_ids(ctx, **entries, target->id, map->as_object());
    if (!ids) return fail(std::move(ids.error()));
    move.property_map = std::move(*ids);
  }
  // An id given twice is one entry moved: counting every mention would tell the person more
  // entries moved than did.
  std::unordered_set<std::string_view> distinct((*entries)->begin(), (*entries)->end());
  // The set holds views into the strings of the list, so its size is taken before the list is
  // moved into the command. Ids A, B, A, A give 2, while the command still gets all four.
  const uint64_t moved = distinct.size();
  move.ids = std::move(**entries);
  move.collection_id = target->id;

  auto outcome = commit_commands(ctx, {core::Command(std::move(move))});
  if (!outcome) return fail(std::move(outcome.error()));
  uint64_t left_behind = 0;
  // Adds one for each problem with this code; problems of other kinds do not count as values left
  // behind.
  for (const auto& p : outcome->problems) left_behind += p.code == "valueLeftBehind" ? 1 : 0;
  json::Value out = write_answer_header(*outcome);
  out.set("collection", target->name);
  out.set("collection_id", target->id);
  out.set("moved_count", moved);
  out.set("values_left_behind", left_behind);
  return out;
}

}  // namespace tw::tools
