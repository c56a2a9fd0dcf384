// Fixtures of the converter tests: v1 data built from JSON texts, and lookups over the
// commands a conversion appended.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::importer::test_support {

inline json::Value js(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

struct TableRows {
  std::string name;
  std::vector<std::pair<std::string, std::string>> rows;  // id, doc as JSON text
};

// The v1 data of the tables given; rows sorted by id, as the reader gives them.
inline V1Copy v1_of(std::initializer_list<TableRows> tables) {
  V1Copy copy;
  for (const auto& t : tables) {
    auto& rows = copy.tables[t.name];
    for (const auto& [id, doc] : t.rows) rows.push_back(V1Row{id, js(doc), std::nullopt});
    std::stable_sort(rows.begin(), rows.end(), [](const V1Row& a, const V1Row& b) { return a.id < b.id; });
  }
  return copy;
}

template <class T, class List>
std::vector<const T*> commands_of(const List& list) {
  std::vector<const T*> out;
  for (const auto& c : list) {
    if (const T* t = std::get_if<T>(&c)) out.push_back(t);
  }
  return out;
}

template <class T>
std::vector<const T*> commands_of(const ConversionState& state, Slot slot) {
  return commands_of<T>(state.slot(slot));
}

// The compact text of every command of a list, for whole-list comparisons.
template <class List>
std::vector<std::string> command_texts(const List& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(core::command_to_json(c));
  return out;
}

inline const core::CreateEntry* entry_of(const ConversionState& state, std::string_view id) {
  for (const auto& e : state.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

inline const core::CreateProperty* property_named(const ConversionState& state, std::string_view name) {
  for (Slot s : {Slot::Properties, Slot::LateProperties}) {
    for (const auto* p : commands_of<core::CreateProperty>(state, s)) {
      if (p->name == name) return p;
    }
  }
  return nullptr;
}

// The values set on one entry and property.
inline std::vector<core::ValueData> values_of(const ConversionState& state, std::string_view entry,
                                              std::string_view property) {
  std::vector<core::ValueData> out;
  for (const auto* v : commands_of<core::SetValue>(state, Slot::Values)) {
    if (v->entry_id == entry && v->property_id == property) out.push_back(v->value);
  }
  return out;
}

inline uint64_t note_count(const ConversionState& state, std::string_view name) {
  auto it = state.tally.notes.find(name);
  return it == state.tally.notes.end() ? 0 : it->second;
}

}  // namespace tw::importer::test_support
