// The configuration document of one property: what its kind needs beyond name and kind (unit,
// decimals, format, relation targets, formula, stopwatch, scaler, children) and the keys any
// property may carry. Stored as the text of `property.config_json` and carried as "config" by
// property rows and commands. No key is required and reading relates no key to another or to
// the property's kind; whether a document fits its property is the command engine's check.
// SQL looks into the stored text: "noAi" stands at the top level, written as true or left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tarnwick-core/settings/property_display.h"

namespace tw::json {
struct In;
}  // namespace tw::json

namespace tw::core {

struct PropertyConfig {
  uint32_t version = 1;  // any value is read and kept; 1 when absent
  std::optional<std::string> description;
  std::optional<std::string> icon;
  bool required = false;
  std::optional<json::Value> default_value;  // "default"
  std::optional<PropertyDisplay> display;
  std::optional<Format> format;
  std::optional<std::string> unit;
  std::optional<uint32_t> decimals;
  std::optional<json::Value> rating;
  std::optional<TimeMode> time;
  bool range = false;
  bool multiple = false;
  std::vector<std::string> targets;
  std::optional<std::string> reverse_label;
  std::optional<PageVisibility> reverse_page_visibility;
  std::optional<std::string> accept;
  std::optional<RecordFrom> record_from;
  std::optional<double> hide_ends_meters;
  std::optional<json::Value> render;
  std::optional<int64_t> target_ms;
  bool auto_start = false;
  std::optional<double> step;
  std::vector<std::string> scales;
  std::optional<std::string> expression;
  std::optional<FormulaOutput> output;
  std::optional<std::string> child_collection;
  std::optional<std::string> child_preset;
  std::optional<std::string> managed_by;
  std::optional<std::string> sync_level;
  bool no_ai = false;     // the property's values are closed to AI
  json::Unknown unknown;  // keys this version does not list, written back unchanged

  bool operator==(const PropertyConfig&) const = default;
};

// Reads the whole text of a stored column: one object, white space around it allowed.
json::JsonResult<PropertyConfig> property_config_from_text(std::string_view text);
// Reads the value an enclosing command or row holds (buffered content).
json::JsonResult<PropertyConfig> property_config_from_buffered(const json::In& in);
// The compact form: listed keys in declared order, then the kept keys in byte order.
std::string property_config_to_json(const PropertyConfig& config);
// The value form: the same keys, held in key order.
json::Value property_config_to_value(const PropertyConfig& config);

}  // namespace tw::core
