// Applying one row change inside an open Writer: the put (insert or update) or delete of one row
// of one of the thirteen tables, in the file where the row belongs.
//
// A put is stamped with the command's clock. A put whose row has the stored row's content (see
// row_content.h) changes nothing and records nothing; otherwise the row is written, the five
// tables with per-field clocks get the command's clock on every field that changed ("_created"
// for a new row), and the change is recorded in the writer with its inverse (the stored row, or
// the delete of the new one). A delete of a row that is not stored records nothing. Beside the
// write it notes what else the change affects: entries whose search rows must be rebuilt,
// entries and collections whose AI access changed, and whether the line belongs in the locked
// file.
//
// On an error nothing is recorded in the writer; statements that already ran stay in the
// caller's transaction, which the caller rolls back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::json {
class Value;
}

namespace tw::core {

Result<void> apply_row_changes(Writer& writer, RowChange change);

// The put of an entry row whose stored row the caller has just read (`stored`, none when there
// is no row) and that nothing has written since: the same as apply_row_changes with the put,
// without reading the row again.
Result<void> apply_entry_put_over(Writer& writer, EntryRow row, std::optional<EntryRow> stored);

// The new field_hlc_json text of a row of a table with field clocks: {"_created": hlc} without
// a stored row; else the stored clocks (an unreadable stored text counts as none) with the
// writer's clock on every field whose content differs or is new. Both contents are the rows'
// content forms (row_content).
Result<std::string> next_field_clocks(const Writer& writer, FieldClockTable table, std::string_view id,
                                      const json::Value* stored_content, const json::Value& new_content);

// Whether a put of `row` over `stored` changes nothing: equal content forms, or, while
// `counts_updated_at` is set, equal forms with only "hlc" left out.
template <class Row>
bool row_unchanged(bool counts_updated_at, const Row& row, const Row& stored);

}  // namespace tw::core
