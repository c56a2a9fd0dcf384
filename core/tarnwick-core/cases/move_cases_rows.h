// The reads behind moving entries to another collection and copying them: everything an entry
// holds (its value, member and document rows), the rule that picks the target property for a
// value carried to another collection, and the check whether a move changes where an entry
// lives for sync. All run inside the open write on the write connection and write nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The rows one entry holds, each list in the order the database gives it.
struct EntryValueRows {
  std::vector<ValueRow> values;
  std::vector<ValueMemberRow> members;
  std::vector<DocumentRow> documents;
};

// Every value, member and document row of the entry (whatever property it belongs to).
Result<EntryValueRows> read_entry_value_rows(Connection& conn, std::string_view entry_id);

// Every property of a collection, those in the Trash too, by id.
using PropertiesById = std::map<std::string, PropertyRow, std::less<>>;
Result<PropertiesById> read_properties_by_id(Connection& conn, std::string_view collection_id);

// Source property id to target property id, as a move command sends it.
using PropertyMap = std::map<std::string, std::string, std::less<>>;

// The target property for data of `source_property_id`, or null: the one the map names when the
// map has the source id (none when that is not a live target property; names are not tried
// then); else the first live target property (in the order given) of the source property's kind
// whose name equals the source's in full Unicode lower case; none when the source collection has
// no such property. The pointer is into `target_live`.
const PropertyRow* target_property_for(const PropertyMap& property_map, const std::vector<PropertyRow>& target_live,
                                       const PropertiesById& source_properties, std::string_view source_property_id);

// Where an item lives for sync, from most shared to most private.
inline constexpr std::string_view kPlaceCloud = "Cloud Sync";
inline constexpr std::string_view kPlaceEndToEnd = "end-to-end";
inline constexpr std::string_view kPlaceDevice = "This device only";

struct PlaceChange {
  std::string current;
  std::string next;
};

// None when moving the entry into the target collection keeps it at least as private as it is
// now, else the pair of places. A database without sync state has no places: none. Where sync
// state exists this program cannot tell the places (sync is not part of it), so the answer is
// a refusal, never a guess that lets the move through.
Result<std::optional<PlaceChange>> place_change_for_move(Connection& conn, std::string_view entry_id,
                                                         std::string_view target_collection_id);

}  // namespace tw::core
