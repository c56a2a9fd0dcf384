// The payloads of the commands that make, change, copy, move and trash entries, and EntryDate,
// an entry's date as those commands carry it. Plain optional keys read null like a missing key;
// the ThreeState fields of UpdateEntry are the ones an entry may lack (icon, banner, its own AI
// choice, order key), so null clears them. Times are UTC milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/commands/three_state.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/settings/banner.h"

namespace tw::core {

// "allDay" false is the default and is never written; the engine checks that the end is not
// before the start and that "tz" is an IANA zone.
struct EntryDate {
  int64_t start = 0;
  std::optional<int64_t> end;
  std::optional<std::string> tz;
  bool all_day = false;
  bool operator==(const EntryDate&) const = default;
};

struct CreateEntry {
  std::string id;
  std::string collection_id;
  std::optional<std::string> parent_id;  // none: top level
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::optional<EntryDate> date;     // none: the engine chooses
  std::optional<Banner> banner;
  std::optional<AiAccess> ai;        // none: inherit the collection's
  std::optional<bool> hidden;
  std::optional<std::string> order_key;
  std::optional<int64_t> created_at;  // importer only
  std::optional<int64_t> updated_at;  // importer only
  std::optional<int64_t> deleted_at;  // importer only
  std::optional<bool> skip_default_children;
  bool operator==(const CreateEntry&) const = default;
};

struct UpdateEntry {
  std::string id;
  std::optional<std::string> title;  // never cleared; the empty text is a title
  ThreeState<std::string> icon;
  std::optional<EntryDate> date;     // never cleared
  ThreeState<Banner> banner;
  ThreeState<AiAccess> ai;           // cleared: inherit the collection's again
  std::optional<bool> hidden;
  ThreeState<std::string> order_key;
  bool operator==(const UpdateEntry&) const = default;
};

// Without "withChildren" the sub-entries go to the Trash too; false moves them to the top level.
struct DeleteEntry {
  std::string id;
  bool with_children = true;
  bool operator==(const DeleteEntry&) const = default;
};

struct DuplicateEntry {
  std::string id;
  std::string new_id;
  bool operator==(const DuplicateEntry&) const = default;
};

// "parentId" is always written, null for the top level; in the array form its place is required.
struct MoveEntry {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> order_key;
  bool operator==(const MoveEntry&) const = default;
};

// Source property id to target property id, for values that should not go by name; written in
// key order, left out when empty, and never null.
struct MoveToCollection {
  std::vector<std::string> ids;
  std::string collection_id;
  std::map<std::string, std::string, std::less<>> property_map;
  bool operator==(const MoveToCollection&) const = default;
};

// The compact text and the value form of an entry date: "start", then "end" and "tz" when set,
// then "allDay" only when true.
std::string entry_date_to_json(const EntryDate& date);
json::Value entry_date_to_value(const EntryDate& date);

}  // namespace tw::core
