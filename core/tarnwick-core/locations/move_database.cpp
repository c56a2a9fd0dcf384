#include "core/tarnwick-core/locations/move_database.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/tarnwick-core/locked/locked_database.h"

namespace tw::core {

namespace fs = std::filesystem;

namespace {

// Long enough for a writer finishing its commit, short enough that a move against a program that
// keeps the file busy fails at once rather than seeming to hang.
constexpr int kMoveBusyTimeoutMs = 2000;
// Pages copied per backup step; the steps follow each other without a pause, since the source is
// locked against everyone else anyway.
constexpr int kBackupPagesPerStep = 1024;

constexpr std::string_view kMoveTableNamesSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
    "AND coalesce(sql, '') NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name";

// A table name as a quoted identifier, so that any name, even one holding a double quote, is
// counted as itself.
std::string move_quoted_table_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string move_db_error_text(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text ? std::string(text) : std::string("unknown error");
}

std::string move_count_text(const std::optional<int64_t>& v) { return v ? fmt::format("{}", *v) : "none"; }

SqlResult<std::string> move_integrity_first_row(Connection& conn) {
  auto st = prepare_sql(conn, "PRAGMA integrity_check");
  if (!st) return std::unexpected(std::move(st.error()));
  return query_row(*st, {}, column<std::string>(0));
}

// The checkpoint's one row: busy, frames in the log, frames checkpointed.
struct MoveCheckpointRow {
  int64_t busy = 0;
  int64_t log_frames = 0;
  int64_t checkpointed = 0;
};

SqlResult<MoveCheckpointRow> move_truncate_checkpoint(Connection& conn) {
  auto st = prepare_sql(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) return std::unexpected(std::move(st.error()));
  return query_row(*st, {}, [](const Row& row) -> SqlResult<MoveCheckpointRow> {
    MoveCheckpointRow out;
    auto busy = row.get<int64_t>(0);
    if (!busy) return std::unexpected(std::move(busy.error()));
    auto log = row.get<int64_t>(1);
    if (!log) return std::unexpected(std::move(log.error()));
    auto done = row.get<int64_t>(2);
    if (!done) return std::unexpected(std::move(done.error()));
    out.busy = *busy;
    out.log_frames = *log;
    out.checkpointed = *done;
    return out;
  });
}

// Runs the whole online backup from the locked source into `copy`; the failure's text, if any.
std::optional<std::string> move_run_backup(Connection& source, Connection& copy, bool& started) {
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  started = backup != nullptr;
  if (!backup) return move_db_error_text(copy.handle());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
  } while (rc == SQLITE_OK);
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    // The destination connection carries the error of the whole backup once it is finished.
    std::string text = move_db_error_text(copy.handle());
    if (text == "not an error") text = sqlite3_errstr(rc);
    return text;
  }
  return std::nullopt;
}

}  // namespace

DbFileCheck db_file_check(std::string file, uint64_t bytes, const TableCounts& counts) {
  DbFileCheck out;
  out.file = std::move(file);
  out.bytes = bytes;
  for (const auto& [name, count] : counts.tables) out.rows += count;
  out.tables = counts.tables.size();
  out.newest_change = counts.newest_change;
  return out;
}

std::expected<Connection, MoveError> open_database_for_move(const fs::path& path, const LockedKey* key) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    return std::unexpected(
        relocate_unchanged_error(fmt::format("Could not open {}: {}.", path.string(), conn.error().text)));
  }
  if (auto r = conn->set_busy_timeout(kMoveBusyTimeoutMs); !r) {
    return std::unexpected(
        relocate_unchanged_error(fmt::format("Could not open {}: {}.", path.string(), r.error().text)));
  }
  if (key) {
    if (auto r = apply_locked_key_pragma(*conn, *key); !r) {
      return std::unexpected(relocate_unchanged_error(fmt::format("Could not use the locked key: {}.", r.error().text)));
    }
  }
  return std::move(*conn);
}

SqlResult<TableCounts> count_table_rows(Connection& conn) {
  auto names_st = prepare_sql(conn, kMoveTableNamesSql);
  if (!names_st) return std::unexpected(std::move(names_st.error()));
  auto names = query_rows(*names_st, {}, column<std::string>(0));
  if (!names) return std::unexpected(std::move(names.error()));

  TableCounts out;
  bool has_log = false;
  for (const std::string& name : *names) {
    auto st = prepare_sql(conn, "SELECT count(*) FROM " + move_quoted_table_name(name));
    if (!st) return std::unexpected(std::move(st.error()));
    auto count = query_row(*st, {}, column<int64_t>(0));
    if (!count) return std::unexpected(std::move(count.error()));
    out.tables.emplace(name, static_cast<uint64_t>(*count));
    if (name == "log") has_log = true;
  }
  if (has_log) {
    auto st = prepare_sql(conn, "SELECT max(seq) FROM log");
    if (!st) return std::unexpected(std::move(st.error()));
    auto newest = query_row(*st, {}, column<std::optional<int64_t>>(0));
    if (!newest) return std::unexpected(std::move(newest.error()));
    // An empty log still tells the file has one: its newest change is 0, not absent.
    out.newest_change = newest->value_or(0);
  }
  return out;
}

MoveError lock_failed_error(const fs::path& path, std::string_view error) {
  return relocate_in_use_error(fmt::format("Another program has {} open ({}).", path.string(), error));
}

std::expected<DbLock, MoveError> lock_database_for_move(const fs::path& data_folder, std::string_view file,
                                                        const LockedKey* key) {
  const fs::path path = data_folder / file;
  auto conn = open_database_for_move(path, key);
  if (!conn) return std::unexpected(std::move(conn.error()));

  // The backup must see the whole database in the main file: a reader still on the log would
  // keep frames back, and the copy would then miss them or the reader would see the file change.
  auto checkpoint = move_truncate_checkpoint(*conn);
  if (!checkpoint) {
    // The checkpoint is the file's first read: a file that is no database, or a locked file under
    // a wrong key, fails here, and no other program is to blame for that.
    if ((checkpoint.error().code & 0xff) == SQLITE_NOTADB) {
      return std::unexpected(
          relocate_unchanged_error(fmt::format("Could not open {}: {}.", path.string(), checkpoint.error().text)));
    }
    return std::unexpected(lock_failed_error(path, checkpoint.error().text));
  }
  if (checkpoint->busy != 0 || checkpoint->checkpointed != checkpoint->log_frames) {
    return std::unexpected(
        relocate_in_use_error(fmt::format("Another program is reading {}, so it could not be copied whole.", path.string())));
  }
  // An exclusive transaction in exclusive locking mode keeps the file's lock after COMMIT, until
  // the connection closes.
  if (auto r = conn->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"); !r) {
    return std::unexpected(lock_failed_error(path, r.error().text));
  }
  auto counts = count_table_rows(*conn);
  if (!counts) {
    return std::unexpected(
        relocate_unchanged_error(fmt::format("Could not read {}: {}.", path.string(), counts.error().text)));
  }
  DbLock lock;
  lock.connection = std::move(*conn);
  lock.file = std::string(file);
  lock.path = path;
  lock.counts = std::move(*counts);
  return lock;
}

std::optional<std::string> rows_differ_detail(const TableCounts& source, const TableCounts& copy) {
  if (source == copy) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& [name, count] : source.tables) {
    auto it = copy.tables.find(name);
    if (it == copy.tables.end()) {
      parts.push_back(fmt::format("{} {} → none", name, count));
    } else if (it->second != count) {
      parts.push_back(fmt::format("{} {} → {}", name, count, it->second));
    }
  }
  // A table the source never had is as much a difference as one the copy lost.
  for (const auto& [name, count] : copy.tables) {
    if (!source.tables.contains(name)) parts.push_back(fmt::format("{} none → {}", name, count));
  }
  if (source.newest_change != copy.newest_change) {
    parts.push_back(fmt::format("newest change {} → {}", move_count_text(source.newest_change),
                                move_count_text(copy.newest_change)));
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return fmt::format("the rows differ ({})", joined);
}

namespace {

std::expected<DbFileCheck, MoveError> move_copy_and_check(DbLock& lock, const fs::path& copy_path,
                                                              const LockedKey* key) {
  {
    auto copy = Connection::open(copy_path.string(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!copy) {
      return std::unexpected(relocate_error(fmt::format("Could not write {}: {}.", copy_path.string(), copy.error().text),
                                            "Check the folder is writable. Nothing was changed."));
    }
    if (key) {
      if (auto r = apply_locked_key_pragma(*copy, *key); !r) {
        return std::unexpected(copy_failed_error(lock.file, r.error().text));
      }
    }
    bool started = false;
    if (auto failed = move_run_backup(lock.connection, *copy, started)) {
      if (!started) return std::unexpected(copy_failed_error(lock.file, *failed));
      return std::unexpected(relocate_error(fmt::format("Could not copy {}: {}.", lock.file, *failed),
                                            "Check the disk has room. Nothing was changed."));
    }
  }

  // The check reads the copy as a later program will: a connection of its own on the file.
  auto reopened = open_database_for_move(copy_path, key);
  if (!reopened) return std::unexpected(std::move(reopened.error()));
  auto integrity = move_integrity_first_row(*reopened);
  if (!integrity) return std::unexpected(copy_failed_error(lock.file, integrity.error().text));
  if (*integrity != "ok") return std::unexpected(copy_failed_error(lock.file, *integrity));
  auto counts = count_table_rows(*reopened);
  if (!counts) return std::unexpected(copy_failed_error(lock.file, counts.error().text));
  if (auto detail = rows_differ_detail(lock.counts, *counts)) {
    return std::unexpected(copy_failed_error(lock.file, *detail));
  }
  reopened = Connection();
  return db_file_check(lock.file, database_size_with_wal(copy_path), *counts);
}

}  // namespace

std::expected<DbFileCheck, MoveError> copy_database_for_move(DbLock& lock, const fs::path& destination,
                                                             const LockedKey* key) {
  const fs::path copy_path = destination / (lock.file + ".moving");
  remove_database_files(copy_path);
  auto checked = move_copy_and_check(lock, copy_path, key);
  // A copy that did not pass is worth nothing, and a half-written one would only confuse the next
  // move; the error stays the result.
  if (!checked) remove_database_files(copy_path);
  return checked;
}

uint64_t database_size_with_wal(const fs::path& path) {
  std::error_code ec;
  uint64_t total = 0;
  const uintmax_t main_size = fs::file_size(path, ec);
  if (!ec) total += main_size;
  fs::path wal = path;
  wal += "-wal";
  const uintmax_t wal_size = fs::file_size(wal, ec);
  if (!ec) total += wal_size;
  return total;
}

}  // namespace tw::core
