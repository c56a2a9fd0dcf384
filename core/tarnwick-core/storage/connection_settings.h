// Every SQLite connection of the engine (writer, reader, the locked file's own, the ones that
// make copies) is opened and set up here, so all of them share one set of settings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr int kOpenBusyTimeoutMs = 5000;
inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr size_t kStatementCacheSize = 128;

// How an engine reaches the files of its data folder. ReadOnly where nothing can be written
// there (the folder or a file without write permission, a read-only disk, a full disk): reads
// work as usual and every write is refused. A reader cannot make the shared-memory index of a
// write-ahead log, so a file whose log has no such index (no process has it open) is opened as
// unchanging ("immutable"); with another process at work on it, its index is read instead.
enum class StorageAccess { ReadWrite, ReadOnly };

// Opens `path` for use by one thread at a time: read-write, created when missing; or read-only
// as above, never created.
Result<Connection> open_connection(const std::filesystem::path& path,
                                   StorageAccess access = StorageAccess::ReadWrite);

// Whether `conn` was opened read-only (by open_connection, or by SQLite because the file could
// not be written).
bool is_read_only(const Connection& conn);
// The name to ATTACH `file` by on `conn`: its path's bytes unchanged on a read-write connection;
// on a read-only one a URI that opens it read-only in the same way.
std::string attach_name(const Connection& conn, const std::filesystem::path& file);
// The read-only URI of `file`.
std::string read_only_uri(const std::filesystem::path& file);

// The access a data folder allows before anything is tried: ReadOnly when the folder, or a data
// file in it, is not writable for this process.
StorageAccess folder_access(const std::filesystem::path& folder);
// Whether a failure of SQLite means that the files cannot be written (no permission, read-only,
// no room, the log's index cannot be made), so that a read-only open may still read them.
bool is_write_refusal(const SqliteError& error);

// The storage error of every write on an engine that opened read-only, `why` saying what made it so.
EngineError read_only_write_error(const std::filesystem::path& folder, std::string_view why);

// Busy time-out of 10 s, WAL, foreign keys, full synchronous commits, memory temp store,
// a 32,000 KiB page cache, checkpoints at 1,000 pages, 128 cached statements.
Result<void> set_connection_pragmas(Connection& conn);
// The same, with SQLite's own failure (whose code tells a refused write from other failures).
SqlResult<void> apply_connection_pragmas(Connection& conn);

}  // namespace tw::core
