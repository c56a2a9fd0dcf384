/*
 * Turns engine records into the JSON objects that tool answers carry. A writer reads one record,
 * builds an object from its members and returns it, keeping no state between calls. Collection
 * rows also draw on the tool catalogue for their properties and on maps the caller filled
 * beforehand, with a fallback or an omission for an id that a map does not hold. Totals groups
 * hand their footers to footer_values_json, and detailed collection rows hand their properties to
 * property_rows_json, so those shapes are built in one place.
 */
#include "core/tools/read/answer_rows.h"

#include "core/core-pure/view_footers.h"
#include "core/json/object_builder.h"
#include "core/platform/utf8.h"
#include "core/tarnwick-core/catalogue/collection_colours.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tarnwick-core/vector/chat_search.h"
#include "core/tools/agents/agent_refs.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/lib/shared_ops.h"
#include "core/tools/read/read_answers.h"
#include "core/tools/resolve/near_names.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {
namespace {

// Treats an absent map and an absent key alike, returning null for both, so a caller needs a
// single check. The pointer leads into the map itself and holds only while that map lives and
// keeps the entry.
template <class Map>
const typename Map::mapped_type* lookup(const Map* map, const std::string& key) {
  if (map == nullptr) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace

json::Value collection_row_json(const core::CollectionRow& collection, const ToolCatalogue& cat,
                                const CollectionRowMaps& maps, bool detailed) {
  const std::string* colour = lookup(maps.colours, collection.id);
  const uint32_t* count = lookup(maps.counts, collection.id);
  std::vector<const core::PropertyRow*> properties = collection_properties(cat, collection.id);
  json::Array shown;
  if (detailed) {
    // The element type of "properties" depends on the mode: objects with id, kind and name here,
    // bare name strings in the other branch.
    shown = property_rows_json(properties);
  } else {
    shown.reserve(properties.size());
    for (const core::PropertyRow* p : properties) shown.push_back(json::Value(p->name));
  }
  // "color" prefers the colour worked out for the whole answer and falls back to one derived from
  // the settings and id. "color_set" looks at the settings alone, so a row can show "teal" with
  // color_set false. A collection without a count reports 0 entries.
  json::Value row = json::Object{
      {"color", colour != nullptr ? *colour : core::collection_colour(collection.settings, collection.id)},
      {"color_set", collection.settings.color.has_value()},
      {"entries", static_cast<uint64_t>(count != nullptr ? *count : 0)},
      {"id", collection.id},
      {"name", collection.name},
      {"properties", std::move(shown)},
  };
  // These members are added after the literal yet land in key order through set(): "icon" ends up
  // between "entries" and "id".
  if (collection.icon) row.set("icon", *collection.icon);
  if (detailed && collection.description) row.set("description", *collection.description);
  if (detailed && collection.settings.tree) row.set("tree", true);
  if (const std::string* place = lookup(maps.places, collection.id)) row.set("where", *place);
  return row;
}

json::Value global_collection_row_json(const core::GlobalCollectionRow& global) {
  return json::Object{{"global", true}, {"icon", text_or_null(global.icon)}, {"id", global.id}, {"name", global.name}};
}

// The pointers are followed without a null check, so the caller must pass none that are null.
json::Array property_rows_json(std::span<const core::PropertyRow* const> properties) {
  json::Array rows;
  rows.reserve(properties.size());
  for (const core::PropertyRow* p : properties) {
    rows.push_back(json::Object{{"id", p->id}, {"kind", core::property_kind_name(p->kind)}, {"name", p->name}});
  }
  return rows;
}

// The properties go out as the plain strings the field holds, not as the objects
// property_rows_json makes.
json::Value global_field_row_json(const core::GlobalField& field) {
  json::Array properties;
  properties.reserve(field.properties.size());
  for (const std::string& p : field.properties) properties.push_back(json::Value(p));
  return json::Object{
      {"id", field.id},
      {"kind", field.kind ? json::Value(core::property_kind_name(*field.kind)) : json::Value()},
      {"name", field.name},
      {"properties", std::move(properties)},
  };
}

json::Value view_row_json(const core::View& view) {
  return json::Object{{"id", view.id}, {"kind", core::wire_name(view.kind)}, {"name", view.name}};
}

// The explicit copy is a temporary, so the call picks the rvalue overload below; passing `value`
// itself would make this function call itself without end.
json::Value field_value_json(const core::FieldValue& value) { return field_value_json(core::FieldValue(value)); }

// Goes through put_field_value with a sink that builds a tree, so the tree form and any other sink
// share one list of members.
json::Value field_value_json(core::FieldValue&& value) {
  json::TreeSink out;
  put_field_value(out, std::move(value));
  return std::move(out).done();
}

json::Value footer_values_json(const pure::FooterValues& values, std::span<const core::PropertyRow* const> properties) {
  // The footer map is walked in key order and set() replaces, so of two keys with one label the
  // later key's value stays.
  json::Value out = json::Object{};
  // With no footers the loop adds nothing and the result is {}, not null.
  for (const auto& [key, calc] : values) {
    out.set(view_key_label(key, properties), json::Object{{"calc", pure::view_calc_name(calc.calc)},
                                                          {"text", calc.text},
                                                          {"value", number_json(calc.value)}});
  }
  return out;
}

json::Value totals_group_json(const pure::GroupTotals& group, std::span<const core::PropertyRow* const> properties) {
  return json::Object{{"count", static_cast<uint64_t>(group.count)},
                      {"key", group.key},
                      {"label", group.label},
                      {"values", footer_values_json(group.values, properties)}};
}

// Values keep their JSON type, so the number 3 stays 3 and does not become "3".
json::Array equality_conditions_json(std::string_view property, std::span<const json::Value> values) {
  json::Array out;
  out.reserve(values.size());
  for (const json::Value& v : values) out.push_back(json::Object{{"op", "eq"}, {"property", property}, {"value", v}});
  return out;
}

// An empty fix means there is none and is written as null; the entry id is optional in the record
// itself.
json::Value problem_json(const core::WriteProblem& problem) {
  return json::Object{{"code", problem.code},
                      {"entry_id", text_or_null(problem.entry_id)},
                      {"fix", problem.fix.empty() ? json::Value() : json::Value(problem.fix)},
                      {"message", problem.message}};
}

json::Value session_row_json(const core::ChatSession& chat, const std::optional<std::string>& tz,
                             std::span<const AgentRef> agents) {
  auto at = [&](int64_t ms) { return json::Value(format_ms_in_zone(ms, tz, false)); };
  return json::Object{
      {"agent", text_or_null(name_for_id(agents, chat.agent_entry_id))},
      {"agent_entry_id", text_or_null(chat.agent_entry_id)},
      {"closed_at", chat.closed_at ? at(*chat.closed_at) : json::Value(nullptr)},
      {"effort", text_or_null(chat.effort)},
      {"last_message_at", at(chat.last_message_at)},
      {"messages", json::Value(static_cast<uint64_t>(chat.message_count))},
      {"mode", schema::ai_mode_text(chat.mode)},
      {"model", text_or_null(chat.model)},
      {"session_id", chat.session_id},
      {"started_at", at(chat.started_at)},
      {"title", text_or_null(chat.title)},
  };
}

json::Value message_hit_json(const core::ChatMessageHit& hit, const std::optional<std::string>& tz) {
  json::Object o{
      {"at", format_ms_in_zone(hit.created_at, tz, false)},
      {"message_id", hit.id},
      {"role", core::wire_name(hit.role)},
      {"session_id", hit.chat_id},
  };
  // The choice rests on whether a snippet is set, not on its length. "snippet" and "text" both
  // sort after "session_id", so appending at the end keeps the key order.
  if (hit.snippet) {
    o.emplace_back("snippet", *hit.snippet);
  } else {
    o.emplace_back("text", hit.text);
  }
  return json::Value(std::move(o));
}

json::Value brief_part_json(const BriefPart& part) {
  return json::Object{
      {"chars", json::Value(static_cast<uint64_t>(platform::char_count(part.text)))},
      {"id", part.id},
      {"text", part.text},
      {"title", part.title},
  };
}

}  // namespace tw::tools
