#include "core/tarnwick-core/storage/connection_settings.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include "core/schema/permissions/settings_links.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

namespace {

namespace fs = std::filesystem;

// The first page of a write-ahead log's index, which a process using the log makes.
constexpr uintmax_t kShmIndexBytes = 32768;

// A URI keeps every byte of the path: all but the plainly safe ones %-escaped, "/" too (SQLite
// decodes the whole path, and no escaped path can be taken for an authority).
std::string sqlite_uri_path(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  return schema::percent_encode(absolute.native());
}

// Whether the file's write-ahead log has an index that a reader can read through.
bool wal_has_readable_index(const fs::path& file) {
  std::error_code ec;
  fs::path wal = file;
  wal += "-wal";
  fs::path shm = file;
  shm += "-shm";
  if (!fs::exists(wal, ec) || ec) return false;
  const uintmax_t size = fs::file_size(shm, ec);
  return !ec && size >= kShmIndexBytes;
}

bool path_writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

std::string read_only_uri(const fs::path& file) {
  return fmt::format("file:{}?mode=ro{}", sqlite_uri_path(file), wal_has_readable_index(file) ? "" : "&immutable=1");
}

bool is_read_only(const Connection& conn) { return conn && sqlite3_db_readonly(conn.handle(), "main") == 1; }

std::string attach_name(const Connection& conn, const fs::path& file) {
  if (is_read_only(conn)) return read_only_uri(file);
  return file.native();
}

StorageAccess folder_access(const fs::path& folder) {
  if (!path_writable(folder)) return StorageAccess::ReadOnly;
  std::error_code ec;
  for (std::string_view name : {"main.sqlite", "locked.sqlite", "vectors.sqlite"}) {
    const fs::path file = folder / name;
    if (fs::exists(file, ec) && !path_writable(file)) return StorageAccess::ReadOnly;
  }
  return StorageAccess::ReadWrite;
}

bool is_write_refusal(const SqliteError& error) {
  if (error.kind != SqliteErrorKind::Sqlite) return false;
  switch (error.code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

EngineError read_only_write_error(const fs::path& folder, std::string_view why) {
  return EngineError::make(
      ErrorCode::Storage,
      fmt::format("The data folder {} opened read-only ({}), so nothing can be changed.", folder.string(), why),
      "Make the folder and its files writable for this user, or free space on its disk, then try again.");
}

Result<Connection> open_connection(const std::filesystem::path& path, StorageAccess access) {
  auto conn = access == StorageAccess::ReadWrite
                  ? Connection::open_read_write(path.string())
                  : Connection::open(read_only_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    return std::unexpected(EngineError::make(
        ErrorCode::Storage, fmt::format("Could not open {}: {}.", path.string(), conn.error().text),
        "Check the data folder exists and is writable (set TW_DATA_DIR to another folder to test)."));
  }
  if (auto r = conn->set_busy_timeout(kOpenBusyTimeoutMs); !r) return std::unexpected(map_sqlite_error(r.error()));
  return std::move(*conn);
}

SqlResult<void> apply_connection_pragmas(Connection& conn) {
  if (auto r = conn.set_busy_timeout(kBusyTimeoutMs); !r) return r;
  // On a read-only connection the journal mode stays what the file has; the rest are settings
  // of the connection itself.
  if (auto r = conn.execute_batch(
          "PRAGMA journal_mode = WAL;"
          "PRAGMA foreign_keys = ON;"
          "PRAGMA synchronous = FULL;"
          "PRAGMA temp_store = MEMORY;"
          "PRAGMA cache_size = -32000;"
          "PRAGMA wal_autocheckpoint = 1000;");
      !r) {
    return r;
  }
  conn.set_statement_cache_capacity(kStatementCacheSize);
  return {};
}

Result<void> set_connection_pragmas(Connection& conn) {
  if (auto r = apply_connection_pragmas(conn); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

}  // namespace tw::core
