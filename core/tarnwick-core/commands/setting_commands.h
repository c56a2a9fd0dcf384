// The payloads of the commands that write the settings rows: a whole document (or its removal)
// and a patch of top-level keys.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/json/value.h"

namespace tw::core {

// No document removes the setting. The key "json" is always written, null for no document, and
// its place must be given (null allowed) in the array form.
struct SetSetting {
  std::string key;
  std::optional<json::Value> json;  // the whole document as a JSON value, never a text
  bool operator==(const SetSetting&) const = default;
};

// Top-level keys to set, in key order; a null value removes that key. A key given twice in the
// input keeps its last value.
struct PatchSetting {
  std::string key;
  std::map<std::string, json::Value, std::less<>> set;
  bool operator==(const PatchSetting&) const = default;
};

}  // namespace tw::core
