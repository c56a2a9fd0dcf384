// Bringing main.sqlite to the schema version this program knows, and the small key/value
// access to its `meta` table.
//
// Files are upgraded only forwards: a file newer than this program is refused untouched, and
// each upgrade step is one transaction, so a failed step leaves the file exactly as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Checks (when `needs_check`: the last process on this file may have ended without closing)
// and upgrades the file on `conn` to the current schema version. Gives whether the quick
// check ran (a new file is never checked).
Result<bool> open_main_database(Connection& conn, bool needs_check);

// The value of a `meta` key, or none when the key has no row.
Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key);
// The value of a `meta` key; when the key has no row, `value` is written unless another process
// wrote one a moment earlier, and what is stored is given back. Writes only when the key is new.
Result<std::string> meta_get_or_insert(Connection& conn, std::string_view key, std::string_view value);
// Writes a `meta` key, inside whatever transaction the caller has open.
Result<void> meta_set(Connection& conn, std::string_view key, std::string_view value);

// Makes schema::kEntryOwnGateIndex in the attached schema `schema` ("main" or "locked") where the
// file has the entry table but not the index, and is open for writing. Another connection holding the write lock leaves
// it for the next open: every query it serves gives the same answer without it, only slower.
Result<void> ensure_entry_own_gate_index(Connection& conn, std::string_view schema);

// Adds the chat columns model, effort and mode to the connection's `main` schema where missing.
Result<void> ensure_chat_columns(Connection& conn);

}  // namespace tw::core
