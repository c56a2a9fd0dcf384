// The small steps every remote row passes on its way in: its parents must be present with the
// creation clocks the sending device saw (units_present), it is read into a RowChange for the one
// row-change path of the write side (row_change_from_sync), and once applied it is stamped with
// the clocks that came with it (stamp_row_clocks), so that it carries the sender's clocks rather
// than this device's.
//
// All of it runs on the writer connection inside the sync round's transaction (and the remote
// line's savepoint). Table names arrive as data and reach SQL only through sql_name
// (synced_tables.h). SQL failures are storage errors; nothing here rolls back on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

// Whether the parents of the row (unit_of_row_key: its collection, entry and property, property
// and tag, or chat) are all stored here; with `pc` (the creation clocks the sender read, in the
// parents' order) each parent's creation clock must also equal its entry, a missing entry
// counting as the empty text and extra entries not looked at. A table without parents: true.
// `row` is the row's JSON form (null for a document).
Result<bool> units_present(Writer& writer, std::string_view table, std::string_view key, const json::Value& row,
                           std::optional<std::span<const std::string>> pc);

// The row change {"table", "op", "id": key, "row"} read as a RowChange; `row` none writes a null
// row (a delete). An unreadable row is the invalid error "A synced {table} row could not be
// read: {why}." asking to update both apps.
Result<RowChange> row_change_from_sync(std::string_view table, std::string_view op, std::string_view key,
                                       const json::Value* row);

// Overwrites the clock columns of the applied row with the remote ones: hlc always, the field
// clocks where the table keeps them ("{}" when none are given), updatedAt where the table has it
// and one is given. The row is found in the file where it lives (an entry's rows by the entry;
// chats, chat messages and attachments in every attached file). An unknown table does nothing;
// a row that is not there is no error.
Result<void> stamp_row_clocks(Connection& conn, std::string_view table, std::string_view key, std::string_view hlc,
                              const std::optional<FieldClocks>& field_clocks, std::optional<int64_t> updated_at);

// The row's "hlc" member when it is a text, else the empty text.
std::string row_json_hlc(const json::Value& row);

// The row's "updatedAt" member when it is an integer within the signed 64-bit range, else none.
std::optional<int64_t> row_json_updated_at(const json::Value& row);

}  // namespace tw::core::sync
