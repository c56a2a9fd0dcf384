// Any bytes as the rows of an older app's database, run through the converters: properties,
// memory facts, agents, skills, chats, presets, views and the item conversions never crash on
// what a v1 file may hold. An object of arrays gives tables by name (each element a row
// document); any other JSON value becomes one row of every table the converters read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/chats.h"
#include "core/importer/convert/conversion_state.h"
#include "core/importer/convert/memory_facts.h"
#include "core/importer/convert/presets_views.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/convert/references.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/convert/skills.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/codec.h"

namespace {

// Names of the tables that get one row each when the input is not an object of arrays. A table
// left out of this list is filled only by an input that names it as a member.
constexpr std::string_view kTables[] = {"memory_facts",  "agents",          "user_agent_personalities",
                                        "persona_versions", "agent_skills", "user_metadata",
                                        "chat_sessions", "chat_messages",   "ai_turns",
                                        "properties",    "property_settings", "entries",
                                        "entry_values",  "user_themes",     "favorites"};

// One member that is not an array turns the whole object into a row document: {"agents": [], "x":
// 1} gives no table from its members but one row "r" in each listed table, holding the entire
// object.
tw::importer::V1Copy copy_of(const tw::json::Value& value) {
  tw::importer::V1Copy copy;
  // An empty object has no member to fail the array test below and would give a copy without
  // tables, so it is taken as a row document instead.
  bool tables = value.is_object() && !value.as_object().empty();
  if (tables) {
    for (const auto& [name, rows] : value.as_object()) tables = tables && rows.is_array();
  }
  if (tables) {
    for (const auto& [name, rows] : value.as_object()) {
      auto& list = copy.tables[name];
      size_t i = 0;
      // Row ids wrap after seven rows: the eighth element gets id "0" again, so longer arrays hold
      // rows with duplicate ids.
      for (const auto& doc : rows.as_array()) list.push_back({std::to_string(i++ % 7), doc, std::nullopt});
    }
  } else {
    for (std::string_view name : kTables) copy.tables[std::string(name)].push_back({"r", value, std::nullopt});
  }
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::importer;
  auto parsed = tw::json::from_text<tw::json::Value>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const V1Copy copy = copy_of(*parsed);

  ConversionState state;
  // The state keeps a pointer to the copy, so the copy is declared first and outlives it.
  state.v1 = &copy;
  state.keys->property_collection = {{"p1", "c1"}};
  state.keys->binding_by_collection[{"c1", "status"}] = "p1";
  for (const V1Row& row : v1_table(state, "property_settings")) {
    V1PropertySetting s;
    s.id = row.id;
    const std::string* c = text_member(row.doc, "collection_id");
    // A row without a text collection_id falls into "c1", the collection that the key maps above
    // and the direct calls below also use.
    s.collection_id = c != nullptr ? *c : "c1";
    const std::string* k = text_member(row.doc, "kind");
    s.kind = k != nullptr ? *k : "text";
    s.document = row.doc;
    s.catalogue_document = row.doc;
    s.position = v1_whole_number(row.doc.find("position")).value_or(0);
    // The first row with an id wins. A repeated id is not listed again, so each id stands once
    // across the collections' lists, though the repeated row's collection still counts as
    // converted.
    if (state.settings_by_id.emplace(s.id, s).second) state.settings_by_collection[s.collection_id].push_back(s.id);
    state.converted_collections.insert(s.collection_id);
  }
  for (auto& [collection, ids] : state.settings_by_collection) sort_in_setting_order(state, ids);
  photo_property_id(state, state, "c1");
  convert_property_settings(state);
  convert_memory_facts(state, state);
  convert_agents(state, state);
  convert_skills(state, state);
  convert_chats(state, state);

  const tw::json::Value& any = *parsed;
  (void)convert_automation_value(state, any, std::string("c1"));
  (void)collection_settings_from_v1(state, "c1", any);
  (void)favorite_item(any);
  (void)camel_case_json(any);
  // An array has already served as a single row of each table; here its elements are also taken as
  // presets and views.
  if (any.is_array()) {
    (void)convert_presets(state, "c1", any.as_array());
    (void)convert_view_list(state, std::nullopt, any.as_array());
  }
  if (any.is_string()) {
    (void)attachment_id_for_reference(state, any.as_string());
    (void)clean_file_name(any.as_string());
    (void)clean_setting_name(any.as_string());
    (void)camel_case_key(any.as_string());
  }
  (void)take_commands(state);
  return 0;
}
