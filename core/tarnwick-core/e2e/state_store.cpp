/*
 * Keeps named text values in main.sync_e2e and builds the keys record, its dirty flag and the list
 * of retired root ids on top of them. Reads and deletes first ask main_table_exists and stop
 * quietly when the table is missing, while a put runs the schema batch before it writes. The
 * higher-level functions reach the table only through sync_e2e_get, sync_e2e_put and
 * sync_e2e_delete, which is how their writes get counted for the key cache. No function here
 * begins a transaction, so writes that must stand or fall together need one held by the caller.
 */
#include "core/tarnwick-core/e2e/state_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/e2e/key_tables_mark.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Run whole, so a device never holds some of the end-to-end tables without the others.
constexpr std::string_view kE2eSchemaSql =
    "CREATE TABLE IF NOT EXISTS main.sync_e2e (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_recv (device TEXT PRIMARY KEY NOT NULL, public TEXT NOT NULL, "
    "n INTEGER NOT NULL) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_inrec (id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, "
    "n INTEGER NOT NULL, record TEXT NOT NULL) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_held (id INTEGER PRIMARY KEY AUTOINCREMENT, base TEXT NOT NULL, "
    "seq INTEGER NOT NULL, maker TEXT NOT NULL, part TEXT NOT NULL) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_tomb (tbl TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (tbl, key)) "
    "STRICT, WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_parked (device TEXT NOT NULL, n INTEGER NOT NULL, line TEXT NOT NULL, "
    "at INTEGER NOT NULL, PRIMARY KEY (device, n)) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_e2e_past (kind TEXT NOT NULL, id TEXT NOT NULL, upto INTEGER, "
    "at INTEGER NOT NULL, PRIMARY KEY (kind, id)) STRICT;\n"
    "CREATE TABLE IF NOT EXISTS main.sync_device_past (kind TEXT NOT NULL, id TEXT NOT NULL, upto INTEGER, "
    "at INTEGER NOT NULL, removed INTEGER, PRIMARY KEY (kind, id)) STRICT;";

// Shared by the current and the pending record. A missing value is a success holding none, while a
// value that does not parse is an error, so callers can tell "never stored" from "stored but
// unreadable".
Result<std::optional<KeysRecord>> load_record_under(Connection& conn, std::string_view key) {
  auto text = sync_e2e_get(conn, key);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<KeysRecord>();
  auto record = parse_keys_record_json(**text);
  if (!record) return fail(stored_json_error(record.error().text()));
  return std::optional<KeysRecord>(std::move(*record));
}

// The texts of a JSON array of texts; none when the text is not such an array.
std::optional<std::vector<std::string>> text_array(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::nullopt;
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(root.size);
  for (uint32_t k = 0; k < root.size; ++k) {
    const json::Node& item = tree->node(tree->item(root, k));
    // One item of another kind rejects the whole array, so a caller never works on part of a list:
    // ["a",1] gives none, not ["a"].
    if (item.kind != json::NodeKind::String) return std::nullopt;
    out.emplace_back(tree->string(item));
  }
  return out;
}

}  // namespace

std::string_view e2e_schema_sql() { return kE2eSchemaSql; }

Result<void> ensure_e2e_tables(Connection& conn) { return mapped(conn.execute_batch(kE2eSchemaSql)); }

Result<bool> main_table_exists(Connection& conn, std::string_view name) {
  // SQLite answers from the schema it holds, without reading main.sqlite_master row by row (the
  // whole schema of the file, read again at every take-up of a write). That schema can lag a
  // table another process made since this connection last looked, never one it dropped (the
  // engine's tables are never dropped), so only "there" is taken from it; "not there" is asked
  // of the file.
  const std::string table(name);
  // With a null column name SQLite only checks that the table exists, and it reports an error for
  // a view. Naming "main" keeps a temporary table of the same name from matching. The call needs a
  // terminated string, which a string_view does not promise, hence the copy in `table`.
  if (sqlite3_table_column_metadata(conn.handle(), "main", table.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) == SQLITE_OK) {
    return true;
  }
  // The type filter keeps views and indexes out, so this path agrees with the metadata call above.
  auto st = prepare_cached(conn, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {name}, column<int64_t>(0)));
  if (!row) return fail(std::move(row.error()));
  return row->has_value();
}

Result<bool> sync_e2e_exists(Connection& conn) { return main_table_exists(conn, "sync_e2e"); }

Result<std::optional<std::string>> sync_e2e_get(Connection& conn, std::string_view key) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  // Asked before the SELECT is prepared, because SQLite refuses to prepare a statement that names
  // a missing table.
  if (!*exists) return std::optional<std::string>();
  auto st = prepare_cached(conn, "SELECT value FROM main.sync_e2e WHERE key = ?1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {key}, column<std::string>(0)));
}

Result<void> sync_e2e_put(Connection& conn, std::string_view key, std::string_view value) {
  // The batch creates only what is absent, so it can run before each put, and the INSERT below can
  // count on its table.
  if (auto made = ensure_e2e_tables(conn); !made) return made;
  auto written = execute_cached(conn,
                                "INSERT INTO main.sync_e2e (key, value) VALUES (?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                {key, value});
  // Also after a failure: the key cache must not count on what the statement may have left.
  note_key_tables_write(conn);
  return written;
}

Result<void> sync_e2e_delete(Connection& conn, std::string_view key) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  auto removed = execute_cached(conn, "DELETE FROM main.sync_e2e WHERE key = ?1", {key});
  // Noted whatever the DELETE returned, and also when no row matched: a needless note only costs
  // the cache a fresh read, while a missed one could leave it relying on an old record.
  note_key_tables_write(conn);
  return removed;
}

Result<std::optional<KeysRecord>> load_keys_record(Connection& conn) {
  return load_record_under(conn, e2e_key::kRecord);
}

Result<std::optional<KeysRecord>> load_pending_record(Connection& conn) {
  return load_record_under(conn, e2e_key::kPendingRecord);
}

Result<void> store_keys_record(Connection& conn, const KeysRecord& record, bool mark_dirty) {
  std::string text;
  write_keys_record_json(text, record);
  // The record goes first, so a failed write returns before the dirty flag is touched. Without
  // mark_dirty an earlier flag stays as it was.
  if (auto r = sync_e2e_put(conn, e2e_key::kRecord, text); !r) return r;
  if (!mark_dirty) return {};
  return sync_e2e_put(conn, e2e_key::kDirty, "1");
}

Result<void> clear_pending_record(Connection& conn) {
  if (auto r = sync_e2e_delete(conn, e2e_key::kPendingRecord); !r) return r;
  return sync_e2e_delete(conn, e2e_key::kPendingFrom);
}

Result<bool> has_keys_record(Connection& conn) {
  auto v = sync_e2e_get(conn, e2e_key::kRecord);
  if (!v) return fail(std::move(v.error()));
  // Only presence is tested and nothing is parsed, so a damaged record still counts as there
  // although load_keys_record would fail on it.
  return v->has_value();
}

Result<bool> keys_record_dirty(Connection& conn) {
  auto v = sync_e2e_get(conn, e2e_key::kDirty);
  if (!v) return fail(std::move(v.error()));
  // An empty optional compares unequal to "1", so a missing key or table gives false without a
  // separate test.
  return *v == "1";
}

Result<void> add_old_root(Connection& conn, std::string_view root_id_hex) {
  auto stored = sync_e2e_get(conn, e2e_key::kOldRoots);
  if (!stored) return fail(std::move(stored.error()));
  std::vector<std::string> roots;
  if (*stored) roots = text_array(**stored).value_or(std::vector<std::string>{});
  // An id already in the list keeps its place, so adding it again does not make it newer when the
  // oldest are dropped.
  if (std::find(roots.begin(), roots.end(), root_id_hex) == roots.end()) roots.emplace_back(root_id_hex);
  // Drops from the front whatever exceeds the cap: with 65 ids, end minus 64 is the second
  // element, so just the first goes. A longer stored list is cut to the cap in the same step.
  if (roots.size() > kMaxOldRoots) roots.erase(roots.begin(), roots.end() - static_cast<ptrdiff_t>(kMaxOldRoots));
  std::string text = "[";
  for (size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) text += ',';
    // Writes each id as an escaped JSON string, so text_array can read the list back whatever
    // characters an id holds.
    json::write_string(text, roots[i]);
  }
  text += ']';
  return sync_e2e_put(conn, e2e_key::kOldRoots, text);
}

}  // namespace tw::core
