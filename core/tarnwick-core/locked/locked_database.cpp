#include "core/tarnwick-core/locked/locked_database.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <time.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/environment.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/vector/chat_search_index.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Unlike main.sqlite, the shared tables here have no references to collection or property (those
// live in the other file; the engine deletes such rows itself), and log.seq is a plain key: the
// engine numbers locked lines from main.sqlite's counter, so one sequence runs over both files.
constexpr std::string_view kLockedSql = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
) STRICT;

INSERT INTO meta (key, value) VALUES ('locked_schema_version', '1');

CREATE TABLE entry (
  id TEXT PRIMARY KEY NOT NULL,
  collection_id TEXT NOT NULL,
  parent_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  icon TEXT,
  date_start INTEGER NOT NULL,
  date_end INTEGER CHECK (date_end IS NULL OR date_end >= date_start),
  date_tz TEXT,
  all_day INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0, 1)),
  banner_json TEXT CHECK (banner_json IS NULL OR json_valid(banner_json)),
  ai TEXT CHECK (ai IS NULL OR ai IN ('any', 'ask', 'local', 'none')),
  hidden INTEGER NOT NULL DEFAULT 0 CHECK (hidden IN (0, 1)),
  order_key TEXT,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  CHECK (parent_id IS NULL OR parent_id <> id)
) STRICT;

CREATE INDEX entry_by_collection_date ON entry (collection_id, date_start);
CREATE INDEX entry_by_parent ON entry (parent_id, order_key) WHERE parent_id IS NOT NULL;
CREATE INDEX entry_by_date ON entry (date_start);
CREATE INDEX entry_by_updated ON entry (updated_at);
CREATE INDEX entry_in_trash ON entry (deleted_at) WHERE deleted_at IS NOT NULL;

CREATE TABLE value (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL,
  text TEXT,
  num REAL,
  date_start INTEGER,
  date_end INTEGER CHECK (date_end IS NULL OR (date_start IS NOT NULL AND date_end >= date_start)),
  date_tz TEXT,
  all_day INTEGER CHECK (all_day IS NULL OR all_day IN (0, 1)),
  bool INTEGER CHECK (bool IS NULL OR bool IN (0, 1)),
  json TEXT CHECK (json IS NULL OR json_valid(json)),
  hlc TEXT NOT NULL,
  PRIMARY KEY (entry_id, property_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX value_by_property_num ON value (property_id, num) WHERE num IS NOT NULL;
CREATE INDEX value_by_property_text ON value (property_id, text) WHERE text IS NOT NULL;
CREATE INDEX value_by_property_date ON value (property_id, date_start) WHERE date_start IS NOT NULL;
CREATE INDEX value_by_property_bool ON value (property_id, bool) WHERE bool IS NOT NULL;

CREATE TABLE value_member (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('tag', 'relation', 'file')),
  member_id TEXT NOT NULL,
  order_key TEXT NOT NULL DEFAULT '',
  hlc TEXT NOT NULL,
  PRIMARY KEY (entry_id, property_id, kind, member_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX value_member_by_member ON value_member (member_id, kind);
CREATE INDEX value_member_by_property ON value_member (property_id, member_id);

CREATE TABLE document (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL,
  vorn BLOB,
  markdown TEXT NOT NULL DEFAULT '',
  hlc TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (entry_id, property_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE log (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  group_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  actor_kind TEXT NOT NULL CHECK (actor_kind IN ('user', 'ai', 'twk', 'mcp', 'folder', 'import', 'automation')),
  actor_name TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  origin TEXT,
  entry_id TEXT,
  collection_id TEXT,
  reason_json TEXT CHECK (reason_json IS NULL OR json_valid(reason_json)),
  op_json TEXT NOT NULL CHECK (json_valid(op_json)),
  inverse_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(inverse_json)),
  at INTEGER NOT NULL
) STRICT;

CREATE INDEX log_by_group ON log (group_id, seq);
CREATE INDEX log_by_entry ON log (entry_id, seq) WHERE entry_id IS NOT NULL;
CREATE INDEX log_by_collection ON log (collection_id, seq) WHERE collection_id IS NOT NULL;
CREATE INDEX log_by_actor ON log (actor_kind, seq);

CREATE VIRTUAL TABLE search_fts USING fts5 (
  entry_id UNINDEXED,
  collection_id UNINDEXED,
  property_id UNINDEXED,
  header,
  body,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3'
);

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

constexpr std::string_view kLockedSideSql = R"sql(
CREATE TABLE attachment (
  id TEXT PRIMARY KEY NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0),
  sha256 TEXT NOT NULL,
  width INTEGER,
  height INTEGER,
  description TEXT,
  text TEXT,
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX attachment_by_sha256 ON attachment (sha256);
CREATE INDEX attachment_by_path ON attachment (path);

CREATE TABLE chat (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT,
  agent_entry_id TEXT,
  incognito INTEGER NOT NULL DEFAULT 0 CHECK (incognito IN (0, 1)),
  summary TEXT,
  continued_from TEXT,
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  closed_at INTEGER,
  deleted_at INTEGER,
  model TEXT,
  effort TEXT,
  mode TEXT CHECK (mode IS NULL OR mode IN ('auto', 'ask_first', 'plan', 'read_only'))
) STRICT;

CREATE INDEX chat_by_updated ON chat (updated_at);
CREATE INDEX chat_by_agent ON chat (agent_entry_id, updated_at) WHERE agent_entry_id IS NOT NULL;

CREATE TABLE chat_message (
  id TEXT PRIMARY KEY NOT NULL,
  chat_id TEXT NOT NULL REFERENCES chat (id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system', 'tool')),
  parts_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(parts_json)),
  meta_json TEXT CHECK (meta_json IS NULL OR json_valid(meta_json)),
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX chat_message_by_chat ON chat_message (chat_id, created_at);

INSERT OR REPLACE INTO meta (key, value) VALUES ('locked_schema_version', '2');
PRAGMA user_version = 2;
)sql";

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
    batch.append(kLockedSql).append("\n");
  }
  batch.append(kLockedSideSql).append("\nCOMMIT;");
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

extern const std::string_view LOCKED_SQL = kLockedSql;
extern const std::string_view LOCKED_SIDE_SQL = kLockedSideSql;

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

  const time_t now = ::time(nullptr);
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
