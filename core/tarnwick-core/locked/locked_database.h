// locked.sqlite, the second database of a data folder, encrypted page by page with the locked
// key: its schema and versions, creating and upgrading it, attaching it to an engine connection
// as the schema "locked", and the passes that run on it while an engine opens.
//
// The eight shared tables (entry, value, value_member, document, log, attachment, chat,
// chat_message) have the same columns, types and order in both files, so rows move between them
// with INSERT ... SELECT *. On every connection with the file attached, a TEMP view under each
// shared table's name joins main and locked with UNION ALL: an unqualified table name reads both
// files, while writes always name the file ("main." or "locked."). Collections, properties, tags
// and settings live only in main.sqlite.
//
// Files are upgraded only forwards, each step one transaction: a file newer than this program is
// refused untouched, and a failed step leaves it as it was.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/locked/locked_side_steps.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The version this program makes and knows: 1 holds entries, values, members, documents, the
// log, search and vectors; 2 adds chats and file records.
inline constexpr uint32_t LOCKED_SCHEMA_VERSION = 2;

// The version-1 tables, for an empty file (plain CREATE statements). Static text.
std::string_view locked_schema_v1_sql();
// The step from version 1 to 2 (file records, chats, messages), which also sets the version.
std::string_view locked_side_sql();

// The tables kept in both files, in the order they are checked and get their views.
inline constexpr std::array<std::string_view, 8> kSharedTables = {
    "entry", "value", "value_member", "document", "log", "attachment", "chat", "chat_message"};

// Creates or upgrades `folder`/locked.sqlite with `key`, on a connection of its own that is
// closed again. A wrong key shows here, before anything is written, as the storage error
// "locked.sqlite cannot be opened with this account's key: …". Read-only, the file is only
// opened and checked: a file that would need an upgrade fails as the upgrade does.
Result<void> migrate_locked(const std::filesystem::path& folder, const LockedKey& key,
                            StorageAccess access = StorageAccess::ReadWrite);

// Gives a freshly opened connection the locked key, before anything of its file is read. A
// wrong key shows only at the first read. The statement text is wiped after it ran.
SqlResult<void> apply_locked_key_pragma(Connection& conn, const LockedKey& key);

// Whether attaching compares the shared tables' columns in both files. A process's later
// connections skip it: its first connection compared them, after migrate_locked, and only a
// migration changes them.
enum class LockedColumns : uint8_t { Compare, Trusted };

// Attaches `folder`/locked.sqlite as "locked" to `conn` (which has main and vec), turns on
// secure delete in all three files, checks that each shared table has the same columns in both
// files (unless `columns` is Trusted), and makes the TEMP views. Safe to run on a connection
// that has it attached already.
Result<void> attach_locked(Connection& conn, const std::filesystem::path& folder, const LockedKey& key,
                           LockedColumns columns = LockedColumns::Compare);

// What open_locked made of the file: attached, or left alone because the key does not open it.
enum class LockedOpen : uint8_t { Attached, KeyDoesNotFit };

// migrate_locked then attach_locked on `conn`, the opening engine's first connection, with the
// file opened once when it needs nothing of migrate_locked (there, at this version, with the same
// columns as main.sqlite): the attach itself then checks the key and the version. Any other file
// goes through migrate_locked on a connection of its own, with its errors, and is attached after.
// A key that does not open the file is no error here: the file is left as it was and nothing is
// attached, so that the engine can open without it, as it does without a key.
Result<LockedOpen> open_locked(Connection& conn, const std::filesystem::path& folder, const LockedKey& key,
                               StorageAccess access);

// The storage error of a key that does not open locked.sqlite, as migrate_locked gives it, with
// `fix` as its fix: for the callers to whom that is an error (a restore that has other ways).
EngineError locked_key_mismatch_error(std::string fix);

struct TableColumn {
  std::string name;
  std::string type;  // as declared
  bool operator==(const TableColumn&) const = default;
};
// The columns of `schema`.`table` in column order; empty when there is no such table.
Result<std::vector<TableColumn>> table_columns(Connection& conn, std::string_view table, std::string_view schema);

// The readiness pass on the opening engine's writer (no transaction open): the first time, it
// rebuilds both search indexes with secure delete, sorts every entry to its side (a safety copy
// of main.sqlite first when any goes into the locked file), compacts the plain files when
// something moved and marks the account ready; later it only repairs entries found in both files
// and finishes a move that was cut off. Gives the number of entries it settled. Does nothing
// (0) while locked.sqlite is not attached or `steps` is null.
Result<int64_t> make_locked_ready(Connection& writer, const std::filesystem::path& folder,
                                  const std::filesystem::path& app_data, const LockedSideSteps* steps);

// Copies main.sqlite to `app_data`/backups/before-locked-<UTC YYYYMMDD-HHMMSS>.sqlite, unless a
// copy of that name exists already.
Result<void> save_before_locked_copy(const std::filesystem::path& folder, const std::filesystem::path& app_data);

// Decides from the "locked_side" mark whether the locked-side pass runs at open, and runs it
// through `steps`. `settled`: the readiness pass settled something. Does nothing while
// locked.sqlite is not attached or `steps` is null.
Result<void> run_locked_side_at_open(Connection& writer, const std::filesystem::path& folder,
                                     const std::filesystem::path& app_data, bool settled,
                                     const LockedSideSteps* steps);

// When TW_TRACE_OPEN is set (to anything), writes "tarnwick open: {step} at {time since
// started}" to standard error.
void trace_open(std::string_view step, std::chrono::steady_clock::time_point started);
// A duration with two decimals and its unit: "850.00ns", "12.34µs", "12.34ms", "1.50s".
std::string format_trace_duration(std::chrono::nanoseconds elapsed);

}  // namespace tw::core
