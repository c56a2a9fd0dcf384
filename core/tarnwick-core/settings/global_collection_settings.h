// The settings document of a global collection: which collections it shows, its own fields, its
// saved views, instructions for AI, the key of a built-in global collection and named limits.
// Stored as the text of `global_collection.settings_json` and carried as "settings" by global
// collection commands and rows. "members" is the one required key. Reading checks kinds and
// widths only; unlisted keys are kept at every level and written back after the listed ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tarnwick-core/settings/view.h"

namespace tw::json {
struct In;
}  // namespace tw::json

namespace tw::core {

// Which collections are shown: those in `ids` (include), all but those (exclude), or all.
struct GlobalMembers {
  MembersMode mode = MembersMode::All;
  std::vector<std::string> ids;  // in the order given, repeats kept
  json::Unknown unknown;

  bool operator==(const GlobalMembers&) const = default;
};

// A field of the global collection, standing for properties of its member collections.
struct GlobalField {
  std::string id;
  std::string name;
  std::optional<PropertyKind> kind;
  std::vector<std::string> properties;
  json::Unknown unknown;

  bool operator==(const GlobalField&) const = default;
};

struct GlobalCollectionSettings {
  uint32_t version = 1;  // any value is read and kept; 1 when absent
  GlobalMembers members;
  std::vector<GlobalField> fields;
  std::vector<View> views;
  std::optional<std::string> ai_instructions;
  std::optional<std::string> builtin_key;
  std::map<std::string, uint32_t, std::less<>> limits;
  json::Unknown unknown;  // keys this version does not list, written back unchanged

  bool operator==(const GlobalCollectionSettings&) const = default;
};

// Reads the whole text of a stored column: one object, white space around it allowed.
json::JsonResult<GlobalCollectionSettings> global_collection_settings_from_text(std::string_view text);
// Reads the value an enclosing command or row holds (buffered content).
json::JsonResult<GlobalCollectionSettings> global_collection_settings_from_buffered(const json::In& in);
// The compact form: listed keys in declared order, then the kept keys in byte order.
std::string global_collection_settings_to_json(const GlobalCollectionSettings& settings);
// The value form: the same keys, held in key order.
json::Value global_collection_settings_to_value(const GlobalCollectionSettings& settings);

}  // namespace tw::core
