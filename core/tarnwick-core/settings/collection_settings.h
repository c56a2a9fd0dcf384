// The settings document of one collection: its saved views, its presets, how one and several
// entries are called, whether entries nest as a tree, instructions for AI, its colour and the
// layout values of its cards and pages. Stored as the text of `collection.settings_json` and
// carried as "settings" by collection commands and rows. Reading checks kinds and widths only;
// every key the record does not list is kept (at each level) and written back after the listed
// ones, so a document stored by a newer app survives a read and a write by this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/preset.h"
#include "core/tarnwick-core/settings/view.h"

namespace tw::json {
struct In;
}  // namespace tw::json

namespace tw::core {

struct TitleLayout {
  std::optional<uint32_t> span;
  std::optional<int32_t> order;
  json::Unknown unknown;

  bool operator==(const TitleLayout&) const = default;
};

struct ShowDefaults {
  std::optional<std::string> tab;
  std::optional<std::string> block;
  json::Unknown unknown;

  bool operator==(const ShowDefaults&) const = default;
};

struct CollectionSettings {
  uint32_t version = 1;  // any value is read and kept; 1 when absent
  std::vector<View> views;
  std::optional<json::Value> card_layout;
  std::vector<Preset> presets;
  std::optional<std::string> one_entry_called;
  std::optional<std::string> several_called;
  bool tree = false;
  std::optional<std::string> ai_instructions;
  std::optional<TitleLayout> title_layout;
  std::optional<json::Value> title_default;
  std::optional<json::Value> child_columns;
  std::optional<ShowDefaults> show;
  std::optional<json::Value> quick_options;
  std::optional<std::string> color;
  json::Unknown unknown;  // keys this version does not list, written back unchanged

  bool operator==(const CollectionSettings&) const = default;
};

// Reads the whole text of a stored column: one object, white space around it allowed.
json::JsonResult<CollectionSettings> collection_settings_from_text(std::string_view text);
// Reads the value an enclosing command or row holds (buffered content).
json::JsonResult<CollectionSettings> collection_settings_from_buffered(const json::In& in);
// The compact form: listed keys in declared order, then the kept keys in byte order.
std::string collection_settings_to_json(const CollectionSettings& settings);
// The value form: the same keys, held in key order.
json::Value collection_settings_to_value(const CollectionSettings& settings);

}  // namespace tw::core
