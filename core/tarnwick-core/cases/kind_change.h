// Bringing a property's stored data in line with its row after an update: a kind change
// converts or removes its values, members and documents; an update that keeps the kind trims
// the members when the property now holds one, and re-checks date values when it no longer
// takes a time of day.
//
// Everything is written through ordinary row changes of the open write (each with its inverse),
// so undoing the command's group brings all of it back. What a kind change cannot carry over is
// removed and counted, and the count reaches the caller as one "valueNotConverted" problem; it
// is not an error. Any failing read or row change ends the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct OpenWrite;
class Writer;

// The rows that hold a property's data, in the order the database gives them; rows of entries
// in the Trash included.
struct PropertyData {
  std::vector<ValueRow> values;
  std::vector<ValueMemberRow> members;
  std::vector<DocumentRow> documents;
};
Result<PropertyData> read_property_data(Connection& conn, std::string_view property_id);

// Converts or removes the stored data of `property` (already written with its new kind) from
// kind `from` to kind `to`.
Result<void> change_property_kind(OpenWrite& write, uint32_t index, const PropertyRow& property, PropertyKind from,
                                  PropertyKind to);

// After an update that kept the kind: the flags of the configuration before it.
Result<void> adjust_values_to_config(OpenWrite& write, uint32_t index, const PropertyRow& property,
                                     bool old_multiple, std::optional<TimeMode> old_time);

// Writes a fresh document of the entry and property whose text is `text` (its CRDT state made
// from the text alone), replacing any stored one.
Result<void> write_document_from_text(Writer& writer, std::string_view entry_id, std::string_view property_id,
                                      std::string_view text);

// Notes a problem of the command with the fix that points to undo.
void push_undo_notice(OpenWrite& write, uint32_t index, std::string code, std::string message,
                      std::optional<std::string> entry_id);

// The configuration of a property row.
PropertyConfig property_row_config(const PropertyRow& row);


}  // namespace tw::core
