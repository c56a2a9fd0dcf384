#include "core/tarnwick-core/sync/take_up_guard.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core::sync {
namespace {

// The record and the capture's switch. The rows keep each captured table's key in k1 (and k2
// for two-column keys, else the empty text) and its other columns in c1..c4, in table order;
// `present` 0 means the take-up made the row, so putting back removes it.
constexpr std::string_view kRecordTables =
    "CREATE TABLE IF NOT EXISTS main.sync_takeup (id INTEGER PRIMARY KEY NOT NULL CHECK (id = 1), "
    "n INTEGER NOT NULL, hash TEXT NOT NULL) STRICT;"
    "CREATE TABLE IF NOT EXISTS main.sync_takeup_rows (tbl TEXT NOT NULL, k1 ANY NOT NULL, k2 ANY NOT NULL, "
    "present INTEGER NOT NULL, c1 ANY, c2 ANY, c3 ANY, c4 ANY, PRIMARY KEY (tbl, k1, k2)) STRICT, WITHOUT ROWID;";
// Made last, after the triggers: while it exists, everything of the capture does. Being a temp
// table, it goes with the triggers when the transaction that made them is rolled back.
constexpr std::string_view kReadyTable = "CREATE TEMP TABLE IF NOT EXISTS tw_takeup_on (on_now INTEGER NOT NULL);";
constexpr std::string_view kReadyTableName = "tw_takeup_on";

// Whether a take-up runs on this connection: a flag the triggers read through an SQL function,
// so arming and disarming the capture in every take-up costs no statement. The flag lives in
// the connection's client data and is freed with it.
constexpr const char* kArmedFunction = "tw_takeup_armed";
constexpr const char* kArmedClientData = "tw.takeup_armed";

struct CaptureSwitch {
  bool armed = false;
  bool registered = false;  // the function is registered with this switch as its data
};

void takeup_armed(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* capture = static_cast<const CaptureSwitch*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, capture->armed ? 1 : 0);
}

void free_capture_switch(void* p) { delete static_cast<CaptureSwitch*>(p); }

CaptureSwitch* capture_switch(Connection& conn) {
  return static_cast<CaptureSwitch*>(sqlite3_get_clientdata(conn.handle(), kArmedClientData));
}

// Registers the function once per connection: registering it again would make SQLite drop
// every prepared statement of the connection. Not deterministic, as its answer changes between
// statements; innocuous, as it only tells whether a take-up runs. The connection owns the switch
// before the function points at it, so the function never outlives it.
Result<CaptureSwitch*> register_capture_switch(Connection& conn) {
  sqlite3* db = conn.handle();
  CaptureSwitch* capture = capture_switch(conn);
  if (capture == nullptr) {
    // On failure SQLite frees the switch itself.
    if (const int rc = sqlite3_set_clientdata(db, kArmedClientData, new CaptureSwitch, free_capture_switch);
        rc != SQLITE_OK) {
      return fail(map_sqlite_error(SqliteError::from_code(db, rc)));
    }
    capture = capture_switch(conn);
  }
  if (!capture->registered) {
    const int rc = sqlite3_create_function_v2(db, kArmedFunction, 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, capture,
                                              takeup_armed, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(map_sqlite_error(SqliteError::from_code(db, rc)));
    capture->registered = true;
  }
  return capture;
}

void disarm(Connection& conn) {
  if (CaptureSwitch* capture = capture_switch(conn)) capture->armed = false;
}

// One captured table: its name, the key columns (k1, k2) and the other columns (up to four),
// each as the trigger reads them from a row.
struct Captured {
  std::string_view table;
  std::string_view k1, k2;
  std::string_view cols;  // comma-separated, in c1.. order
};
constexpr Captured kCaptured[] = {
    {"sync_state", "key", "", "value"},
    {"sync_peer", "device", "", "n, hash, key"},
    {"sync_doc", "entry_id", "property_id", "inc, vv"},
    {"sync_extra", "id", "", "log_seq, op"},
    {"sync_own_peer", "device", "peer", "sent"},
    {"sync_purged", "id", "", "tbl, key, group_id, at"},
    {"sync_e2e", "key", "", "value"},
};

std::vector<std::string_view> split_columns(std::string_view cols) {
  std::vector<std::string_view> out;
  while (!cols.empty()) {
    const size_t comma = cols.find(',');
    std::string_view col = cols.substr(0, comma);
    while (!col.empty() && col.front() == ' ') col.remove_prefix(1);
    out.push_back(col);
    if (comma == std::string_view::npos) break;
    cols.remove_prefix(comma + 1);
  }
  return out;
}

std::string prefixed(std::string_view prefix, const std::vector<std::string_view>& cols) {
  std::string out;
  for (std::string_view col : cols) {
    out += ", ";
    out += prefix;
    out += col;
  }
  return out;
}

std::string value_slots(size_t n) {
  std::string out;
  for (size_t i = 1; i <= n; ++i) out += ", c" + std::to_string(i);
  return out;
}

// A row's second key column as a trigger reads it, or the empty text for one-column keys.
std::string second_key(std::string_view row, const Captured& t) {
  if (t.k2.empty()) return "''";
  std::string out{row};
  out += t.k2;
  return out;
}

std::string trigger_key(std::string_view row, const Captured& t) {
  std::string out{row};
  out += t.k1;
  out += ", ";
  out += second_key(row, t);
  return out;
}

// Whether the record already notes the row of `row` (old. or new.).
std::string not_yet_noted(std::string_view row, const Captured& t) {
  std::string out = "NOT EXISTS (SELECT 1 FROM main.sync_takeup_rows WHERE tbl = '";
  out += t.table;
  out += "' AND k1 = ";
  out += row;
  out += t.k1;
  out += " AND k2 = ";
  out += second_key(row, t);
  out += ")";
  return out;
}

// The triggers of one table: a row the take-up makes is noted as absent, a row it changes or
// deletes is kept as it stood; only the first note of a key counts. That test sits in the WHEN
// clause: an upsert's update runs its triggers' statements with its own conflict rule, so an
// OR IGNORE inside them would not hold.
std::string capture_triggers(const Captured& t) {
  const auto cols = split_columns(t.cols);
  const std::string table{t.table};
  const std::string armed = std::string(" WHEN ") + kArmedFunction + "() AND ";
  // Statements inside a trigger take no schema name; the record table lives only in main.
  const std::string into = "INSERT INTO sync_takeup_rows (tbl, k1, k2, present";
  const std::string old_row = armed + not_yet_noted("old.", t) + " BEGIN " + into + value_slots(cols.size()) +
                              ") VALUES ('" + table + "', " + trigger_key("old.", t) + ", 1" + prefixed("old.", cols) +
                              "); END;";
  std::string sql;
  sql += "CREATE TEMP TRIGGER IF NOT EXISTS tw_takeup_" + table + "_ins AFTER INSERT ON main." + table + armed +
         not_yet_noted("new.", t) + " BEGIN " + into + ") VALUES ('" + table + "', " + trigger_key("new.", t) +
         ", 0); END;";
  sql += "CREATE TEMP TRIGGER IF NOT EXISTS tw_takeup_" + table + "_upd BEFORE UPDATE ON main." + table + old_row;
  sql += "CREATE TEMP TRIGGER IF NOT EXISTS tw_takeup_" + table + "_del BEFORE DELETE ON main." + table + old_row;
  return sql;
}

// Putting one table's rows back: every captured key removed, then the kept rows written again.
// sync_e2e goes through its own writers instead (the key cache counts on them).
std::string put_back(const Captured& t) {
  const auto cols = split_columns(t.cols);
  const std::string table{t.table};
  const std::string k1{t.k1};
  const std::string k2{t.k2};
  const std::string from = " FROM main.sync_takeup_rows WHERE tbl = '" + table + "'";
  std::string sql = "DELETE FROM main." + table + " WHERE ";
  if (k2.empty()) {
    sql += k1 + " IN (SELECT k1" + from + ");";
  } else {
    sql += "(" + k1 + ", " + k2 + ") IN (SELECT k1, k2" + from + ");";
  }
  sql += "INSERT INTO main." + table + " (" + k1 + (k2.empty() ? "" : ", " + k2) + prefixed("", cols) + ") SELECT k1" +
         (k2.empty() ? "" : ", k2") + value_slots(cols.size()) + from + " AND present = 1;";
  return sql;
}

// The whole text of the triggers, and of putting back, built once from the fixed table list.
const std::string& trigger_batch() {
  static const std::string batch = [] {
    std::string sql;
    for (const Captured& t : kCaptured) sql += capture_triggers(t);
    return sql;
  }();
  return batch;
}
const std::string& put_back_batch() {
  static const std::string batch = [] {
    std::string sql;
    for (const Captured& t : kCaptured) {
      if (t.table != "sync_e2e") sql += put_back(t);
    }
    return sql;
  }();
  return batch;
}

Result<void> run_batch(Connection& conn, std::string_view sql) { return mapped(conn.execute_batch(sql)); }

// Whether this connection's capture is made. The temp schema is the connection's own, so the
// schema SQLite holds is always current for it and is asked directly, without reading
// temp.sqlite_master row by row twice in every take-up.
bool capture_ready(Connection& conn) {
  return sqlite3_table_column_metadata(conn.handle(), "temp", kReadyTableName.data(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
}

Result<void> drop_record(Connection& conn) {
  if (auto r = execute_cached(conn, "DELETE FROM main.sync_takeup_rows"); !r) return r;
  return execute_cached(conn, "DELETE FROM main.sync_takeup");
}

// Drops the record of a take-up that needs nothing put back.
Result<bool> keep_as_it_is(Connection& conn) {
  if (auto r = drop_record(conn); !r) return fail(std::move(r.error()));
  return false;
}

// sync_e2e's kept rows, put back through the store's writers.
Result<void> put_back_key_state(Connection& conn) {
  auto st =
      prepare_cached(conn, "SELECT k1, present, c1 FROM main.sync_takeup_rows WHERE tbl = 'sync_e2e' ORDER BY k1");
  if (!st) return fail(std::move(st.error()));
  auto rows =
      mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::tuple<std::string, int64_t, std::string>> {
        auto key = row.get<std::string>(0);
        if (!key) return std::unexpected(std::move(key.error()));
        auto present = row.get<int64_t>(1);
        if (!present) return std::unexpected(std::move(present.error()));
        auto value = row.get<std::optional<std::string>>(2);
        if (!value) return std::unexpected(std::move(value.error()));
        return std::make_tuple(std::move(*key), *present, value->value_or(""));
      }));
  if (!rows) return fail(std::move(rows.error()));
  for (const auto& [key, present, value] : *rows) {
    auto r = present != 0 ? sync_e2e_put(conn, key, value) : sync_e2e_delete(conn, key);
    if (!r) return r;
  }
  return {};
}

}  // namespace

Result<bool> settle_cut_take_up(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  if (!*locked) return false;
  if (!capture_ready(conn)) {
    // This connection never armed a capture; another process may have left a record.
    auto made = main_table_exists(conn, "sync_takeup");
    if (!made) return fail(std::move(made.error()));
    if (!*made) return false;
  }
  // The record's line and whether locked.sqlite holds it, in one statement.
  struct RecordHead {
    int64_t n = 0;
    std::string hash;
    bool held = false;
  };
  auto head_st = prepare_cached(conn,
                                "SELECT t.n, t.hash, EXISTS (SELECT 1 FROM locked.sync_out o WHERE o.n = t.n AND "
                                "o.hash = t.hash) FROM main.sync_takeup t WHERE t.id = 1");
  if (!head_st) return fail(std::move(head_st.error()));
  auto head = mapped(query_row_optional(*head_st, {}, [](const Row& row) -> SqlResult<RecordHead> {
    auto n = row.get<int64_t>(0);
    if (!n) return std::unexpected(std::move(n.error()));
    auto hash = row.get<std::string>(1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto held = row.get<int64_t>(2);
    if (!held) return std::unexpected(std::move(held.error()));
    return RecordHead{*n, std::move(*hash), *held != 0};
  }));
  if (!head) return fail(std::move(head.error()));
  // The record's rows never stay without its line: the last take-up made no line.
  if (!*head) return false;

  const int64_t n = (*head)->n;
  const std::string& hash = (*head)->hash;
  if ((*head)->held) return keep_as_it_is(conn);
  // The box acknowledged it, so locked.sqlite held it before its answer deleted it.
  auto acked = sync_state_get_number(conn, SyncStateKey::kAcked);
  if (!acked) return fail(std::move(acked.error()));
  if (*acked >= static_cast<uint64_t>(n)) return keep_as_it_is(conn);
  // A later committed step gave the chain another head (a join, a snapshot adopted): the record
  // speaks of a chain that no longer is, and putting it back would undo that step.
  auto peer_st = prepare_cached(conn, "SELECT count(*) FROM main.sync_peer WHERE n = ?1 AND hash = ?2");
  if (!peer_st) return fail(std::move(peer_st.error()));
  auto still_head = mapped(query_row(*peer_st, {n, hash}, column<int64_t>(0)));
  if (!still_head) return fail(std::move(still_head.error()));
  if (*still_head == 0) return keep_as_it_is(conn);

  // The line never reached locked.sqlite: main's side of that take-up goes back as it was.
  if (auto r = run_batch(conn, put_back_batch()); !r) return fail(std::move(r.error()));
  if (auto r = put_back_key_state(conn); !r) return fail(std::move(r.error()));
  if (auto r = drop_record(conn); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> begin_take_up_record(Connection& conn) {
  // The function comes first: the triggers name it.
  auto capture = register_capture_switch(conn);
  if (!capture) return fail(std::move(capture.error()));
  if (!capture_ready(conn)) {
    if (auto r = run_batch(conn, kRecordTables); !r) return r;
    if (auto r = ensure_e2e_tables(conn); !r) return r;
    if (auto r = run_batch(conn, trigger_batch()); !r) return r;
    if (auto r = run_batch(conn, kReadyTable); !r) return r;
  }
  (*capture)->armed = true;
  return {};
}

Result<void> end_take_up_record(Connection& conn, const std::optional<TakeUpHead>& head) {
  disarm(conn);
  if (!head) {
    // Emptying a table writes its first page even when it holds nothing, and that page alone
    // would make main.sqlite commit and flush: a push with nothing new to take up leaves the file
    // as it was.
    auto st = prepare_cached(conn,
                             "SELECT EXISTS (SELECT 1 FROM main.sync_takeup_rows) OR EXISTS (SELECT 1 FROM "
                             "main.sync_takeup)");
    if (!st) return fail(std::move(st.error()));
    auto held = mapped(query_row(*st, {}, column<int64_t>(0)));
    if (!held) return fail(std::move(held.error()));
    if (*held == 0) return {};
    return drop_record(conn);
  }
  return execute_cached(conn, "INSERT OR REPLACE INTO main.sync_takeup (id, n, hash) VALUES (1, ?1, ?2)",
                        {head->n, head->hash});
}

void abandon_take_up_record(Connection& conn) { disarm(conn); }

}  // namespace tw::core::sync
