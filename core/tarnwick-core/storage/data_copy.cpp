#include "core/tarnwick-core/storage/data_copy.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <system_error>

#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The schema version of locked.sqlite. sqlcipher_export copies tables but not the version in
// the file header, so the copy gets it written explicitly.
constexpr int kLockedSchemaVersion = 2;

// A text that holds key material: wiped when it goes. Built in place with a reserved size, so
// no stale copy is left behind in a reallocated buffer.
class SecretText {
 public:
  explicit SecretText(size_t capacity) { s_.reserve(capacity); }
  ~SecretText() { OPENSSL_cleanse(s_.data(), s_.capacity()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return s_; }
  std::string_view view() const { return s_; }

 private:
  std::string s_;
};

// SQLCipher's raw-key form: x'<64 lower-case hex digits>'.
void append_raw_key(std::string& out, const LockedKey& key) {
  out += "x'";
  append_hex(out, key);
  out += '\'';
}
constexpr size_t kRawKeySize = 2 + 64 + 1;

// open_connection creates a missing file; a copy must not leave an empty database behind in
// the data folder, so the source has to be there first.
Result<void> require_source(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {};
  return std::unexpected(EngineError::make(
      ErrorCode::Storage, fmt::format("Could not open {}: the file does not exist.", path.string()),
      "Check the data folder exists and is writable (set TW_DATA_DIR to another folder to test)."));
}

Result<Connection> open_with_pragmas(const fs::path& path) {
  auto conn = open_connection(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = set_connection_pragmas(*conn); !r) return std::unexpected(std::move(r.error()));
  return std::move(*conn);
}

// Removes a database file with the journal files SQLite keeps beside it: a stale write-ahead
// log left next to a new file of the same name could otherwise be replayed into it. Failures
// are ignored; ATTACH reports a destination that is still in the way.
void remove_database_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path companion = path;
    companion += suffix;
    fs::remove(companion, ec);
  }
}

Result<void> rebuild(const fs::path& path) {
  auto conn = open_with_pragmas(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  if (auto r = conn->execute_batch("VACUUM"); !r) return std::unexpected(map_sqlite_error(r.error()));
  auto st = prepare_sql(*conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = mapped(query_row(*st, {}, column<int64_t>(0))); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Result<void> copy_main_database(const fs::path& folder, const fs::path& destination) {
  const fs::path source = folder / "main.sqlite";
  if (auto r = require_source(source); !r) return r;
  auto conn = open_with_pragmas(source);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto st = prepare_sql(*conn, "VACUUM main INTO ?1");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {destination.string()}); !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

Result<void> copy_locked_database(const fs::path& folder, const LockedKey& key, const fs::path& destination) {
  const fs::path source = folder / "locked.sqlite";
  if (auto r = require_source(source); !r) return r;
  std::error_code ec;
  if (fs::equivalent(source, destination, ec)) {
    return std::unexpected(EngineError::make(ErrorCode::Invalid,
                                             "The copy of locked.sqlite cannot replace locked.sqlite itself.",
                                             "Choose a destination outside the database files."));
  }
  remove_database_file(destination);

  auto conn = open_connection(source);
  if (!conn) return std::unexpected(std::move(conn.error()));

  SecretText raw_key(kRawKeySize);
  append_raw_key(raw_key.text(), key);
  {
    // PRAGMA takes no parameters, so the key is part of the statement text. It goes through
    // the batch runner, never through the statement cache, which would keep the text as a key.
    SecretText pragma(kRawKeySize + 16);
    pragma.text() += "PRAGMA key = \"";
    pragma.text() += raw_key.view();
    pragma.text() += '"';
    if (auto r = conn->execute_batch(pragma.view()); !r) return std::unexpected(map_sqlite_error(r.error()));
  }
  // A wrong key shows here, when the file is first read.
  if (auto r = set_connection_pragmas(*conn); !r) return std::unexpected(std::move(r.error()));

  {
    auto attach = prepare_sql(*conn, "ATTACH DATABASE ?1 AS tw_copy KEY ?2");
    if (!attach) return std::unexpected(map_sqlite_error(attach.error()));
    if (auto r = run_prepared_statement(*attach, {destination.string(), raw_key.view()}); !r) {
      return std::unexpected(map_sqlite_error(r.error()));
    }
  }

  // One read transaction, so the export sees one committed state of locked.sqlite.
  if (auto r = conn->execute_batch("BEGIN"); !r) return std::unexpected(map_sqlite_error(r.error()));
  auto exported = [&]() -> Result<void> {
    auto st = prepare_sql(*conn, "SELECT sqlcipher_export('tw_copy')");
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    if (auto r = query_row(*st, {}, column<SqlValue>(0)); !r) return std::unexpected(map_sqlite_error(r.error()));
    return {};
  }();
  if (!exported) {
    (void)conn->execute_batch("ROLLBACK");
    return exported;
  }
  // The export is only in the copy once this commit succeeds, so its failure is the result.
  if (auto r = conn->execute_batch("COMMIT"); !r) return std::unexpected(map_sqlite_error(r.error()));

  if (auto r = conn->execute_batch(
          fmt::format("PRAGMA tw_copy.user_version = {}; DETACH DATABASE tw_copy;", kLockedSchemaVersion));
      !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

void checkpoint_all(Connection& conn) {
  static constexpr std::string_view kCheckpoints[] = {
      "PRAGMA main.wal_checkpoint(TRUNCATE)",
      "PRAGMA vec.wal_checkpoint(TRUNCATE)",
      "PRAGMA locked.wal_checkpoint(TRUNCATE)",
  };
  for (std::string_view sql : kCheckpoints) {
    // A schema that is not attached fails to prepare; that is expected and ignored.
    auto st = prepare_sql(conn, sql);
    if (st) (void)query_row(*st, {}, column<SqlValue>(0));
  }
}

void compact_after_first_move(Connection& writer, const fs::path& folder) {
  // Merges every segment of the word index into one; only saves space, so a failure is fine.
  (void)writer.execute_batch("INSERT INTO main.search_fts (search_fts) VALUES ('optimize')");
  checkpoint_all(writer);
  // locked.sqlite was checkpointed above; it is not rebuilt, it only grew.
  for (const char* file : {"main.sqlite", "vectors.sqlite"}) {
    const fs::path path = folder / file;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    if (auto r = rebuild(path); !r) {
      fmt::print(stderr, "tarnwick: could not rebuild {} after the first move to locked.sqlite: {}\n", file,
                 r.error().text());
    }
  }
}

}  // namespace tw::core
