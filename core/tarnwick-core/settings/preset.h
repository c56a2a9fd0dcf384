// A preset: a named set of starting values that a collection offers for a new entry, with the
// child entries to create beside it. Presets live in "presets" of CollectionSettings. Reading
// checks kinds only: what ids and keys name is resolved where presets are applied.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::core {

// Child entries created with the new entry.
struct PresetChild {
  std::string collection_id;
  std::optional<std::string> preset_id;
  std::optional<uint32_t> count;
  std::map<std::string, json::Value, std::less<>> values;  // starting values by property id
  json::Unknown unknown;

  bool operator==(const PresetChild&) const = default;
};

struct Preset {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::map<std::string, json::Value, std::less<>> values;  // starting values by property id
  std::vector<PresetChild> children;
  std::map<std::string, json::Value, std::less<>> blocks;  // starting document content by property
  std::optional<json::Value> behavior;                     // free JSON, no structure given here
  json::Unknown unknown;

  bool operator==(const Preset&) const = default;
};

}  // namespace tw::core
