// The mark lives on the SQLite connection itself (client data under one name), so it is made and
// freed with the connection, and a new connection never inherits the mark of a closed one that
// happened to sit at the same address.
#include "core/tarnwick-core/e2e/key_tables_mark.h"

#include <sqlite3.h>

#include <atomic>

#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
namespace {

constexpr const char* kKeyTablesMarkName = "tw.key_tables_mark";

struct KeyTablesMark {
  uint64_t connection = 0;
  uint64_t writes = 0;
  // main.sqlite's data version when the last write was made, while it may still be rolled back.
  std::optional<uint32_t> written_at;
  // A write was made when SQLite gave no data version: nothing is trusted on this connection.
  bool lost = false;
};

uint64_t next_mark_number() {
  // Only hands out numbers that no two marks of this process share.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void free_mark(void* mark) { delete static_cast<KeyTablesMark*>(mark); }

// The connection's mark, made on first use; null when SQLite could not keep it.
KeyTablesMark* mark_of(sqlite3* db) {
  if (auto* mark = static_cast<KeyTablesMark*>(sqlite3_get_clientdata(db, kKeyTablesMarkName))) return mark;
  auto* made = new KeyTablesMark{next_mark_number(), 0, std::nullopt, false};
  // On failure SQLite has already called free_mark on it.
  if (sqlite3_set_clientdata(db, kKeyTablesMarkName, made, free_mark) != SQLITE_OK) return nullptr;
  return made;
}

std::optional<uint32_t> main_data_version(sqlite3* db) {
  unsigned int version = 0;
  // A null name is SQLite's own way to name main: the file is taken straight from the connection
  // rather than found by comparing the name with every attached schema's, as "main" would be.
  if (sqlite3_file_control(db, nullptr, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return version;
}

}  // namespace

void note_key_tables_write(Connection& conn) {
  sqlite3* db = conn.handle();
  if (db == nullptr) return;
  KeyTablesMark* mark = mark_of(db);
  // Without a mark no stamp is ever given on this connection, which is safe.
  if (mark == nullptr) return;
  ++mark->writes;
  // Outside a transaction the statement has committed already; nothing can take it back.
  if (sqlite3_get_autocommit(db) != 0) return;
  const auto version = main_data_version(db);
  if (!version) {
    mark->lost = true;
    return;
  }
  mark->written_at = *version;
}

std::optional<KeyTablesStamp> key_tables_stamp(Connection& conn) {
  sqlite3* db = conn.handle();
  if (db == nullptr || sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE) return std::nullopt;
  KeyTablesMark* mark = mark_of(db);
  if (mark == nullptr || mark->lost) return std::nullopt;
  const auto version = main_data_version(db);
  if (!version) return std::nullopt;
  if (mark->written_at) {
    // The data version stays put for as long as a transaction is open and moves with every
    // commit, so an equal one means the write's transaction may still be running.
    if (*mark->written_at == *version) return std::nullopt;
    mark->written_at.reset();
  }
  return KeyTablesStamp{mark->connection, mark->writes, *version};
}

}  // namespace tw::core
