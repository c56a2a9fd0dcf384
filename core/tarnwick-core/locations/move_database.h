// One database file of a move (main.sqlite, locked.sqlite, vectors.sqlite): opened on a plain
// connection of its own, held locked against every other program, copied with SQLite's online
// backup into "<name>.moving" beside its destination, and proved sound (integrity and the same
// row count in every table) before anything depends on the copy.
//
// The engine's connections are never used here. Key bytes are never printed or put in an error.
// The small clean-up `remove_database_files` lives with the move's other steps
// (relocation_steps.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/tarnwick-core/locations/relocation_steps.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The move's error: message, fix and the close-others flag.
using MoveError = RelocateError;

// Row counts of every ordinary table of one file, by table name, and the newest change (the
// largest `seq` of `log`), present only when the file has a table named `log`.
struct TableCounts {
  std::map<std::string, uint64_t> tables;
  std::optional<int64_t> newest_change;
  bool operator==(const TableCounts&) const = default;
};

// What the move shows of one database file it checked or copied.
struct DbFileCheck {
  std::string file;      // the plain name, e.g. "main.sqlite"
  uint64_t bytes = 0;    // the file plus its "-wal"
  uint64_t rows = 0;     // the sum over all tables
  uint64_t tables = 0;   // the number of tables counted
  std::optional<int64_t> newest_change;
  bool operator==(const DbFileCheck&) const = default;
};

DbFileCheck db_file_check(std::string file, uint64_t bytes, const TableCounts& counts);

// A source file held in exclusive locking mode: no other connection can read or write it until
// the lock is dropped, which closes the connection. `counts` were read under the lock.
struct DbLock {
  Connection connection;
  std::string file;             // "main.sqlite" and so on
  std::filesystem::path path;   // the locked file itself
  TableCounts counts;
};

// Opens an existing file for reading and writing (never creating it), without SQLite's mutex,
// with a busy time-out of 2 seconds. With `key` (locked.sqlite's key) the key is set before
// anything is read.
std::expected<Connection, MoveError> open_database_for_move(const std::filesystem::path& path,
                                                            const LockedKey* key = nullptr);

// Counts the rows of every table except SQLite's own and virtual tables (their shadow tables are
// counted), and reads the newest change when there is a `log` table.
SqlResult<TableCounts> count_table_rows(Connection& conn);

// Empties the file's write-ahead log into it and locks `data_folder`/`file` for the move. A
// reader still on the log makes the file refused rather than copied half; a program that holds
// the file gives the close-others error; a file that is no database (or a wrong key) gives
// "Could not open ...".
std::expected<DbLock, MoveError> lock_database_for_move(const std::filesystem::path& data_folder,
                                                        std::string_view file, const LockedKey* key = nullptr);

// Copies the locked file into `destination`/"<file>.moving" (a leftover copy there is removed
// first), checks its integrity and that every table has the lock's count and the same newest
// change. The result names the plain file and sizes the copy. A copy that fails its check is
// removed again (with its "-wal", "-shm" and "-journal").
std::expected<DbFileCheck, MoveError> copy_database_for_move(DbLock& lock, const std::filesystem::path& destination,
                                                             const LockedKey* key = nullptr);

// "Another program has {path} open ({error})." with the close-others fix.
MoveError lock_failed_error(const std::filesystem::path& path, std::string_view error);
// "The copy of {file} did not pass its check: {detail}." (the move's copy check).
inline MoveError copy_failed_error(std::string_view file_name, std::string_view detail) {
  return copy_check_error(file_name, detail);
}

// The rows-differ detail of a copy whose counts are not the source's, "the rows differ (entry
// 10 → 9)"; none when the counts agree.
std::optional<std::string> rows_differ_detail(const TableCounts& source, const TableCounts& copy);

// The size of the file plus its "-wal"; a file that cannot be read counts 0.
uint64_t database_size_with_wal(const std::filesystem::path& path);

}  // namespace tw::core
