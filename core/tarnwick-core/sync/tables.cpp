#include "core/tarnwick-core/sync/tables.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core::sync {
namespace {

// The sync tables; `{0}` is the side that holds the three tables of the person's changes.
constexpr std::string_view kSyncTablesSql =
    "CREATE TABLE IF NOT EXISTS main.sync_state (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_peer (device TEXT PRIMARY KEY NOT NULL, n INTEGER NOT NULL, "
    "hash TEXT NOT NULL, key TEXT) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_devlist (i INTEGER PRIMARY KEY NOT NULL, entry TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_tomb (tbl TEXT NOT NULL, key TEXT NOT NULL, hlc TEXT NOT NULL, "
    "PRIMARY KEY (tbl, key)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
    "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS main.sync_doc (entry_id TEXT NOT NULL, property_id TEXT NOT NULL, inc TEXT NOT "
    "NULL, vv BLOB, PRIMARY KEY (entry_id, property_id)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS main.sync_extra (id INTEGER PRIMARY KEY AUTOINCREMENT, log_seq INTEGER NOT NULL, "
    "op TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_own_peer (device TEXT NOT NULL, peer TEXT NOT NULL, sent INTEGER NOT "
    "NULL DEFAULT 1, PRIMARY KEY (device, peer)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS main.sync_purged (id INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT NOT NULL, key "
    "TEXT NOT NULL, group_id TEXT NOT NULL, at INTEGER NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_pause (device TEXT PRIMARY KEY NOT NULL, from_n INTEGER NOT NULL, to_n "
    "INTEGER NOT NULL, entries INTEGER NOT NULL, detail TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_heal_pause (device TEXT PRIMARY KEY NOT NULL, from_n INTEGER NOT NULL, "
    "to_n INTEGER NOT NULL, detail TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, counted TEXT NOT "
    "NULL, answer TEXT) STRICT;"
    "CREATE TABLE IF NOT EXISTS {0}.sync_out (n INTEGER PRIMARY KEY NOT NULL, prev TEXT NOT NULL, hash TEXT NOT "
    "NULL, sig TEXT, body TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS {0}.sync_inbox (device TEXT NOT NULL, n INTEGER NOT NULL, line TEXT NOT NULL, "
    "PRIMARY KEY (device, n)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS {0}.sync_conflict (id INTEGER PRIMARY KEY AUTOINCREMENT, entry_id TEXT NOT NULL, "
    "property_id TEXT NOT NULL, inc TEXT NOT NULL, markdown TEXT NOT NULL, at INTEGER NOT NULL) STRICT";

constexpr std::string_view kE2eTablesSql =
    "CREATE TABLE IF NOT EXISTS main.sync_e2e (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_recv (device TEXT PRIMARY KEY NOT NULL, public TEXT NOT NULL, n "
    "INTEGER NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_inrec (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, "
    "n INTEGER NOT NULL, record TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_held (id INTEGER PRIMARY KEY AUTOINCREMENT, base TEXT NOT NULL, "
    "seq INTEGER NOT NULL, maker TEXT NOT NULL, part TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_tomb (tbl TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (tbl, "
    "key)) STRICT, WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_parked (device TEXT NOT NULL, n INTEGER NOT NULL, line TEXT NOT "
    "NULL, at INTEGER NOT NULL, PRIMARY KEY (device, n)) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_past (kind TEXT NOT NULL, id TEXT NOT NULL, upto INTEGER, at "
    "INTEGER NOT NULL, PRIMARY KEY (kind, id)) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_device_past (kind TEXT NOT NULL, id TEXT NOT NULL, upto INTEGER, at "
    "INTEGER NOT NULL, removed INTEGER, PRIMARY KEY (kind, id)) STRICT";

// The names the two statements above make, one list per file: "main" or the side's ("{0}").
struct MadeTables {
  std::vector<std::string> main;
  std::vector<std::string> side;
};

MadeTables made_tables() {
  MadeTables out;
  constexpr std::string_view kMake = "CREATE TABLE IF NOT EXISTS ";
  for (std::string_view sql : {kSyncTablesSql, kE2eTablesSql}) {
    for (size_t at = sql.find(kMake); at != std::string_view::npos; at = sql.find(kMake, at)) {
      at += kMake.size();
      const size_t dot = sql.find('.', at);
      const size_t end = sql.find(' ', dot);
      const std::string_view file = sql.substr(at, dot - at);
      (file == "main" ? out.main : out.side).emplace_back(sql.substr(dot + 1, end - dot - 1));
    }
  }
  return out;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += fmt::format("{}'{}'", out.empty() ? "" : ", ", name);
  return out;
}

// Whether every sync table is there already, read from the files inside the caller's
// transaction: running the CREATE statements again on each write costs a parse of each, and
// an empty round makes several such writes.
Result<bool> all_sync_tables_made(Connection& conn, std::string_view side) {
  static const MadeTables made = made_tables();
  static const std::string on_main = fmt::format(
      "SELECT (SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name IN ({0})), "
      "(SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name IN ({1}))",
      quoted_names(made.main), quoted_names(made.side));
  static const std::string on_locked = fmt::format(
      "SELECT (SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name IN ({0})), "
      "(SELECT count(*) FROM {2}.sqlite_schema WHERE type = 'table' AND name IN ({1}))",
      quoted_names(made.main), quoted_names(made.side), kSideLocked);
  auto st = prepare_cached(conn, side == kSideLocked ? on_locked : on_main);
  if (!st) return fail(std::move(st.error()));
  auto counts = mapped(query_row(*st, {}, [](const Row& row) -> SqlResult<std::pair<int64_t, int64_t>> {
    auto in_main = row.get<int64_t>(0);
    if (!in_main) return std::unexpected(std::move(in_main.error()));
    auto in_side = row.get<int64_t>(1);
    if (!in_side) return std::unexpected(std::move(in_side.error()));
    return std::pair{*in_main, *in_side};
  }));
  if (!counts) return fail(std::move(counts.error()));
  return counts->first == static_cast<int64_t>(made.main.size()) &&
         counts->second == static_cast<int64_t>(made.side.size());
}

EngineError side_not_open_error(std::string_view stored, std::string_view open) {
  if (stored == kSideLocked) {
    return EngineError::make(ErrorCode::NotAllowed,
                             "Sync keeps its waiting changes in locked.sqlite, which is not open now.",
                             "Open the account on this computer with its locked key, then sync again.");
  }
  // main.sqlite is always open; what differs is that the waiting lines would now go elsewhere.
  return EngineError::make(
      ErrorCode::NotAllowed,
      fmt::format("Sync keeps its waiting changes in {}.sqlite, while this account is now open with {}.sqlite.",
                  stored, open),
      "Open the account on this computer as it was when sync was set up, then sync again.");
}

}  // namespace

std::string_view sync_item_kind_text(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::Collection: return "collection";
    case SyncItemKind::Entry: return "entry";
    case SyncItemKind::Chat: return "chat";
  }
  return "collection";
}

std::string_view sync_place_text(SyncPlace place) {
  switch (place) {
    case SyncPlace::Cloud: return "cloud";
    case SyncPlace::EndToEnd: return "e2e";
    case SyncPlace::Device: return "device";
  }
  return "cloud";
}

SyncPlace sync_place_of_text(std::string_view text) {
  if (text == "e2e") return SyncPlace::EndToEnd;
  if (text == "device") return SyncPlace::Device;
  return SyncPlace::Cloud;
}

Result<std::string_view> open_side(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  return *locked ? kSideLocked : kSideMain;
}

Result<bool> sync_tables_exist(Connection& conn) {
  // Asked at the start of every write, of folders that never synced too. SQLite answers "there"
  // from the schema it holds. "Not there" must come from the file, since another process may
  // have made the tables since this connection last read its schema: preparing a statement that
  // names the missing table makes SQLite compare the file's schema cookie with the schema it
  // holds, and read the schema again when they differ, which costs a fraction of reading
  // sqlite_master row by row.
  sqlite3* db = conn.handle();
  if (sqlite3_table_column_metadata(db, "main", "sync_state", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  sqlite3_stmt* probe = nullptr;
  const int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM main.sync_state", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return true;
  // A missing table fails the prepare as a plain error; the schema SQLite holds then is the file's.
  if (rc == SQLITE_ERROR &&
      sqlite3_table_column_metadata(db, "main", "sync_state", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    return false;
  }
  return fail(map_sqlite_error(SqliteError::from_code(db, rc)));
}

Result<void> create_sync_tables(Connection& conn) {
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  // The side is checked before anything is made, so a refusal leaves no table in the wrong file
  // whether or not the caller rolls back.
  auto exist = sync_tables_exist(conn);
  if (!exist) return fail(std::move(exist.error()));
  std::optional<std::string> stored;
  if (*exist) {
    auto read = sync_state_get(conn, SyncStateKey::kSide);
    if (!read) return fail(std::move(read.error()));
    stored = std::move(*read);
    if (stored && *stored != *side) return fail(side_not_open_error(*stored, *side));
  }
  if (stored) {
    auto made = all_sync_tables_made(conn, *side);
    if (!made) return fail(std::move(made.error()));
    if (*made) return {};
  }
  // The side is one of two fixed names, never data.
  if (auto r = conn.execute_batch(fmt::format(kSyncTablesSql, *side)); !r) {
    return fail(map_sqlite_error(std::move(r.error())));
  }
  if (auto r = conn.execute_batch(kE2eTablesSql); !r) return fail(map_sqlite_error(std::move(r.error())));
  if (!stored) return sync_state_set(conn, SyncStateKey::kSide, *side);
  return {};
}

Result<int64_t> count_rows(Connection& conn, std::string_view sql) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

}  // namespace tw::core::sync
