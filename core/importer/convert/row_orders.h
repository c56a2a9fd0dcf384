// The orders in which converters take the rows of some v1 tables. Every sort is stable and
// ascending; a missing or unreadable key reads as 0 (or as the empty text), row ids break ties
// by their bytes.
#pragma once

#include <string>
#include <vector>

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// Pointers into the table, in order; the rows must outlive the result.
using RowOrder = std::vector<const V1Row*>;

// "position" as a v1 number; row id.
RowOrder position_order(const std::vector<V1Row>& rows);
// "created_at" as a v1 time; row id.
RowOrder created_order(const std::vector<V1Row>& rows);
// "grid_row" (missing: after every row that has one); "grid_col"; "position"; row id.
RowOrder grid_order(const std::vector<V1Row>& rows);
// "session_id"; "created_at" as a v1 time; row id.
RowOrder message_order(const std::vector<V1Row>& rows);
// "from_entry_id"; "property_settings_id"; "position"; row id.
RowOrder relation_order(const std::vector<V1Row>& rows);
// Setting ids: live before deleted, then position, then id. Every id must be in settings_by_id.
void sort_in_setting_order(const ConversionInputs& in, std::vector<std::string>& setting_ids);

}  // namespace tw::importer
