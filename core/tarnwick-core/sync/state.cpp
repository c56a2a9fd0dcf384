/*
 * Runs small SQL statements on the sync tables and turns their rows into typed values. A failure
 * at any step goes straight back to the caller, while a missing row is an ordinary empty answer.
 * Higher questions build on the plain reads: the enabled base asks for the tables, then the
 * switch, then the base, and the check of a move combines stored places with the routing rules. No
 * values are kept between calls, so everything shared lives in the database and is seen through
 * the connection passed in.
 */
#include "core/tarnwick-core/sync/state.h"

#include <charconv>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core::sync {

// Reads by position, so a statement using it must select the device first and the number second.
SqlResult<std::pair<std::string, int64_t>> device_and_n(const Row& row) {
  auto device = row.get<std::string>(0);
  if (!device) return std::unexpected(std::move(device.error()));
  auto n = row.get<int64_t>(1);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::pair{std::move(*device), *n};
}

// A stored zero and a malformed text give the same result, so callers cannot tell them apart.
uint64_t parse_state_number(std::string_view text) {
  // Taken off by hand because from_chars accepts no plus sign. Only one is removed: "++5" fails
  // the digit check and gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  // Without this check from_chars would stop at the first other character and report success, with
  // 4 as the value of "4x".
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;  // beyond 64 bits
  return value;
}

// The row and its value can each be missing, which gives an optional inside an optional; value_or
// at the end folds both into one empty answer.
Result<std::optional<std::string>> sync_state_get(Connection& conn, SyncStateKey key) {
  auto st = prepare_cached(conn, "SELECT value FROM main.sync_state WHERE key = ?1");
  if (!st) return fail(std::move(st.error()));
  // A NULL value reads as absent rather than failing the read.
  auto v = mapped(query_row_optional(*st, {key.text()}, column<std::optional<std::string>>(0)));
  if (!v) return fail(std::move(v.error()));
  return v->value_or(std::nullopt);
}

Result<uint64_t> sync_state_get_number(Connection& conn, SyncStateKey key) {
  auto v = sync_state_get(conn, key);
  if (!v) return fail(std::move(v.error()));
  return *v ? parse_state_number(**v) : 0;
}

Result<void> sync_state_set(Connection& conn, SyncStateKey key, std::string_view value) {
  return execute_cached(conn,
                        "INSERT INTO main.sync_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                        "value = excluded.value",
                        {key.text(), value});
}

Result<void> sync_state_delete(Connection& conn, SyncStateKey key) {
  return execute_cached(conn, "DELETE FROM main.sync_state WHERE key = ?1", {key.text()});
}

// The tables are checked first because preparing a SELECT on a missing table is an error, and
// before sync is set up the answer should be none.
Result<std::optional<std::string>> sync_enabled_base(Connection& conn) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return std::optional<std::string>();
  auto enabled = sync_state_get(conn, SyncStateKey::kEnabled);
  if (!enabled) return fail(std::move(enabled.error()));
  // An absent value also compares unequal to "1", so a missing switch counts as off.
  if (*enabled != "1") return std::optional<std::string>();
  return sync_state_get(conn, SyncStateKey::kBase);
}

// Only the key column may be empty in the result: rows made by sync_peer_set carry none until
// something else fills it in.
Result<std::optional<PeerRow>> sync_peer_get(Connection& conn, std::string_view device) {
  auto st = prepare_cached(conn, "SELECT n, hash, key FROM main.sync_peer WHERE device = ?1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {device}, [](const Row& row) -> SqlResult<PeerRow> {
    auto n = row.get<int64_t>(0);
    if (!n) return std::unexpected(std::move(n.error()));
    auto hash = row.get<std::string>(1);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto key = row.get<std::optional<std::string>>(2);
    if (!key) return std::unexpected(std::move(key.error()));
    return PeerRow{*n, std::move(*hash), std::move(*key)};
  }));
}

// The new n replaces the old one even when it is lower; a caller that must not go back has to
// compare first. Leaving key out of the update is what preserves it.
Result<void> sync_peer_set(Connection& conn, std::string_view device, int64_t n, std::string_view hash) {
  return execute_cached(conn,
                        "INSERT INTO main.sync_peer (device, n, hash) VALUES (?1, ?2, ?3)\n"
                        "ON CONFLICT(device) DO UPDATE SET n = excluded.n, hash = excluded.hash",
                        {device, n, hash});
}

// The statement sets no order, so callers must not rely on one.
Result<std::vector<std::pair<std::string, int64_t>>> sync_peers_with_lines(Connection& conn,
                                                                           std::string_view device) {
  auto st = prepare_cached(conn, "SELECT device, n FROM main.sync_peer WHERE device <> ?1 AND n > 0");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {device}, device_and_n));
}

Result<std::optional<std::string>> sync_tomb_hlc(Connection& conn, std::string_view tbl, std::string_view key) {
  auto st = prepare_cached(conn, "SELECT hlc FROM main.sync_tomb WHERE tbl = ?1 AND key = ?2");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {tbl, key}, column<std::string>(0)));
}

// With two arguments max is SQLite's scalar function: it compares the stored clock with the
// offered one. Putting "0003" over "0005" leaves "0005". This works only for clocks whose text
// order is their time order.
Result<void> sync_tomb_put(Connection& conn, std::string_view tbl, std::string_view key, std::string_view hlc) {
  return execute_cached(conn,
                        "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES (?1, ?2, ?3)\n"
                        "ON CONFLICT(tbl, key) DO UPDATE SET hlc = max(hlc, excluded.hlc)",
                        {tbl, key, hlc});
}

// Here the two levels differ: no row gives none, but a row with a NULL place is read like the
// empty text and still yields a place.
Result<std::optional<SyncPlace>> sync_where_get(Connection& conn, std::string_view kind, std::string_view id) {
  auto st = prepare_cached(conn, "SELECT place FROM main.sync_where WHERE kind = ?1 AND id = ?2");
  if (!st) return fail(std::move(st.error()));
  auto v = mapped(query_row_optional(*st, {kind, id}, column<std::optional<std::string>>(0)));
  if (!v) return fail(std::move(v.error()));
  if (!*v) return std::optional<SyncPlace>();
  return std::optional<SyncPlace>(sync_place_of_text((*v)->value_or(std::string())));
}

Result<std::optional<SyncPlace>> sync_where_get(Connection& conn, SyncItemKind kind, std::string_view id) {
  return sync_where_get(conn, sync_item_kind_text(kind), id);
}

// An existing pair is left wholly alone, so calling this again with sent true does not mark a
// stored pair as sent.
Result<void> sync_own_peer_add(Connection& conn, std::string_view device, std::string_view peer, bool sent) {
  return execute_cached(conn, "INSERT OR IGNORE INTO main.sync_own_peer (device, peer, sent) VALUES (?1, ?2, ?3)",
                        {device, peer, int64_t{sent ? 1 : 0}});
}

Result<std::vector<PauseRow>> sync_pause_list(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT device, from_n, to_n, entries, detail FROM main.sync_pause ORDER BY device");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<PauseRow> {
    PauseRow out;
    auto device = row.get<std::string>(0);
    if (!device) return std::unexpected(std::move(device.error()));
    out.device = std::move(*device);
    // Pairs each column position with the field it fills; the numbers must follow the column order
    // of the SELECT above.
    for (auto [position, field] : {std::pair{1, &PauseRow::from_n}, {2, &PauseRow::to_n}, {3, &PauseRow::entries}}) {
      auto v = row.get<int64_t>(position);
      if (!v) return std::unexpected(std::move(v.error()));
      out.*field = *v;
    }
    auto detail = row.get<std::string>(4);
    if (!detail) return std::unexpected(std::move(detail.error()));
    out.detail = std::move(*detail);
    return out;
  }));
}

// Only works out the answer and moves nothing, so it has to be asked while the entry is still in
// its old collection.
Result<std::optional<std::pair<SyncPlace, SyncPlace>>> entry_place_after_move(Connection& conn,
                                                                              std::string_view entry_id,
                                                                              std::string_view collection_id) {
  using Answer = std::optional<std::pair<SyncPlace, SyncPlace>>;
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return Answer();
  // The current place and the entry's own place, by the one rule of where an entry lives.
  auto current = item_places(conn, "entry", entry_id);
  if (!current) return fail(std::move(current.error()));
  auto target = sync_where_get(conn, SyncItemKind::Collection, collection_id);
  if (!target) return fail(std::move(target.error()));
  // Repeats the routing as if the entry were already in the new collection. Its own place goes in,
  // not the effective one, which may come from the old collection and would hide the change. A
  // collection that gives no route counts as plain.
  const SyncPlace next = place_of_route(combine_entry_route(
      route_of_place(current->own, UnitKind::Entry, entry_id, true),
      route_of_place(*target, UnitKind::Collection, collection_id, true).value_or(RowRoute::plain()), false));
  // Places are ordered by privacy, so lower means less private. An equal or more private place
  // needs no answer.
  if (next < current->effective) return Answer(std::pair{current->effective, next});
  return Answer();
}

// Built here because state.h only declares Command, and creating one needs the full type.
Command sync_placeholder_command() {
  return Command(SetRowTimes{.table = RowTimesTable::Tag, .id = "sync", .updated_at = std::nullopt,
                             .deleted_at = std::nullopt});
}

}  // namespace tw::core::sync
