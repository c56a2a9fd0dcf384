/*
 * Follows moved items through a short life cycle kept in SQLite rows. A record call opens a row
 * with an empty upto and raises the snapshot mark, mark_snapshot_taken fills upto with the
 * snapshot's position, and settle_pulled_past closes rows at or below the mark it is given. The
 * order matters, since settling passes over a row whose upto is still empty. The loading functions
 * join these rows with the pulled positions from the sync state to name the devices still waiting.
 * Apart from that cycle, the units of a key ring are turned into item places.
 */
#include "core/tarnwick-core/e2e/past.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "core/json/tree.h"
#include "core/tarnwick-core/e2e/item_places.h"
#include "core/tarnwick-core/e2e/open_key_ring.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core {
namespace {


// How far each device has pulled the box, as the last pull reported it.
Result<std::map<std::string, uint64_t>> box_pulled_positions(Connection& conn) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  // Missing tables and a missing report both give an empty map, for which devices_below lists
  // nobody: without a report no device is shown as waiting.
  if (!*tables) return std::map<std::string, uint64_t>{};
  auto text = sync_state_get(conn, sync::SyncStateKey::kBoxPulled);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::map<std::string, uint64_t>{};
  return box_pulled_from_json(**text);
}

// The other devices whose pulled position lies below `upto`, in id order.
Result<std::vector<std::string>> devices_below(Connection& conn, std::string_view this_device, int64_t upto) {
  auto positions = box_pulled_positions(conn);
  if (!positions) return fail(std::move(positions.error()));
  std::vector<std::string> out;
  // The map iterates in key order, which gives the id order without a sort.
  for (auto& [device, position] : *positions) {
    if (device == this_device) continue;
    // The sign test has to come before the cast, because a negative upto would wrap to a huge
    // unsigned number and put the devices below it. The comparison is strict: with upto 5, a
    // device at 4 is waiting and one at 5 is not.
    if (upto > 0 && position < static_cast<uint64_t>(upto)) out.push_back(device);
  }
  return out;
}

// Any kind other than "entry" and "collection" is looked up as a chat. The statement is picked
// from fixed texts, and the id enters it as a bound value.
Result<std::string> item_title(Connection& conn, std::string_view kind, std::string_view id) {
  std::string_view sql = "SELECT title FROM chat WHERE id = ?1";
  if (kind == "entry") sql = "SELECT title FROM entry WHERE id = ?1";
  if (kind == "collection") sql = "SELECT name FROM collection WHERE id = ?1";
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {id}, column<std::optional<std::string>>(0)));
  if (!row) return fail(std::move(row.error()));
  // The outer optional is empty when there is no row, the inner one when the column is NULL. Both
  // become an empty title, so a deleted item does not make the listing fail.
  if (!*row || !**row) return std::string();
  return std::move(***row);
}

// Gathered over all keys of one unit. It starts as false because the keys are joined with "or":
// one key still in use is enough to turn it true.
struct UnitState {
  bool active = false;
};

}  // namespace

// Reads leniently, since the result only informs. Text that does not parse or is not an object
// gives an empty map, and a member without a non-negative integer is left out while the others
// stay: {"A":3,"B":-1,"C":"x"} gives A alone.
std::map<std::string, uint64_t> box_pulled_from_json(std::string_view text) {
  std::map<std::string, uint64_t> out;
  auto tree = json::Tree::parse(text);
  if (!tree) return out;
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Object) return out;
  for (uint32_t k = 0; k < root.size; ++k) {
    const json::Member& m = tree->member(root, k);
    const json::Node& v = tree->node(m.value);
    // The tree has separate kinds for unsigned and signed integers, and both can carry a position.
    // The signed one is tested for its sign before the cast, so that a negative value cannot turn
    // into a very high position.
    if (v.kind == json::NodeKind::UInt) {
      out[std::string(tree->key(m))] = v.u;
    } else if (v.kind == json::NodeKind::Int && v.i >= 0) {
      out[std::string(tree->key(m))] = static_cast<uint64_t>(v.i);
    }
  }
  return out;
}

// Gives one place per key, in ring order, so a unit with several keys appears several times.
// places_from_ring does the merging.
std::vector<RingUnitPlace> ring_unit_places(const KeyRing& ring) {
  std::vector<RingUnitPlace> out;
  out.reserve(ring.units.size());
  for (const UnitKey& unit : ring.units) out.push_back({unit.kind, unit.name, unit.retired});
  return out;
}

// The unit's id is in the field `unit` here, where the opened ring has it in `name`; the result
// has the same form for both.
std::vector<RingUnitPlace> ring_unit_places(const SealedKeyRing& ring) {
  std::vector<RingUnitPlace> out;
  out.reserve(ring.units.size());
  for (const SealedUnit& unit : ring.units) out.push_back({unit.kind, unit.unit, unit.retired});
  return out;
}

// Keeping `at` leaves the item where it was in the order of load_e2e_past. Emptying `upto` reopens
// the row, because a snapshot taken before the repeated move does not cover it: a row 100|9
// recorded again at 200 becomes 100 with no upto. A negative time is stored as 0.
Result<void> record_e2e_past(Connection& conn, std::string_view kind, std::string_view id, int64_t now_ms) {
  if (auto made = ensure_e2e_tables(conn); !made) return made;
  auto r = execute_cached(conn,
                          "INSERT INTO main.sync_e2e_past (kind, id, upto, at) VALUES (?1, ?2, NULL, ?3) "
                          "ON CONFLICT(kind, id) DO UPDATE SET upto = NULL",
                          {kind, id, std::max<int64_t>(now_ms, 0)});
  if (!r) return r;
  return sync_e2e_put(conn, e2e_key::kSnapshotDue, "1");
}

// The table is looked for first because the DELETE would fail without it, and forgetting should
// not create it. A row that is not there counts as success, and the snapshot mark stays as it is.
Result<void> forget_e2e_past(Connection& conn, std::string_view kind, std::string_view id) {
  auto exists = sync_e2e_past_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  return execute_cached(conn, "DELETE FROM main.sync_e2e_past WHERE kind = ?1 AND id = ?2", {kind, id});
}

// Unlike an end-to-end row, this one survives settling with `removed` set. The repeated move
// therefore has to clear that too, or device_past_of would report the new move as already
// finished.
Result<void> record_device_past(Connection& conn, std::string_view kind, std::string_view id, int64_t now_ms) {
  if (auto made = ensure_e2e_tables(conn); !made) return made;
  auto r = execute_cached(conn,
                          "INSERT INTO main.sync_device_past (kind, id, upto, at, removed) VALUES (?1, ?2, NULL, ?3, NULL) "
                          "ON CONFLICT(kind, id) DO UPDATE SET upto = NULL, at = excluded.at, removed = NULL",
                          {kind, id, std::max<int64_t>(now_ms, 0)});
  if (!r) return r;
  return sync_e2e_put(conn, e2e_key::kSnapshotDue, "1");
}

// Settling stamps a device row but leaves it in the table. Deleting it here makes device_past_of
// answer that the item has no such past.
Result<void> forget_device_past(Connection& conn, std::string_view kind, std::string_view id) {
  auto exists = sync_device_past_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  return execute_cached(conn, "DELETE FROM main.sync_device_past WHERE kind = ?1 AND id = ?2", {kind, id});
}

// Stamps all open rows whatever their time, so the snapshot at `position` must include the moves
// recorded up to this call. Rows already covered keep their lower upto, which spares them a longer
// wait: one at 5 stays at 5 when a snapshot at 8 follows.
Result<void> mark_snapshot_taken(Connection& conn, int64_t position) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return {};
  if (auto r = sync_e2e_put(conn, e2e_key::kSnapshotDue, "0"); !r) return r;
  // A missing end-to-end table must not end the function, because the device table below is
  // separate and may still hold open rows.
  if (auto e2e_past = sync_e2e_past_exists(conn); !e2e_past) {
    return fail(std::move(e2e_past.error()));
  } else if (*e2e_past) {
    auto r = execute_cached(conn, "UPDATE main.sync_e2e_past SET upto = ?1 WHERE upto IS NULL", {position});
    if (!r) return r;
  }
  auto device_past = sync_device_past_exists(conn);
  if (!device_past) return fail(std::move(device_past.error()));
  if (!*device_past) return {};
  return execute_cached(conn, "UPDATE main.sync_device_past SET upto = ?1 WHERE upto IS NULL", {position});
}

// The bound is inclusive: a row with upto 6 is settled by mark 6 but not by mark 5. Open rows are
// left alone whatever the mark.
Result<void> settle_pulled_past(Connection& conn, int64_t mark, int64_t now_ms) {
  const int64_t now = std::max<int64_t>(now_ms, 0);
  auto device_past = sync_device_past_exists(conn);
  if (!device_past) return fail(std::move(device_past.error()));
  if (*device_past) {
    // The test on `removed` keeps the time of the first settling when later calls pass the same
    // row again.
    auto r = execute_cached(conn,
                            "UPDATE main.sync_device_past SET removed = ?2 "
                            "WHERE removed IS NULL AND upto IS NOT NULL AND upto <= ?1",
                            {mark, now});
    if (!r) return r;
  }
  auto e2e_past = sync_e2e_past_exists(conn);
  if (!e2e_past) return fail(std::move(e2e_past.error()));
  if (!*e2e_past) return {};
  // This call is used for the number of deleted rows it returns. Without a deletion the function
  // leaves "past_removed_at" alone, so it keeps the time of the last real removal.
  auto removed = run_cached(conn, "DELETE FROM main.sync_e2e_past WHERE upto IS NOT NULL AND upto <= ?1", {mark});
  if (!removed) return fail(std::move(removed.error()));
  if (*removed == 0) return {};
  return sync_e2e_put(conn, e2e_key::kPastRemovedAt, std::to_string(now));
}

Result<std::optional<DevicePastState>> device_past_of(Connection& conn, std::string_view this_device,
                                                      std::string_view kind, std::string_view id) {
  auto exists = sync_device_past_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::optional<DevicePastState>();
  auto st = prepare_cached(conn, "SELECT upto, removed FROM main.sync_device_past WHERE kind = ?1 AND id = ?2");
  if (!st) return fail(std::move(st.error()));
  // NULL is a valid answer in both columns and arrives as an empty optional, apart from a read
  // error, which ends the lookup.
  auto row = mapped(query_row_optional(*st, {kind, id}, [](const Row& r) -> SqlResult<std::pair<std::optional<int64_t>, std::optional<int64_t>>> {
    auto upto = r.get<std::optional<int64_t>>(0);
    if (!upto) return std::unexpected(std::move(upto.error()));
    auto removed = r.get<std::optional<int64_t>>(1);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return std::pair{*upto, *removed};
  }));
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<DevicePastState>();
  const auto [upto, removed] = **row;
  DevicePastState out;
  // Tested before upto because a settled row still has its upto and would otherwise be reported as
  // held.
  if (removed) {
    out.removed_at = removed;
    out.covered = true;
  } else if (upto) {
    // The list may come back empty while the item is still held: it is settle_pulled_past that
    // ends the hold, not the positions read here.
    auto waiting = devices_below(conn, this_device, *upto);
    if (!waiting) return fail(std::move(waiting.error()));
    out.waiting = std::move(*waiting);
    out.held = true;
    out.covered = true;
  } else {
    // Without an upto there is no position to compare the devices with, so the item is held and
    // the waiting list stays empty.
    out.held = true;
  }
  return std::optional<DevicePastState>(std::move(out));
}

// The removal time is read before the table is looked for, since it is stored apart from the rows
// and still counts when no row is left.
Result<E2ePast> load_e2e_past(Connection& conn, std::string_view this_device) {
  E2ePast out;
  auto removed_at = sync_e2e_get(conn, e2e_key::kPastRemovedAt);
  if (!removed_at) return fail(std::move(removed_at.error()));
  if (*removed_at) {
    int64_t n = 0;
    const std::string& text = **removed_at;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text has to be a number. For "12x" the parse succeeds with 12 but stops before the
    // "x", so removed_at stays 0.
    if (ec == std::errc() && end == text.data() + text.size()) out.removed_at = n;
  }
  auto exists = sync_e2e_past_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return out;
  auto st = prepare_cached(conn, "SELECT kind, id, upto FROM main.sync_e2e_past ORDER BY at, kind, id");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& r) -> SqlResult<E2ePastItem> {
    auto kind = r.get<std::string>(0);
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto id = r.get<std::string>(1);
    if (!id) return std::unexpected(std::move(id.error()));
    auto upto = r.get<std::optional<int64_t>>(2);
    if (!upto) return std::unexpected(std::move(upto.error()));
    return E2ePastItem{std::move(*kind), std::move(*id), {}, *upto};
  }));
  if (!rows) return fail(std::move(rows.error()));
  out.items = std::move(*rows);
  std::optional<int64_t> highest;
  // Starts as false for an empty list, so that having no items does not read as everything
  // covered. One open item is enough to clear it.
  bool all_covered = !out.items.empty();
  for (E2ePastItem& item : out.items) {
    auto title = item_title(conn, item.kind, item.id);
    if (!title) return fail(std::move(title.error()));
    item.title = std::move(*title);
    if (item.upto) {
      // The first upto found starts the maximum. With uptos 4, none and 9 the highest is 9, and
      // one comparison serves for the whole list: a device that has pulled to 9 has also passed 4.
      highest = std::max(highest.value_or(*item.upto), *item.upto);
    } else {
      all_covered = false;
    }
  }
  out.all_covered = all_covered;
  if (highest && *highest > 0) {
    auto waiting = devices_below(conn, this_device, *highest);
    if (!waiting) return fail(std::move(waiting.error()));
    out.waiting = std::move(*waiting);
  }
  return out;
}

Result<bool> sync_e2e_past_exists(Connection& conn) { return main_table_exists(conn, "sync_e2e_past"); }

Result<bool> sync_device_past_exists(Connection& conn) { return main_table_exists(conn, "sync_device_past"); }

// Makes the tables when they are missing, whereas has_e2e_tomb takes a missing table as "no tomb"
// and creates nothing.
Result<void> add_e2e_tomb(Connection& conn, std::string_view table, std::string_view key) {
  if (auto made = ensure_e2e_tables(conn); !made) return made;
  return execute_cached(conn, "INSERT OR IGNORE INTO main.sync_e2e_tomb (tbl, key) VALUES (?1, ?2)", {table, key});
}

Result<bool> has_e2e_tomb(Connection& conn, std::string_view table, std::string_view key) {
  auto exists = main_table_exists(conn, "sync_e2e_tomb");
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return false;
  auto st = prepare_cached(conn, "SELECT 1 FROM main.sync_e2e_tomb WHERE tbl = ?1 AND key = ?2");
  if (!st) return fail(std::move(st.error()));
  auto row = mapped(query_row_optional(*st, {table, key}, column<int64_t>(0)));
  if (!row) return fail(std::move(row.error()));
  return row->has_value();
}

// Works in two passes, gathering all units before the first write. A plain unit's place depends on
// whether the same entry also has an active sealed unit, which may come later in the ring.
Result<void> places_from_ring(Connection& conn, const std::vector<RingUnitPlace>& units) {
  // A unit counts as active while any of its keys is not retired.
  std::map<std::pair<std::string, std::string>, UnitState> gathered;
  for (const RingUnitPlace& unit : units) {
    // The first sight of a unit creates an inactive state. The kind is part of the key, so an
    // entry and a collection with the same id stay apart.
    UnitState& state = gathered[{std::string(unit_kind_text(unit.kind)), unit.unit_id}];
    state.active = state.active || !unit.retired;
  }
  const std::string entry_kind(unit_kind_text(UnitKind::Entry));
  // These lists name the places an item may be in for the write to take effect, with "" for an
  // item that has no row yet.
  constexpr std::array<std::string_view, 1> kFromE2e = {"e2e"};
  constexpr std::array<std::string_view, 1> kFromCloud = {"cloud"};
  constexpr std::array<std::string_view, 2> kFromNoneOrE2e = {"", "e2e"};
  constexpr std::string_view kE2ePlace = "e2e";
  constexpr std::string_view kCloudPlace = "cloud";
  for (const auto& [name, state] : gathered) {
    const auto& [kind, unit_id] = name;
    if (unit_id == kAccountUnitName) continue;
    Result<void> r;
    if (!unit_id.starts_with(kPlainUnitPrefix)) {
      // An active unit puts the item at "e2e". A retired one takes the row away if it says "e2e",
      // so an item that has since gone to the cloud keeps its place.
      r = state.active ? set_item_place(conn, kind, unit_id, kE2ePlace, {})
                       : set_item_place(conn, kind, unit_id, std::nullopt, kFromE2e);
    } else {
      const std::string entry_id = unit_id.substr(kPlainUnitPrefix.size());
      if (!state.active) {
        // The same guard the other way round: a retired plain unit removes a "cloud" row and
        // leaves an "e2e" row, as the entry is sealed by then.
        r = set_item_place(conn, "entry", entry_id, std::nullopt, kFromCloud);
      } else {
        // The entry's own active unit wins over its plain one. Without this check the two would
        // write different places for one entry, and the later in map order would stay.
        auto sealed = gathered.find({entry_kind, entry_id});
        if (sealed != gathered.end() && sealed->second.active) continue;
        r = set_item_place(conn, "entry", entry_id, kCloudPlace, kFromNoneOrE2e);
      }
    }
    // Places written before the error remain in the open transaction, so undoing them is up to the
    // caller.
    if (!r) return r;
  }
  return {};
}

// Looks at the place of the collection alone; a place set on the entry itself has no influence. A
// collection at "device" or "cloud" gives false.
Result<bool> entry_in_e2e_collection(Connection& conn, std::string_view entry_id) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return true;
  auto places = item_places(conn, "collection", (*entry)->collection_id);
  if (!places) return fail(std::move(places.error()));
  return places->own == ItemPlace::EndToEnd;
}

// The bare key sorts before the keys that extend it with ":", which puts this device's copy first:
// "locked_copy", "locked_copy:A", "locked_copy:B".
Result<std::vector<std::string>> list_locked_copies(Connection& conn) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::vector<std::string>{};
  auto st = prepare_cached(conn,
                           "SELECT value FROM main.sync_e2e WHERE key = 'locked_copy' OR key LIKE 'locked_copy:%' "
                           "ORDER BY key");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

}  // namespace tw::core
