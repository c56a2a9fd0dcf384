/*
 * Turns the arguments of the property tools into engine commands, hands them to commit_with_header
 * in one batch and builds the answer. Each tool resolves names to ids against the catalogue and
 * checks what was sent before it commits, so a refusal met on the way sends no command. Adding
 * goes through property_definition_commands, which only builds commands; renaming, setting a
 * config and deleting start from find_property_arg; reordering makes one update for each order key
 * that has to change. What an answer needs from before the change is copied out ahead of the
 * commit.
 */
#include "core/tools/write/property_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/catalogue/unknown_fields.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/schema/arg_schemas.h"
#include "core/tools/write/frame.h"

namespace tw::tools {
namespace {

// Serves two readers: the enum in add_property's schema and the list in the refusal of an unknown
// kind. Whether a kind is accepted is decided by core::property_kind_from_name, so a new kind has
// to be added in both places. The size is spelled out: raising it without adding a name would
// leave an empty text at the end.
constexpr std::array<std::string_view, 14> kKindNames = {"text",      "document", "grid",     "number",  "checkbox",
                                                         "date",      "tags",     "relation", "media",   "json",
                                                         "stopwatch", "scaler",   "formula",  "children"};

constexpr std::string_view kPropertyCollectionArg =
    "Collection name or id (list_collections shows them). Names match without case.";
constexpr std::string_view kPropertyArg = "Property name or id (describe_collection shows them).";
// Shared by both config refusals, the reader's and the one for unknown fields. The tests compare
// this text word for word.
constexpr std::string_view kConfigFix =
    "Send the whole config with camelCase keys (read it with describe_collection, detail detailed), changing only "
    "what you mean to.";
constexpr std::string_view kDisplayFix = "Leave it out for the default (Auto, chips), or use one of the listed values.";

// Gives a pointer into `object`, valid only while that object lives, or null when the key is
// absent or its value is no text. Callers thus treat a value of the wrong type as if it had not
// been sent.
const json::Value* text_value(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

// The order key of a place: "a" and the place in at least four digits, so that the first ten
// thousand places sort as text in place order.
std::string order_key_at(size_t place) { return fmt::format("a{:04}", place); }

std::string config_fit_error_text(std::string_view detail) {
  return fmt::format("The config does not fit: {}.", detail);
}

// Checks only the two display options named below; another key in the map passes here unseen. No
// display, or a missing option, is fine. An option that is present must be one of its two texts,
// so {"pageLayout":"full","showAs":null} passes the first check and is refused by the second: null
// does not count as left out.
Result<void> check_display_options(const core::PropertyConfig& config) {
  if (!config.display) return {};
  const auto& options = config.display->options;
  auto check = [&](std::string_view key, std::string_view a, std::string_view b) -> Result<void> {
    auto it = options.find(key);
    if (it == options.end()) return {};
    if (it->second.is_string() && (it->second.as_string() == a || it->second.as_string() == b)) return {};
    return fail(invalid_error(fmt::format("display.options.{} must be \"{}\" or \"{}\".", key, a, b),
                              std::string(kDisplayFix)));
  };
  // pageLayout is checked first, so when both options are wrong the refusal names that one.
  if (auto r = check("pageLayout", "beside", "full"); !r) return r;
  return check("showAs", "chips", "list");
}

}  // namespace

Result<std::vector<core::Command>> property_definition_commands(ToolContext& ctx, std::string_view collection_id,
                                                                const json::Value& definition,
                                                                std::span<const std::string> names_taken) {
  // "title" is read only when the definition is an object without a "name" key. A "name" that is
  // present wins even when it is null or no text, so {"name":null,"title":"Pace"} is refused as
  // having no name.
  const json::Value* name_value =
      definition.find(definition.find("name") != nullptr || !definition.is_object() ? "name" : "title");
  std::string_view trimmed;
  if (name_value != nullptr && name_value->is_string()) trimmed = schema::trim_unicode_space(name_value->as_string());
  if (trimmed.empty()) {
    return fail(invalid_error(fmt::format("The property {} has no name.", json::shown_json_in_message(definition)),
                              "Give each property a name."));
  }
  // `trimmed` is only a view into the definition's text; the name needs its own copy because it is
  // moved into the command at the end.
  std::string name(trimmed);

  // The comparison is with the whole lowered text, so "Title" is refused while "Titles", or "Entry
  // Title" with two spaces inside, gets through.
  const std::string lowered = pure::lower_text(name);
  if (lowered == "name" || lowered == "title" || lowered == "entry title") {
    return fail(invalid_error(
        fmt::format("\"{}\" would be a second title: every entry already has a title.", json::shown_in_message(name)),
        "Leave it out; set the title with log_entry's title."));
  }
  // The caller decides what counts as taken; nothing is looked up in the catalogue here. That lets
  // create_collection pass the names defined in the same call, for a collection that has no rows
  // yet.
  for (const std::string& taken : names_taken) {
    if (same_name(taken, name)) {
      return fail(
          tool_error(ErrorCode::AlreadyExists,
                     fmt::format("The collection already has a property named \"{}\".", json::shown_in_message(name)),
                     "Pick another name, or use the existing property."));
    }
  }

  // A kind that is no text is refused like an unknown name: making a text property of it would
  // quietly build something else than was asked for.
  std::string kind_text = "text";
  // An absent or null kind means text. Any other value that is no text is written out as JSON for
  // the lookup, so 5 is refused as "5" is not a property kind.
  if (const json::Value* kind = definition.find("kind"); kind != nullptr && !kind->is_null()) {
    kind_text = kind->is_string() ? kind->as_string() : json::to_text(*kind);
  }
  auto kind = core::property_kind_from_name(kind_text);
  if (!kind) {
    return fail(invalid_error(fmt::format("\"{}\" is not a property kind.", json::shown_in_message(kind_text)),
                              fmt::format("Use one of: {}.", fmt::join(kKindNames, ", "))));
  }

  core::PropertyConfig config;
  // These settings are copied without regard to the kind: a unit sent with a checkbox still lands
  // in its config. A value of the wrong type is passed over silently, whereas an empty text is
  // kept as an empty text and not turned into an absent one.
  if (const json::Value* v = text_value(definition, "unit")) config.unit = v->as_string();
  if (const json::Value* v = text_value(definition, "description")) config.description = v->as_string();
  if (const json::Value* v = text_value(definition, "reverse_label")) config.reverse_label = v->as_string();
  if (const json::Value* v = text_value(definition, "formula")) config.expression = v->as_string();
  if (const json::Value* v = definition.find("multiple"); v != nullptr && v->is_bool()) config.multiple = v->as_bool();

  // The config stores collection ids, so each target is resolved now, and the first one that
  // cannot be resolved ends the whole definition. Items that are no text are skipped.
  if (const json::Value* targets = definition.find("targets"); targets != nullptr && targets->is_array()) {
    for (const json::Value& item : targets->as_array()) {
      if (!item.is_string()) continue;
      auto target = resolve_plain_collection(ctx, item.as_string());
      if (!target) return fail(std::move(target.error()));
      config.targets.push_back(target->id);
    }
  }

  std::vector<core::Command> commands;
  // Stays unset when no array of options was sent, which differs from an empty array: that one
  // sets an empty list.
  std::optional<std::vector<std::string>> tag_options;
  if (const json::Value* options = definition.find("options"); options != nullptr && options->is_array()) {
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    tag_options.emplace();
    for (const json::Value& item : options->as_array()) {
      if (!item.is_string()) continue;
      // A known tag is offered by its id and not made again. Lookups see only the catalogue as it
      // was before the commit, so a tag created earlier in this loop is not found by a later
      // option.
      if (const core::TagRow* tag = find_tag(**cat, item.as_string())) {
        tag_options->push_back(tag->id);
        continue;
      }
      core::CreateTag create;
      // The id is made here and not left to the engine, because the property's option list has to
      // name the tag before it exists.
      create.id = new_id_text();
      create.name = std::string(schema::trim_unicode_space(item.as_string()));
      tag_options->push_back(create.id);
      commands.emplace_back(std::move(create));
    }
  }

  // Comes after the tag commands, since its tag_options may name tags that those create.
  // add_property_tool also relies on this order when it takes the last command for the new
  // property.
  core::CreateProperty create;
  create.id = new_id_text();
  create.collection_id = std::string(collection_id);
  create.name = std::move(name);
  create.kind = *kind;
  create.config = std::move(config);
  create.tag_options = std::move(tag_options);
  commands.emplace_back(std::move(create));
  return commands;
}

// With a collection the name is looked up there alone; without one it is looked up across all
// collections. The row is returned as a copy, so a tool can still report the old name or config
// after its commit.
Result<core::PropertyRow> find_property_arg(ToolContext& ctx, const ToolArgs& args) {
  auto property = require_string_arg(args, "property");
  if (!property) return fail(std::move(property.error()));
  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  if (*collection) {
    auto resolved = resolve_plain_collection(ctx, **collection);
    if (!resolved) return fail(std::move(resolved.error()));
    auto cat = context_catalogue(ctx);
    if (!cat) return fail(std::move(cat.error()));
    auto found = resolve_property(**cat, resolved->id, *property);
    if (!found) return fail(std::move(found.error()));
    return **found;
  }
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  auto found = property_in_any_collection(**cat, *property);
  if (!found) return fail(std::move(found.error()));
  return **found;
}

json::Value property_order_items(std::span<const core::PropertyRow> properties) {
  json::Array items;
  items.reserve(properties.size());
  for (const core::PropertyRow& p : properties) items.push_back(json::Object{{"id", p.id}, {"name", p.name}});
  return items;
}

json::Value add_property_schema() {
  std::vector<std::string> kinds(kKindNames.begin(), kKindNames.end());
  return object_schema({{"collection", string_schema(kPropertyCollectionArg)},
                        {"title", string_schema("The property's name, unique in the collection.")},
                        {"kind", enum_schema(kinds, "The kind.")},
                        {"unit", string_schema("number: the unit (km, kcal).")},
                        {"options", string_list_schema("tags: the option names, in order.")},
                        {"multiple", bool_schema("tags, relation, media: allow several.")},
                        {"targets", string_list_schema("relation: the collections it may point to (names or ids).")},
                        {"reverse_label", string_schema("relation: the name of the other side.")},
                        {"formula", string_schema("formula: the expression.")},
                        {"description", string_schema("Optional help text.")}},
                       {"collection", "title", "kind"});
}

ToolAnswer add_property_tool(ToolContext& ctx, const ToolArgs& args) {
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto collection = resolve_plain_collection(ctx, *collection_text);
  if (!collection) return fail(std::move(collection.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  std::vector<std::string> taken;
  for (const core::PropertyRow* p : collection_properties(**cat, collection->id)) taken.push_back(p->name);

  auto title = require_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  // The argument is called title while a definition calls it name, so it is renamed here; the
  // other arguments keep their keys.
  json::Value definition = json::Object{{"name", *title}};
  for (std::string_view key :
       {"kind", "unit", "options", "multiple", "targets", "reverse_label", "formula", "description"}) {
    if (!json_map_has(args.args, key)) continue;
    // Lists go through the argument reader, which may refuse them, and are rebuilt as JSON arrays.
    // The remaining keys are passed on as sent, which leaves the judgement of a wrong kind to
    // property_definition_commands.
    if (key == "options" || key == "targets") {
      auto list = get_string_list_arg(args, key);
      if (!list) return fail(std::move(list.error()));
      json::Value v;
      if (*list) v = json::Array((*list)->begin(), (*list)->end());
      definition.set(std::string(key), std::move(v));
    } else {
      definition.set(std::string(key), *json_map_get(args.args, key));
    }
  }

  auto commands = property_definition_commands(ctx, collection->id, definition, taken);
  if (!commands) return fail(std::move(commands.error()));
  // Must be read before the commands are moved into the commit. It depends on the createProperty
  // being last: std::get throws if the last command is of another type.
  const std::string new_id = std::get<core::CreateProperty>(commands->back()).id;
  auto out = commit_with_header(ctx, std::move(*commands));
  if (!out) return out;
  // The catalogue is asked for again because the earlier one was taken before the property
  // existed. The answer then shows the stored name and kind, not the arguments; if the id is not
  // found, it goes out without "property".
  auto after = context_catalogue(ctx);
  if (!after) return fail(std::move(after.error()));

  for (const core::PropertyRow& p : (*after)->properties) {
    if (p.id != new_id) continue;
    out->set("property", json::Object{{"collection", collection->name},
                                      {"collection_id", collection->id},
                                      {"id", p.id},
                                      {"kind", core::property_kind_name(p.kind)},
                                      {"name", p.name}});
    break;
  }
  return out;
}

// "collection" is not among the required arguments, which matches the lookup across all
// collections in find_property_arg.
json::Value rename_property_schema() {
  return object_schema(
      {{"collection", string_schema("The collection (name or id); needed when another collection has a property with "
                                    "the same name.")},
       {"property", string_schema(kPropertyArg)},
       {"title", string_schema("The new name.")}},
      {"property", "title"});
}

ToolAnswer rename_property_tool(ToolContext& ctx, const ToolArgs& args) {
  auto property = find_property_arg(ctx, args);
  if (!property) return fail(std::move(property.error()));
  auto title = require_string_arg(args, "title");
  if (!title) return fail(std::move(title.error()));
  core::UpdateProperty update;
  update.id = property->id;
  update.name = *title;
  auto out = commit_with_header(ctx, {core::Command(std::move(update))});
  if (!out) return out;
  // `property` still holds the row from before the commit, which is where old_name comes from. The
  // new name is the argument as require_string_arg gave it, not a value read back.
  out->set("property", json::Object{{"collection_id", property->collection_id},
                                    {"id", property->id},
                                    {"name", *title},
                                    {"old_name", property->name}});
  return out;
}

json::Value set_property_config_schema() {
  return object_schema(
      {{"collection", string_schema("The collection (name or id); needed when the property name is not unique.")},
       {"property", string_schema(kPropertyArg)},
       {"config", json::Object{{"type", "object"},
                               {"description", "The whole new config document (camelCase keys, version 1)."}}}},
      {"property", "config"});
}

ToolAnswer set_property_config_tool(ToolContext& ctx, const ToolArgs& args) {
  auto property = find_property_arg(ctx, args);
  if (!property) return fail(std::move(property.error()));
  const json::Value* given = json_map_get(args.args, "config");
  // Works on a copy, because a missing version is filled in. A version that was sent is left
  // alone, so a bad one such as 2.0 reaches the reader and is refused there.
  json::Value value = given != nullptr ? *given : json::Value(json::Object{});
  if (value.is_object() && value.find("version") == nullptr) value.set("version", 1);
  // The reader's own refusal of a value that is no object is the message wanted here too.
  auto config = json::from_value<core::PropertyConfig>(value, json::Road::Tools);
  if (!config) return fail(invalid_error(config_fit_error_text(config.error().message), std::string(kConfigFix)));
  // The stored config is passed along so that unknown keys it already holds can be sent back with
  // the same value. A key not held, or held with another value, is refused, and only the first one
  // is named.
  const auto unknown = core::new_unknown_config_keys(*config, &property->config);
  if (!unknown.empty()) {
    return fail(invalid_error(fmt::format("The config does not fit: unknown field `{}`.", unknown.front()),
                              std::string(kConfigFix)));
  }
  if (auto r = check_display_options(*config); !r) return fail(std::move(r.error()));

  // The new config replaces the old one whole; nothing is merged. If "Distance" has unit km and
  // decimals 2, sending {"unit":"mi"} leaves it without decimals. The config is copied into the
  // command since the answer needs it again.
  core::UpdateProperty update;
  update.id = property->id;
  update.config = *config;
  auto out = commit_with_header(ctx, {core::Command(std::move(update))});
  if (!out) return out;
  out->set("property",
           json::Object{{"collection_id", property->collection_id}, {"id", property->id}, {"name", property->name}});
  out->set("config", core::property_config_to_value(*config));
  return out;
}

json::Value delete_property_schema() {
  return object_schema({{"collection", string_schema(kPropertyCollectionArg)}, {"property", string_schema(kPropertyArg)}},
                       {"collection", "property"});
}

ToolAnswer delete_property_tool(ToolContext& ctx, const ToolArgs& args) {
  auto property = find_property_arg(ctx, args);
  if (!property) return fail(std::move(property.error()));
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  // The name is looked up before the commit and kept as a string of its own, so the answer does
  // not depend on the catalogue after the deletion.
  std::string collection = collection_name_by_id(**cat, property->collection_id);
  core::DeleteProperty del;
  del.id = property->id;
  auto out = commit_with_header(ctx, {core::Command(std::move(del))});
  if (!out) return out;
  out->set("deleted",
           json::Object{{"collection", std::move(collection)}, {"id", property->id}, {"name", property->name}});
  return out;
}

json::Value reorder_properties_schema() {
  return object_schema({{"collection", string_schema(kPropertyCollectionArg)},
                        {"properties", string_list_schema("Property names or ids, in the new order.")}},
                       {"collection", "properties"});
}

ToolAnswer reorder_properties_tool(ToolContext& ctx, const ToolArgs& args) {
  auto collection_text = require_string_arg(args, "collection");
  if (!collection_text) return fail(std::move(collection_text.error()));
  auto collection = resolve_plain_collection(ctx, *collection_text);
  if (!collection) return fail(std::move(collection.error()));
  auto given = get_string_list_arg(args, "properties");
  if (!given) return fail(std::move(given.error()));
  if (!*given || (*given)->empty()) {
    return fail(invalid_error("No properties given.", "Pass properties: the names or ids in the new order."));
  }
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));

  // `order` begins with the properties sent, in that order. Repeats are recognised by id, so
  // "done" and "Done", or a name and its own id, count once, at the first place. An unknown name
  // ends the call before any command is built.
  std::vector<core::PropertyRow> order;
  for (const std::string& text : **given) {
    auto p = resolve_property(**cat, collection->id, text);
    if (!p) return fail(std::move(p.error()));
    const bool listed = std::any_of(order.begin(), order.end(), [&](const auto& o) { return o.id == (*p)->id; });
    if (!listed) order.push_back(**p);
  }
  // Properties that were not sent are not dropped: they follow in their present order. With
  // Distance, Date, Done, Tags, Comment and the list Done, Distance, the result is Done, Distance,
  // Date, Tags, Comment. The stable sort leaves equal order keys in catalogue order.
  std::vector<core::PropertyRow> rest;
  for (const core::PropertyRow* p : collection_properties(**cat, collection->id)) {
    const bool listed = std::any_of(order.begin(), order.end(), [&](const auto& o) { return o.id == p->id; });
    if (!listed) rest.push_back(*p);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [](const core::PropertyRow& a, const core::PropertyRow& b) { return a.order_key < b.order_key; });
  order.insert(order.end(), rest.begin(), rest.end());

  std::vector<core::Command> commands;
  for (size_t i = 0; i < order.size(); ++i) {
    std::string key = order_key_at(i);
    // The place alone decides the key, a0000 for the first and a0001 for the next, so a property
    // that already has its key needs no command and a repeated call finds nothing to do.
    if (key == order[i].order_key) continue;
    core::UpdateProperty update;
    update.id = order[i].id;
    update.order_key = std::move(key);
    commands.emplace_back(std::move(update));
  }
  json::Value items = property_order_items(order);
  // With nothing to change there is no commit, so this answer carries no commit header, only
  // "changed" false and the order.
  if (commands.empty()) return json::Value(json::Object{{"changed", false}, {"order", std::move(items)}});
  auto out = commit_with_header(ctx, std::move(commands));
  if (!out) return out;
  out->set("order", std::move(items));
  return out;
}

}  // namespace tw::tools
