// Reads of one field of an entry in a built-in collection, whose properties are known by a fixed
// id and a name: found by the id first, then by the exact name, so a property the person renamed
// is still found, and one the person added under the name stands in when the fixed one is gone.
// A property that is found neither way reads as no value, with nothing read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The fixed id of the built-in collection that holds the skills.
inline constexpr std::string_view kSkillsCollectionId = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";

// The Skills collection: the built-in one while it exists and is not in the Trash, else the
// oldest collection out of the Trash named Skills in any ASCII case, else none.
Result<std::optional<std::string>> skills_collection_id(Connection& conn);

// The oldest property of the collection, out of the Trash, whose name equals `name` in any ASCII
// case; none when there is none.
Result<std::optional<std::string>> property_id_by_name(Connection& conn, std::string_view collection_id,
                                                       std::string_view name);

// The collection's property named pinned in any ASCII case, out of the Trash; none when there is
// none.
Result<std::optional<std::string>> pinned_property_id(Connection& conn, std::string_view collection_id);

struct PropertyKey {
  std::string_view name;
  std::string_view id;
};

// The first property with the key's id, else the first with exactly its name, else none.
const PropertyRow* find_keyed_property(std::span<const PropertyRow> properties, PropertyKey key);

// The text of the entry's value for the property; none without a value row or with an empty text.
Result<std::optional<std::string>> entry_text_value(std::span<const PropertyRow> properties, Connection& conn,
                                                    std::string_view entry_id, PropertyKey key);

// Whether the entry holds a value row or a document for the property.
Result<bool> entry_has_value(std::span<const PropertyRow> properties, Connection& conn, std::string_view entry_id,
                             PropertyKey key);

}  // namespace tw::core
