// Every SQLite connection of the engine (writer, reader, the locked file's own, the ones that
// make copies) is opened and set up here, so all of them share one set of settings.
#pragma once

#include <filesystem>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr int kOpenBusyTimeoutMs = 5000;
inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr size_t kStatementCacheSize = 128;

// Opens `path` read-write (created when missing) for use by one thread at a time.
Result<Connection> open_connection(const std::filesystem::path& path);

// Busy time-out of 10 s, WAL, foreign keys, full synchronous commits, memory temp store,
// a 32,000 KiB page cache, checkpoints at 1,000 pages, 128 cached statements.
Result<void> set_connection_pragmas(Connection& conn);

}  // namespace tw::core
