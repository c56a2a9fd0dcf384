#include "core/tarnwick-core/locked/locked_database.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <time.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/schema/main_schema.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/vector/chat_search_index.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The tables shared with main.sqlite take their statements from main.sqlite's schema, as this
// file's copies (without references to collection or property, which live in the other file, and
// with log.seq a plain key); the vector tables are this file's own. Version 1 is the meta table
// with its version row, the entries with their values, members, documents and log lines, search
// and vectors; version 2 adds file records, chats and messages.
constexpr std::string_view kVersionOneRow = R"sql(
INSERT INTO meta (key, value) VALUES ('locked_schema_version', '1');
)sql";

constexpr std::string_view kVersionOneShared[] = {"entry", "value", "value_member", "document", "log", "search_fts"};

constexpr std::string_view kLockedVectorTables = R"sql(
CREATE TABLE vec_store (
  id INTEGER PRIMARY KEY,
  model TEXT NOT NULL,
  hash TEXT NOT NULL,
  dims INTEGER NOT NULL,
  vec BLOB NOT NULL
);

CREATE UNIQUE INDEX vec_store_key ON vec_store (model, hash);

CREATE TABLE vec_item (
  fts_rowid INTEGER NOT NULL,
  chunk INTEGER NOT NULL,
  entry_id TEXT NOT NULL,
  ai_ok INTEGER NOT NULL,
  start INTEGER NOT NULL,
  len INTEGER NOT NULL,
  model TEXT NOT NULL,
  hash TEXT NOT NULL,
  PRIMARY KEY (fts_rowid, chunk)
);

CREATE INDEX vec_item_by_entry ON vec_item (entry_id);
CREATE INDEX vec_item_by_model ON vec_item (model, hash);
)sql";

constexpr std::string_view kVersionTwoShared[] = {"attachment", "chat", "chat_message"};

constexpr std::string_view kVersionTwoRow = R"sql(
INSERT OR REPLACE INTO meta (key, value) VALUES ('locked_schema_version', '2');
PRAGMA user_version = 2;
)sql";

std::string locked_tables(std::span<const std::string_view> tables) {
  std::string sql;
  for (std::string_view table : tables) sql += schema::table_sql(table, schema::SchemaFile::Locked);
  return sql;
}

constexpr std::string_view kLockedFix =
    "Close every Tarnwick window and twk and start again; if it repeats, restore locked.sqlite from "
    "data_dir/backups/locked.";

// Every statement that names a schema or table is written out here; no name comes from data.
constexpr std::string_view kAttachPragmas =
    "PRAGMA locked.journal_mode = WAL;"
    "PRAGMA locked.synchronous = FULL;"
    "PRAGMA locked.secure_delete = ON;"
    "PRAGMA main.secure_delete = ON;"
    "PRAGMA vec.secure_delete = ON;";
constexpr std::string_view kFtsSecureDelete[] = {
    "INSERT INTO main.search_fts (search_fts, rank) VALUES ('secure-delete', 1)",
    "INSERT INTO locked.search_fts (search_fts, rank) VALUES ('secure-delete', 1)",
};
constexpr std::string_view kFtsRebuild[] = {
    "INSERT INTO main.search_fts (search_fts) VALUES ('rebuild')",
    "INSERT INTO locked.search_fts (search_fts) VALUES ('rebuild')",
};
constexpr std::string_view kDuplicateEntries =
    "SELECT id FROM locked.entry l WHERE EXISTS (SELECT 1 FROM main.entry m WHERE m.id = l.id)";

EngineError locked_storage_error(std::string message) {
  return EngineError::make(ErrorCode::Storage, std::move(message), std::string(kLockedFix));
}

// The statement that gives a connection its key, in SQLCipher's raw-key form (no passphrase
// derivation). PRAGMA takes no parameters, so the key is part of the text: it is built in a
// buffer that is wiped afterwards and run as a batch, never kept in the statement cache.
class KeyPragma {
 public:
  explicit KeyPragma(const LockedKey& key) {
    text_.reserve(96);
    text_ += "PRAGMA key = \"x'";
    std::string hex = locked_key_hex(key);
    text_ += hex;
    OPENSSL_cleanse(hex.data(), hex.size());
    text_ += "'\";";
  }
  ~KeyPragma() { OPENSSL_cleanse(text_.data(), text_.capacity()); }
  KeyPragma(const KeyPragma&) = delete;
  KeyPragma& operator=(const KeyPragma&) = delete;
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// The raw-key text x'<64 hex digits>' that ATTACH ... KEY takes as a parameter; wiped when it goes.
class RawKeyText {
 public:
  explicit RawKeyText(const LockedKey& key) {
    text_.reserve(80);
    text_ += "x'";
    std::string hex = locked_key_hex(key);
    text_ += hex;
    OPENSSL_cleanse(hex.data(), hex.size());
    text_ += '\'';
  }
  ~RawKeyText() { OPENSSL_cleanse(text_.data(), text_.capacity()); }
  RawKeyText(const RawKeyText&) = delete;
  RawKeyText& operator=(const RawKeyText&) = delete;
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

SqlResult<int64_t> read_user_version(Connection& conn) {
  auto st = prepare_sql(conn, "PRAGMA user_version");
  if (!st) return std::unexpected(std::move(st.error()));
  return query_row(*st, {}, column<int64_t>(0));
}

void rollback(Connection& conn) {
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

EngineError too_new(int64_t version) {
  return EngineError::make(
      ErrorCode::VersionMismatch,
      fmt::format("locked.sqlite has version {}; this app knows up to {}.", version, LOCKED_SCHEMA_VERSION),
      "Update the app (or twk) to the newest version.");
}

// Versions are compared as unsigned numbers, so a negative one counts as too new.
bool is_too_new(int64_t version) {
  return version < 0 || static_cast<uint64_t>(version) > LOCKED_SCHEMA_VERSION;
}

// Brings a file at version 0 or 1 to version 2 in one transaction. The version is read again
// once the write lock is held: another process may have made the file meanwhile.
Result<void> upgrade(Connection& conn, int64_t seen_version) {
  auto failure = [&](int64_t from, std::string_view why) {
    return from == 0 ? locked_storage_error(fmt::format("Could not create locked.sqlite: {}.", why))
                     : locked_storage_error(
                           fmt::format("Could not bring locked.sqlite to version 2: {}. Nothing was changed.", why));
  };
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) return fail(failure(seen_version, r.error().text));
  auto version = read_user_version(conn);
  if (!version) {
    rollback(conn);
    return fail(failure(seen_version, version.error().text));
  }
  if (is_too_new(*version)) {
    rollback(conn);
    return fail(too_new(*version));
  }
  if (*version == LOCKED_SCHEMA_VERSION) {
    rollback(conn);
    return {};
  }
  std::string batch;
  if (*version == 0) {
    batch.append(locked_schema_v1_sql()).append("\n");
  }
  batch.append(locked_side_sql()).append("\nCOMMIT;");
  if (auto r = conn.execute_batch(batch); !r) {
    rollback(conn);
    return fail(failure(*version, r.error().text));
  }
  return {};
}

Result<std::vector<std::string>> duplicate_entries(Connection& conn) {
  auto st = prepare_sql(conn, kDuplicateEntries);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

Result<bool> meta_is_one(Connection& conn, std::string_view key) {
  auto v = meta_get(conn, key);
  if (!v) return fail(std::move(v.error()));
  return *v && **v == "1";
}

}  // namespace

std::string_view locked_schema_v1_sql() {
  static const std::string sql = std::string(schema::table_sql("meta", schema::SchemaFile::Locked))
                                     .append(kVersionOneRow)
                                     .append(locked_tables(kVersionOneShared))
                                     .append(kLockedVectorTables);
  return sql;
}

std::string_view locked_side_sql() {
  static const std::string sql = locked_tables(kVersionTwoShared).append(kVersionTwoRow);
  return sql;
}

SqlResult<void> apply_locked_key_pragma(Connection& conn, const LockedKey& key) {
  KeyPragma pragma(key);
  return conn.execute_batch(pragma.text());
}

namespace {

// migrate_locked, with a key that does not open the file told apart from every other failure:
// `does_not_fit` is set and the error is the one migrate_locked gives for it.
Result<void> migrate_locked_file(const fs::path& folder, const LockedKey& key, StorageAccess access,
                                 bool& does_not_fit) {
  does_not_fit = false;
  auto conn = open_connection(folder / kLockedFileName, access);
  if (!conn) return fail(std::move(conn.error()));
  if (auto r = apply_locked_key_pragma(*conn, key); !r) return fail(map_sqlite_error(std::move(r.error())));
  // The first read of the file: a wrong key or a damaged first page shows here, as a file that
  // is not a database (SQLCipher cannot tell the two apart). Anything else, a lock held too
  // long or a failed read, says nothing about the key.
  auto version = read_user_version(*conn);
  if (!version) {
    does_not_fit = version.error().kind == SqliteErrorKind::Sqlite && (version.error().code & 0xff) == SQLITE_NOTADB;
    return fail(EngineError::make(
        ErrorCode::Storage,
        fmt::format("locked.sqlite cannot be opened with this account's key: {}.", version.error().text),
        std::string(kLockedFix)));
  }
  if (auto r = set_connection_pragmas(*conn); !r) return r;
  if (is_too_new(*version)) return fail(too_new(*version));
  if (*version < LOCKED_SCHEMA_VERSION) {
    if (auto r = upgrade(*conn, *version); !r) return r;
  }
  // locked.sqlite is this connection's main schema.
  return ensure_chat_columns(*conn);
}

}  // namespace

Result<void> migrate_locked(const fs::path& folder, const LockedKey& key, StorageAccess access) {
  bool does_not_fit = false;
  return migrate_locked_file(folder, key, access, does_not_fit);
}

namespace {

// The ATTACH itself, when `conn` does not have the file attached yet.
Result<void> attach_locked_file(Connection& conn, const fs::path& folder, const LockedKey& key) {
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  if (*attached) return {};
  auto st = prepare_sql(conn, "ATTACH DATABASE ?1 AS locked KEY ?2");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  // The path's bytes go to SQLite unchanged: a path rewritten for display could name another
  // file than the one migrate_locked opened.
  const std::string path = attach_name(conn, folder / kLockedFileName);
  RawKeyText raw(key);
  if (auto r = run_prepared_statement(*st, {path, raw.text()}); !r) {
    return fail(locked_storage_error(fmt::format("Could not open locked.sqlite: {}.", r.error().text)));
  }
  return {};
}

// The columns a table_info statement gives, each row's name at `name_at` and its declared type
// right after it.
Result<std::vector<TableColumn>> table_info_rows(Statement& st, Params params, int name_at) {
  return mapped(query_rows(st, params, [name_at](const Row& row) -> SqlResult<TableColumn> {
    auto name = row.get<std::string>(name_at);
    if (!name) return std::unexpected(std::move(name.error()));
    auto type = row.get<std::string>(name_at + 1);
    if (!type) return std::unexpected(std::move(type.error()));
    return TableColumn{std::move(*name), std::move(*type)};
  }));
}

// What table_columns gives for one of the shared tables, read with the table_info pragma itself:
// the schema and the table are names of our own, never outside text, so they may be part of the
// statement, and the pragma then needs neither the table-valued form's inner statement nor a sort.
Result<std::vector<TableColumn>> shared_table_columns(Connection& conn, std::string_view table,
                                                      std::string_view schema) {
  auto st = prepare_sql(conn, fmt::format("PRAGMA {}.table_info({})", schema, table));
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return table_info_rows(*st, {}, 1);  // after the column number
}

// Text column `at` of a table_info row, as SQLite holds it; none unless it is valid UTF-8 text.
std::optional<std::string_view> info_text(sqlite3_stmt* st, int at) {
  if (sqlite3_column_type(st, at) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, at));
  const std::string_view text = p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, at))) : "";
  if (utf8_problem(text)) return std::nullopt;
  return text;
}

// Whether `table` surely has the same columns in both files as shared_table_columns reads them:
// the two table_info pragmas step side by side and each row's name and declared type are
// compared where SQLite holds them, nothing copied out. False at the first difference, at a text
// the full reading would refuse, or at any failure; the full reading then decides, and words
// the error as it always has.
bool same_columns_in_place(Connection& conn, std::string_view table) {
  auto in_main = prepare_sql(conn, fmt::format("PRAGMA main.table_info({})", table));
  auto in_locked = prepare_sql(conn, fmt::format("PRAGMA locked.table_info({})", table));
  if (!in_main || !in_locked) return false;
  for (;;) {
    auto a = sqlite_rows_next(*in_main);
    auto b = sqlite_rows_next(*in_locked);
    if (!a || !b || *a != *b) return false;
    if (!*a) return true;
    for (int at : {1, 2}) {  // after the column number: the name, then the declared type
      const auto ours = info_text(in_main->raw(), at);
      const auto theirs = info_text(in_locked->raw(), at);
      if (!ours || !theirs || *ours != *theirs) return false;
    }
  }
}

// The column check and the views of `finish_locked_attach`.
Result<void> check_columns_and_make_views(Connection& conn, LockedColumns columns) {
  // Rows move between the files with INSERT ... SELECT *, and the views join them with UNION
  // ALL: both need the same columns in the same order. Every table is checked before any view
  // is made.
  if (columns == LockedColumns::Compare) {
    for (std::string_view table : kSharedTables) {
      if (same_columns_in_place(conn, table)) continue;
      auto in_main = shared_table_columns(conn, table, "main");
      if (!in_main) return fail(std::move(in_main.error()));
      auto in_locked = shared_table_columns(conn, table, "locked");
      if (!in_locked) return fail(std::move(in_locked.error()));
      if (*in_main != *in_locked) {
        return fail(locked_storage_error(fmt::format("locked.sqlite's {} table does not match main.sqlite's.", table)));
      }
    }
  }
  // One batch of statements for all eight views.
  std::string views;
  for (std::string_view table : kSharedTables) {
    fmt::format_to(std::back_inserter(views),
                   "CREATE TEMP VIEW IF NOT EXISTS {0} AS SELECT * FROM main.{0} UNION ALL SELECT * FROM locked.{0};",
                   table);
  }
  if (auto r = conn.execute_batch(views); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// Settings, the column check and the views on a connection that has the file attached. The check
// and the views run in one savepoint: each statement on its own would begin and end a read of
// both files (their locks, the look at each file's header and write-ahead log), about twenty
// times over. A failure leaves no view made.
Result<void> finish_locked_attach(Connection& conn, LockedColumns columns) {
  if (auto r = conn.execute_batch(kAttachPragmas); !r) return fail(map_sqlite_error(std::move(r.error())));
  if (auto r = conn.execute_batch("SAVEPOINT locked_attach"); !r) return fail(map_sqlite_error(std::move(r.error())));
  if (auto r = check_columns_and_make_views(conn, columns); !r) {
    (void)conn.execute_batch("ROLLBACK TO locked_attach; RELEASE locked_attach;");
    return r;
  }
  if (auto r = conn.execute_batch("RELEASE locked_attach"); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// Attaches a file that needs nothing of migrate_locked: one that is there, opens with the key,
// is at this version and whose shared tables match main.sqlite's (whose chat table has every
// column ensure_chat_columns adds). False, with nothing left attached, when any of that does not
// hold or cannot be seen.
bool attach_current_locked(Connection& conn, const fs::path& folder, const LockedKey& key) {
  std::error_code ec;
  const auto size = fs::file_size(folder / kLockedFileName, ec);
  if (ec || size == 0) return false;
  auto version = [&]() -> Result<int64_t> {
    if (auto r = attach_locked_file(conn, folder, key); !r) return fail(std::move(r.error()));
    auto st = prepare_sql(conn, "PRAGMA locked.user_version");
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    return mapped(query_row(*st, {}, column<int64_t>(0)));
  }();
  if (version && *version == LOCKED_SCHEMA_VERSION && finish_locked_attach(conn, LockedColumns::Compare)) return true;
  // Views made before a failure name the schema, not the file, and serve the one attached next.
  if (auto attached = locked_attached(conn); attached && *attached) (void)conn.execute_batch("DETACH DATABASE locked");
  return false;
}

}  // namespace

Result<void> attach_locked(Connection& conn, const fs::path& folder, const LockedKey& key, LockedColumns columns) {
  if (auto r = attach_locked_file(conn, folder, key); !r) return r;
  return finish_locked_attach(conn, columns);
}

Result<LockedOpen> open_locked(Connection& conn, const fs::path& folder, const LockedKey& key, StorageAccess access) {
  if (!attach_current_locked(conn, folder, key)) {
    bool does_not_fit = false;
    if (auto r = migrate_locked_file(folder, key, access, does_not_fit); !r) {
      if (does_not_fit) return LockedOpen::KeyDoesNotFit;
      return fail(std::move(r.error()));
    }
    if (auto r = attach_locked(conn, folder, key); !r) return fail(std::move(r.error()));
  }
  // Derived indexes, not part of the file's versioned schema: made here, on the connection that
  // writes the file, whenever the file lacks them.
  if (auto r = ensure_entry_own_gate_index(conn, "locked"); !r) return fail(std::move(r.error()));
  if (auto r = ensure_chat_word_index(conn, "locked"); !r) return fail(std::move(r.error()));
  return LockedOpen::Attached;
}

EngineError locked_key_mismatch_error(std::string fix) {
  return EngineError::make(
      ErrorCode::Storage,
      fmt::format("locked.sqlite cannot be opened with this account's key: {}.", sqlite3_errstr(SQLITE_NOTADB)),
      std::move(fix));
}

Result<std::vector<TableColumn>> table_columns(Connection& conn, std::string_view table, std::string_view schema) {
  // The names are bound as values, so no text of them ever becomes SQL.
  auto st = prepare_sql_cached(conn, "SELECT name, type FROM pragma_table_info(?1, ?2) ORDER BY cid");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  const Param names[] = {table, schema};
  return table_info_rows(*st, names, 0);
}

Result<int64_t> make_locked_ready(Connection& writer, const fs::path& folder, const fs::path& app_data,
                                  const LockedSideSteps* steps) {
  auto attached = locked_attached(writer);
  if (!attached) return fail(std::move(attached.error()));
  if (!*attached || steps == nullptr) return 0;

  auto ready = meta_is_one(writer, "locked_ready");
  if (!ready) return fail(std::move(ready.error()));
  const auto started = std::chrono::steady_clock::now();

  if (!*ready) {
    // Secure delete makes removed rows leave no words behind in the index; the rebuild drops
    // whatever earlier deletes left there.
    for (size_t i = 0; i < 2; ++i) {
      if (auto r = writer.execute_batch(kFtsSecureDelete[i]); !r) return fail(map_sqlite_error(std::move(r.error())));
      if (auto r = writer.execute_batch(kFtsRebuild[i]); !r) return fail(map_sqlite_error(std::move(r.error())));
    }
    trace_open("secure_fts + rebuild", started);
  }

  auto duplicates = duplicate_entries(writer);
  if (!duplicates) return fail(std::move(duplicates.error()));
  if (!duplicates->empty()) {
    if (auto r = steps->repair_duplicate_entries(writer, *duplicates); !r) return fail(std::move(r.error()));
  }
  const auto repaired = static_cast<int64_t>(duplicates->size());

  auto moving = meta_is_one(writer, "locked_moving");
  if (!moving) return fail(std::move(moving.error()));
  if (*ready && repaired == 0 && !*moving) return 0;

  auto moves = steps->entries_to_move_sides(writer);
  if (!moves) return fail(std::move(moves.error()));
  trace_open("misplaced", started);

  const bool any_into_locked = std::any_of(moves->begin(), moves->end(), [](const EntryMove& m) { return m.to_locked; });
  if (!*ready && any_into_locked) {
    if (auto r = save_before_locked_copy(folder, app_data); !r) return fail(std::move(r.error()));
    trace_open("safety copy", started);
  }

  auto moved = steps->move_entries(writer, *moves);
  if (!moved) return fail(std::move(moved.error()));
  trace_open("relocate", started);

  if (!*ready) {
    if (auto r = meta_set(writer, "locked_ready", "1"); !r) return fail(std::move(r.error()));
    if (*moved > 0) {
      compact_after_first_move(writer, folder);
      trace_open("scrub", started);
    }
    return repaired + *moved;
  }
  if (*moved > 0) return repaired + *moved;
  if (auto r = meta_set(writer, "locked_moving", "0"); !r) return fail(std::move(r.error()));
  return repaired + *moved;
}

Result<void> save_before_locked_copy(const fs::path& folder, const fs::path& app_data) {
  const fs::path backups = app_data / "backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (!ec && !fs::is_directory(backups)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(locked_storage_error(fmt::format("Could not create the backups folder: {}", ec.message())));

  const time_t now = static_cast<time_t>(platform::wall_clock_ms() / 1000);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  const fs::path copy =
      backups / fmt::format("before-locked-{:04}{:02}{:02}-{:02}{:02}{:02}.sqlite", utc.tm_year + 1900,
                            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (fs::exists(fs::symlink_status(copy, ec))) return {};
  return copy_main_database(folder, copy);
}

Result<void> run_locked_side_at_open(Connection& writer, const fs::path& folder, const fs::path& app_data,
                                     bool settled, const LockedSideSteps* steps) {
  auto attached = locked_attached(writer);
  if (!attached) return fail(std::move(attached.error()));
  if (!*attached || steps == nullptr) return {};

  auto mark = meta_get(writer, "locked_side");
  if (!mark) return fail(std::move(mark.error()));
  Result<int64_t> ran = 0;
  if (!*mark) {
    ran = steps->locked_side_scrub(writer, SideFolders{folder, app_data}, true);
  } else if (**mark == "1") {
    if (!settled) return {};
    ran = steps->locked_side_scrub(writer, std::nullopt, false);
  } else {
    ran = steps->locked_side_scrub(writer, std::nullopt, true);
  }
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

std::string format_trace_duration(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{:.2f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.2f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f}\u00b5s", ns / 1e3);
  return fmt::format("{:.2f}ns", ns);
}

void trace_open(std::string_view step, std::chrono::steady_clock::time_point started) {
  if (!platform::env_var("TW_TRACE_OPEN")) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  fmt::print(stderr, "tarnwick open: {} at {}\n", step, format_trace_duration(elapsed));
}

}  // namespace tw::core
