#include "core/tarnwick-core/storage/storage_log.h"

#include <sqlite3.h>

#include <deque>
#include <mutex>

#include <fmt/format.h>

namespace tw::core {
namespace {

constexpr size_t kKeptLines = 64;
// One line is a statement's failure: enough to tell what failed, never a whole document.
constexpr size_t kMaxLineBytes = 1024;

struct StorageLog {
  std::mutex mu;
  std::deque<std::string> lines;
};

StorageLog& storage_log() {
  static StorageLog log;
  return log;
}

// SQLite calls this on whichever thread met the problem, with its own mutexes possibly held: it
// must not call SQLite back, only keep the line.
void keep_sqlite_line(void*, int code, const char* message) {
  std::string line = fmt::format("{}: {}", code, message ? message : "");
  if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
  StorageLog& log = storage_log();
  std::lock_guard lock(log.mu);
  if (log.lines.size() == kKeptLines) log.lines.pop_front();
  log.lines.push_back(std::move(line));
}

}  // namespace

void install_storage_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Refused once SQLite has started (a program that opened a connection by other means first):
    // its lines then go nowhere, which is still not the terminal.
    (void)sqlite3_config(SQLITE_CONFIG_LOG, &keep_sqlite_line, nullptr);
    if (sqlite3_initialize() != SQLITE_OK) return;
    // SQLCipher's log settings are process-wide and can only be set through a pragma; an
    // in-memory connection is enough.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
      (void)sqlite3_exec(db, "PRAGMA cipher_log = off; PRAGMA cipher_log_level = NONE;", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
  });
}

std::vector<std::string> recent_storage_log() {
  StorageLog& log = storage_log();
  std::lock_guard lock(log.mu);
  return {log.lines.begin(), log.lines.end()};
}

}  // namespace tw::core
