#include "core/tarnwick-core/storage/main_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/vector/chat_search_index.h"

namespace tw::core {
namespace {

// One move of the file to `version`. The script is held as a function and is called only when the
// step really runs.
struct UpgradeStep {
  uint32_t version;
  std::string_view (*sql)();
};

// Steps run in array order and each is compared with the file's version, so they must stand in
// rising order of version.
const std::array<UpgradeStep, 1> kUpgrades{{
    {1, &schema::main_schema_v1_sql},
}};

// Ends whatever transaction a failed step left open; its own failure changes nothing.
void rollback_if_open(Connection& conn) {
  // SQLite ends the transaction by itself after some errors, and a ROLLBACK with none open is an
  // error, hence the question first.
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

// Makes one step inside a single transaction: script, user_version, meta row, COMMIT. Every
// failure after BEGIN goes through fail_step, so the connection is not handed back with the
// transaction still open.
Result<void> run_upgrade_step(Connection& conn, const UpgradeStep& step) {
  // The write lock first, then a second look at the version: a process that opened the same
  // file a moment earlier (the desktop app, which does not take twk's open lock) may have made
  // this step already, and running it again would fail on the tables it made.
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(map_sqlite_error(r.error()));
  auto fail_step = [&](EngineError e) -> Result<void> {
    rollback_if_open(conn);
    return std::unexpected(std::move(e));
  };
  // The statement lives only inside this lambda, so it is gone before the transaction is committed
  // or rolled back.
  Result<uint32_t> version = [&]() -> Result<uint32_t> {
    auto st = prepare_sql(conn, "PRAGMA user_version");
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    return mapped(query_row(*st, {}, column<uint32_t>(0)));
  }();
  if (!version) return fail_step(std::move(version.error()));
  // Another process made the step between the caller's first look and the lock. Nothing has been
  // written here, so the COMMIT only gives the lock back.
  if (*version >= step.version) {
    if (auto r = conn.execute_batch("COMMIT"); !r) return fail_step(map_sqlite_error(r.error()));
    return {};
  }
  if (auto r = conn.execute_batch(step.sql()); !r) {
    return fail_step(EngineError::make(
        ErrorCode::Storage, fmt::format("Migration to schema {} failed: {}.", step.version, r.error().text),
        "Nothing was changed (the migration is one transaction). Restore from data_dir/backups if the file is "
        "damaged."));
  }
  if (auto r = conn.execute_batch(fmt::format("PRAGMA user_version = {};", step.version)); !r) {
    return fail_step(map_sqlite_error(r.error()));
  }
  // The version 1 script already leaves a schema_version row, so a plain INSERT would hit the key;
  // the upsert writes over it.
  auto st = prepare_sql(conn,
                        "INSERT INTO meta (key, value) VALUES ('schema_version', ?1)\n"
                        "             ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return fail_step(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {std::to_string(step.version)}); !r) {
    return fail_step(map_sqlite_error(r.error()));
  }
  // A COMMIT that fails can leave the transaction open, which is why this path also goes through
  // fail_step.
  if (auto r = conn.execute_batch("COMMIT"); !r) return fail_step(map_sqlite_error(r.error()));
  return {};
}

}  // namespace

Result<bool> open_main_database(Connection& conn, bool needs_check) {
  auto st = prepare_sql(conn, "PRAGMA user_version");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  auto version = query_row(*st, {}, column<uint32_t>(0));
  if (!version) return std::unexpected(map_sqlite_error(version.error()));

  // This comes before anything that writes. With a file at 2 and a program that knows 1, the
  // caller gets VersionMismatch and the file keeps its 2.
  if (*version > schema::SCHEMA_VERSION) {
    return std::unexpected(EngineError::make(
        ErrorCode::VersionMismatch,
        fmt::format("This data file has schema version {}; this app knows up to {}.", *version,
                    schema::SCHEMA_VERSION),
        "Update the app (or twk) to the newest version; never open a newer file with an older app."));
  }

  // A new file reads as version 0, so it is not checked even when the caller asks; the same holds
  // for a file still waiting for an upgrade.
  const bool check = needs_check && *version == schema::SCHEMA_VERSION;
  if (check) {
    // quick_check gives the one row "ok" for a sound file and otherwise a row for each problem.
    // Only the first row is read, and it goes into the error message.
    auto check = prepare_sql(conn, "PRAGMA quick_check");
    if (!check) return std::unexpected(map_sqlite_error(check.error()));
    auto first = query_row(*check, {}, column<std::string>(0));
    if (!first) return std::unexpected(map_sqlite_error(first.error()));
    if (*first != "ok") {
      return std::unexpected(EngineError::make(
          ErrorCode::Storage, fmt::format("The data file failed its check: {}.", *first),
          "Close every Tarnwick window and twk, then copy the newest file from data_dir/backups over main.sqlite."));
    }
  }

  // `version` is the number read before any lock. At 0, step 1 runs; at 1 it is skipped and no
  // write lock is taken here.
  for (const UpgradeStep& step : kUpgrades) {
    if (step.version <= *version) continue;
    if (auto r = run_upgrade_step(conn, step); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = ensure_chat_columns(conn); !r) return std::unexpected(std::move(r.error()));
  if (auto r = ensure_entry_own_gate_index(conn, "main"); !r) return std::unexpected(std::move(r.error()));
  // A derived index, not part of the versioned schema: a file of any program is given it here.
  if (auto r = ensure_chat_word_index(conn, "main"); !r) return std::unexpected(std::move(r.error()));
  // Tells that the check ran and passed, since a failed one has already returned an error.
  return check;
}

Result<void> ensure_entry_own_gate_index(Connection& conn, std::string_view schema) {
  const std::string name(schema);
  // The call gives 1 for a read-only database and -1 for a schema name the connection does not
  // have; both end here without an error. It needs a terminated string, hence the copy in `name`.
  if (sqlite3_db_readonly(conn.handle(), name.c_str()) != 0) return {};
  // Whether it is missing from a file that has the table: the index, if there, is the one row.
  auto st = prepare_sql(conn, fmt::format("SELECT count(*) FILTER (WHERE type = 'index' AND name = '{1}') = 0 AND "
                                          "count(*) FILTER (WHERE type = 'table' AND name = 'entry') = 1 "
                                          "FROM {0}.sqlite_master",
                                          schema, schema::kEntryOwnGateIndex));
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  // With the table there and the index not, the query is 0 = 0 AND 1 = 1, so true. A file without
  // an entry table gives false and is left alone.
  auto missing = query_row(*st, {}, column<bool>(0));
  if (!missing) return std::unexpected(map_sqlite_error(missing.error()));
  if (!*missing) return {};
  if (auto r = conn.execute_batch(schema::entry_own_gate_index_sql(schema)); !r) {
    if (r.error().is_busy()) return {};
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key) {
  auto st = prepare_sql_cached(conn, "SELECT value FROM meta WHERE key = ?1");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  // A missing key is a success holding an empty optional, so callers have two things to test: the
  // Result and then the value.
  return mapped(query_row_optional(*st, {key}, column<std::string>(0)));
}

Result<std::string> meta_get_or_insert(Connection& conn, std::string_view key, std::string_view value) {
  // A stored value is read without writing: opening a folder whose write lock another process
  // holds must not wait for it.
  auto first = meta_get(conn, key);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) return std::move(**first);
  // If another process adds the key after the first read, DO NOTHING keeps its value, and the
  // second read below returns that one instead of `value`.
  auto st = prepare_sql_cached(conn, "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {key, value}); !r) return std::unexpected(map_sqlite_error(r.error()));
  auto stored = meta_get(conn, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    return std::unexpected(EngineError::make(ErrorCode::Storage, fmt::format("The meta value {} was not kept.", key),
                                             "Close every Tarnwick window and twk and start again."));
  }
  return std::move(**stored);
}

Result<void> meta_set(Connection& conn, std::string_view key, std::string_view value) {
  auto st = prepare_sql_cached(
      conn, "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {key, value}); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

Result<void> ensure_chat_columns(Connection& conn) {
  struct NewColumn {
    std::string_view name;
    std::string_view type;
  };
  // Each column may be NULL and has no default, so rows already in the table stay valid; the mode
  // check lets NULL through for the same reason.
  static constexpr std::array<NewColumn, 3> kColumns{{
      {"model", "TEXT"},
      {"effort", "TEXT"},
      {"mode", "TEXT CHECK (mode IS NULL OR mode IN ('auto', 'ask_first', 'plan', 'read_only'))"},
  }};
  constexpr std::string_view kSchema = "main";
  constexpr std::string_view kTable = "chat";

  // Asked at every open. A column the schema this connection holds has is there (the engine's
  // columns are never dropped), without building the table's whole column list once per column;
  // only a column missing there is looked for in the file.
  const auto held = [&](const NewColumn& c) {
    // SQLITE_OK means the column was found. The details that the call could also give are not
    // wanted, so their outputs are null.
    return sqlite3_table_column_metadata(conn.handle(), "main", "chat", std::string(c.name).c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  // The usual way out: with all three columns present, no statement is prepared and no lock is
  // taken.
  if (std::all_of(kColumns.begin(), kColumns.end(), held)) return {};

  // The table and schema are fixed in the text while the column name is bound, so one statement
  // serves all three columns.
  auto st = prepare_sql(conn, fmt::format("SELECT count(*) FROM pragma_table_info('{}', '{}') WHERE name = ?1",
                                          kTable, kSchema));
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  std::string statements;
  for (const NewColumn& c : kColumns) {
    auto count = query_row(*st, {c.name}, column<int64_t>(0));
    if (!count) return std::unexpected(map_sqlite_error(count.error()));
    if (*count >= 1) continue;
    if (!statements.empty()) statements += ' ';
    // For a file lacking only effort, the text becomes "ALTER TABLE main.chat ADD COLUMN effort
    // TEXT;".
    statements += fmt::format("ALTER TABLE {}.{} ADD COLUMN {} {};", kSchema, kTable, c.name, c.type);
  }
  if (statements.empty()) return {};
  // All missing columns go in together or not at all: a failing ALTER stops the batch before its
  // COMMIT, and the rollback removes those already added.
  if (auto r = conn.execute_batch(fmt::format("BEGIN IMMEDIATE; {} COMMIT;", statements)); !r) {
    rollback_if_open(conn);
    return std::unexpected(EngineError::make(
        ErrorCode::Storage, fmt::format("Could not add the new columns to {}: {}.", kSchema, r.error().text),
        "Nothing was changed (one transaction). Close every Tarnwick window and twk and start again."));
  }
  return {};
}

}  // namespace tw::core
