// The stored end-to-end state of a device: the eight end-to-end tables of main.sqlite (never the
// locked file) and the named values of main.sync_e2e. The tables are made together, by one batch,
// the first time something is written; readers never make them and read a missing table as empty.
//
// Every operation runs on the connection and inside the transaction its caller holds, so what it
// writes commits or rolls back with the caller's work. Errors are storage EngineErrors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The names under which main.sync_e2e keeps its values. No other name is written.
namespace e2e_key {
inline constexpr std::string_view kRecord = "record";                  // this device's KeysRecord
inline constexpr std::string_view kDirty = "dirty";                    // "1": record goes out next
inline constexpr std::string_view kPendingRecord = "pending_record";   // next epoch, not open yet
inline constexpr std::string_view kPendingFrom = "pending_from";       // who sent pending_record
inline constexpr std::string_view kLockedTag = "locked_tag";           // "<locked key id>:<root id>"
inline constexpr std::string_view kLockedCopy = "locked_copy";         // this device's LockedCopy
inline constexpr std::string_view kLockedCopyOfPrefix = "locked_copy:";  // + another device's id
inline constexpr std::string_view kLockedSent = "locked_sent";
inline constexpr std::string_view kRecvSent = "recv_sent";
inline constexpr std::string_view kOldRoots = "old_roots";
inline constexpr std::string_view kHeldIntake = "held_intake";
inline constexpr std::string_view kSnapshotDue = "snapshot_due";
inline constexpr std::string_view kPastRemovedAt = "past_removed_at";
}  // namespace e2e_key

// The most retired root ids old_roots keeps; the oldest go first.
inline constexpr size_t kMaxOldRoots = 64;

// The eight CREATE TABLE IF NOT EXISTS statements, one per line, always run whole.
std::string_view e2e_schema_sql();

// Makes whatever end-to-end table is missing (the whole batch).
Result<void> ensure_e2e_tables(Connection& conn);

// Whether main holds a table of this name (as SQLite's statements find it, whatever its case).
// `name` is one of the engine's fixed names.
Result<bool> main_table_exists(Connection& conn, std::string_view name);

Result<bool> sync_e2e_exists(Connection& conn);
// The value under `key`, or none (also when the table is missing).
Result<std::optional<std::string>> sync_e2e_get(Connection& conn, std::string_view key);
// The only two writers of main.sync_e2e: each counts its write on the connection's key-table mark
// (key_tables_mark.h), which the key cache relies on to skip reading the stored record again.
// Makes the tables when missing, then writes or replaces the value under `key`.
Result<void> sync_e2e_put(Connection& conn, std::string_view key, std::string_view value);
// Removes `key`; a missing key or table is no error and writes nothing.
Result<void> sync_e2e_delete(Connection& conn, std::string_view key);

// The stored record (or pending record), none when missing; a stored text that does not read
// is the internal error for unreadable stored JSON.
Result<std::optional<KeysRecord>> load_keys_record(Connection& conn);
Result<std::optional<KeysRecord>> load_pending_record(Connection& conn);
// Writes `record` compactly under "record" and, only with `mark_dirty`, "1" under "dirty"; it
// never writes "0".
Result<void> store_keys_record(Connection& conn, const KeysRecord& record, bool mark_dirty);
// Deletes "pending_record", then "pending_from".
Result<void> clear_pending_record(Connection& conn);
Result<bool> has_keys_record(Connection& conn);
// Whether "dirty" holds exactly "1"; anything else, or nothing, is clean.
Result<bool> keys_record_dirty(Connection& conn);
// Appends a retired root id (hexadecimal text) to "old_roots" unless it is there, keeps the last
// kMaxOldRoots and writes the list back, also when nothing changed. An unreadable stored list
// counts as empty.
Result<void> add_old_root(Connection& conn, std::string_view root_id_hex);

}  // namespace tw::core
