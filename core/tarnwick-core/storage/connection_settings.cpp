#include "core/tarnwick-core/storage/connection_settings.h"

#include <fmt/format.h>

#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

Result<Connection> open_connection(const std::filesystem::path& path) {
  auto conn = Connection::open_read_write(path.string());
  if (!conn) {
    return std::unexpected(EngineError::make(
        ErrorCode::Storage, fmt::format("Could not open {}: {}.", path.string(), conn.error().text),
        "Check the data folder exists and is writable (set TW_DATA_DIR to another folder to test)."));
  }
  if (auto r = conn->set_busy_timeout(kOpenBusyTimeoutMs); !r) return std::unexpected(map_sqlite_error(r.error()));
  return std::move(*conn);
}

Result<void> set_connection_pragmas(Connection& conn) {
  if (auto r = conn.set_busy_timeout(kBusyTimeoutMs); !r) return std::unexpected(map_sqlite_error(r.error()));
  if (auto r = conn.execute_batch(
          "PRAGMA journal_mode = WAL;"
          "PRAGMA foreign_keys = ON;"
          "PRAGMA synchronous = FULL;"
          "PRAGMA temp_store = MEMORY;"
          "PRAGMA cache_size = -32000;"
          "PRAGMA wal_autocheckpoint = 1000;");
      !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  conn.set_statement_cache_capacity(kStatementCacheSize);
  return {};
}

}  // namespace tw::core
