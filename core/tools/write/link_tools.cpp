/*
 * Sets the targets of a relation property and stars or unstars an entry or collection. Both tools
 * resolve what the arguments name before they build a command, and answer "changed": false without
 * writing when the wanted state already holds. A relation change is a batch of commands on the
 * entry, followed by a read-back. A star is an element in the "favorites" list of the sidebar
 * setting, so changing one means reading that document, editing the list and storing the whole
 * document again.
 */
#include "core/tools/write/link_tools.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/values/value_commands.h"
#include "core/tools/values/value_words.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

constexpr std::string_view kSidebarKey = "sidebar";

// The item as resolved. The id and kind go into the stored list, while the name is used just for
// the answer.
struct FavoriteItem {
  std::string id;
  std::string kind;  // "entry", "collection" or "globalCollection"
  std::string name;
};

// Any kind other than "entry" is resolved as a collection; the word itself is not checked here.
// The collection lookup can return a plain or a global one, and that decides the kind that is
// stored.
Result<FavoriteItem> resolve_favorite_item(ToolContext& ctx, std::string_view kind, std::string_view item) {
  if (kind == "entry") {
    auto entry = resolve_entry(ctx, item);
    if (!entry) return fail(std::move(entry.error()));
    return FavoriteItem{entry->ref.id, "entry", entry->ref.title};
  }
  auto collection = resolve_collection(ctx, item);
  if (!collection) return fail(std::move(collection.error()));
  if (auto* c = std::get_if<core::CollectionRow>(&*collection)) return FavoriteItem{c->id, "collection", c->name};
  const auto& g = std::get<core::GlobalCollectionRow>(*collection);
  return FavoriteItem{g.id, "globalCollection", g.name};
}

// The sidebar document as stored, or {"version": 1} when there is none or it is not an object.
Result<json::Value> sidebar_document(ToolContext& ctx) {
  // A failed read is returned as an error and does not count as an empty sidebar. Otherwise the
  // next write would replace the stored document with a nearly empty one.
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{core::SettingsQuery{std::string(kSidebarKey)}});
  if (!answer) return fail(std::move(answer.error()));
  if (const auto* settings = std::get_if<core::SettingsAnswer>(&*answer)) {
    for (const core::SettingRow& row : settings->settings) {
      // The whole document is returned, with keys this code does not know, so they survive when it
      // is written back.
      if (row.key == kSidebarKey && row.json.is_object()) return row.json;
    }
  }
  return json::Value(json::Object{{"version", 1}});
}

// The kind is not compared: one id is one item, whatever another program called it.
bool names_item(const json::Value& favorite, std::string_view id) {
  // An element that is no object, or has no text id, matches nothing. Unstarring therefore keeps
  // it in the list.
  const json::Value* v = favorite.is_object() ? favorite.find("id") : nullptr;
  return v != nullptr && v->is_string() && v->as_string() == id;
}

bool favorite_has(const json::Array& favorites, std::string_view id) {
  for (const json::Value& f : favorites) {
    if (names_item(f, id)) return true;
  }
  return false;
}

}  // namespace

json::Value set_relation_input_schema() {
  json::Value targets = json::Object{};
  targets.set("description", "Target entry ids or exact titles, in display order.");
  targets.set("items", json::Object{{"type", "string"}});
  targets.set("type", "array");
  return object_schema(
      {
          {"entry", string_schema("The entry whose relation is being set (the FROM side): id or title.")},
          {"collection", string_schema("Optional: the collection's name or id, to narrow an entry title.")},
          {"property", string_schema("The relation property's name or id on that entry's collection.")},
          {"targets", std::move(targets)},
          {"append", bool_schema("true = add to the existing targets instead of replacing them.")},
      },
      {"entry", "property", "targets"});
}

json::Value set_favorite_input_schema() {
  return object_schema(
      {
          {"kind", enum_schema({"entry", "collection"}, "entry, or collection (a global collection counts as a collection).")},
          {"item", string_schema("The entry or collection: name, title or id.")},
          {"favorite", bool_schema("true stars it, false removes the star.")},
      },
      {"kind", "item", "favorite"});
}

// The property is looked up in the collection of the resolved entry, so the entry comes first. The
// kind is checked before the targets are read, so a wrong property is reported ahead of a bad
// target.
ToolAnswer set_relation_tool(ToolContext& ctx, const ToolArgs& args) {
  auto entry = resolve_entry_args(ctx, args);
  if (!entry) return fail(std::move(entry.error()));
  auto found = resolve_entry_property_arg(ctx, *entry, args);
  if (!found) return fail(std::move(found.error()));
  const core::PropertyRow property = std::move(*found);
  if (property.kind != core::PropertyKind::Relation) {
    return fail(invalid_error(
        fmt::format("\"{}\" is a {} property, not a relation.", property.name, kind_word(property.kind)),
        "Pass a relation property (describe_collection shows kinds), or use update_entry for other values."));
  }
  auto targets = get_string_list_arg(args, "targets");
  if (!targets) return fail(std::move(targets.error()));
  auto append = get_bool_arg(args, "append");
  if (!append) return fail(std::move(append.error()));
  json::Array items;
  // A missing list is passed on as an empty one. The titles or ids go on as they were given;
  // relation_commands turns them into commands.
  for (std::string& t : targets->value_or(std::vector<std::string>{})) items.emplace_back(std::move(t));
  auto commands = relation_commands(ctx, *entry, property, items, append->value_or(false));
  if (!commands) return fail(std::move(commands.error()));
  // No commands means there is nothing to change. The answer then has no group, as there is
  // nothing to undo.
  if (commands->empty()) {
    return json::Value(json::Object{{"changed", false}, {"entry", entry_ref_json(entry->ref)}, {"ok", true}});
  }
  return commit_and_read_back(ctx, std::move(*commands), entry->ref.id);
}

ToolAnswer set_favorite_tool(ToolContext& ctx, const ToolArgs& args) {
  auto item_text = require_string_arg(args, "item");
  if (!item_text) return fail(std::move(item_text.error()));
  auto kind = require_string_arg(args, "kind");
  if (!kind) return fail(std::move(kind.error()));
  auto item = resolve_favorite_item(ctx, *kind, *item_text);
  if (!item) return fail(std::move(item.error()));
  auto favorite = get_bool_arg(args, "favorite");
  if (!favorite) return fail(std::move(favorite.error()));
  // The schema requires "favorite", but a call that arrives without it is taken as a wish to star.
  const bool wanted = favorite->value_or(true);

  auto document = sidebar_document(ctx);
  if (!document) return fail(std::move(document.error()));
  const json::Value* stored = document->find("favorites");
  // Works on a copy of the list; a missing value or one that is not a list counts as no favorites.
  json::Array favorites = stored != nullptr && stored->is_array() ? stored->as_array() : json::Array{};
  json::Value item_json = json::Object{{"id", item->id}, {"kind", item->kind}, {"name", item->name}};
  // True when the item is already as wanted: starred and to be starred, or not starred and to be
  // unstarred. Returning here keeps a repeated call from adding a second element or an empty
  // change group.
  if (favorite_has(favorites, item->id) == wanted) {
    return json::Value(
        json::Object{{"changed", false}, {"favorite", wanted}, {"item", std::move(item_json)}, {"ok", true}});
  }
  if (wanted) {
    // The name is not stored, so a later rename leaves nothing stale in the list. New stars go to
    // the end.
    favorites.push_back(json::Object{{"id", item->id}, {"kind", item->kind}});
  } else {
    // Every copy goes, also duplicates another program wrote.
    json::Array kept;
    // With ids A, B, A stored and A to be removed, just B is kept, in its old place among the
    // rest.
    for (json::Value& f : favorites) {
      if (!names_item(f, item->id)) kept.push_back(std::move(f));
    }
    favorites = std::move(kept);
  }
  // Replaces this one key and leaves the others in the document, since the command below stores
  // the document as a whole.
  document->set("favorites", std::move(favorites));
  auto answer = commit_with_header(ctx, {core::Command(core::SetSetting{std::string(kSidebarKey), std::move(*document)})});
  if (!answer) return answer;
  // Added to the header after the commit, so "changed": true is said only of a change that was
  // written. A refusal has already been returned as it came.
  answer->set("changed", true);
  answer->set("favorite", wanted);
  answer->set("item", std::move(item_json));
  return answer;
}

}  // namespace tw::tools
