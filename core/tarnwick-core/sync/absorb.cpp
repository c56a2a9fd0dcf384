#include "core/tarnwick-core/sync/absorb.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/e2e/key_news.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/extras.h"
#include "core/tarnwick-core/sync/line_writer.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/take_up_guard.h"
#include "core/tarnwick-core/sync/synced_tables.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tarnwick-core/sync/whole_items.h"

namespace tw::core::sync {
namespace {

Result<void> absorb_statement(Connection& conn, std::string_view sql) {
  if (auto r = conn.execute_batch(sql); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// The log lines above `cursor`, main's before locked's at an equal seq. A line whose JSON
// columns do not read fails the whole read: nothing is taken up past a line we cannot read.
// Lines the apply of other devices wrote ("sync") are only passed over, so only their seq is
// read: after every pulled page they are most of what lies above the cursor. One statement per
// file gives both; its JSON columns are read only for the lines that are taken up.
Result<std::vector<LogRow>> read_log_above(Connection& conn, uint64_t cursor, bool locked) {
  static constexpr std::array<std::string_view, 2> kSelects = {
      "SELECT seq, id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, collection_id, "
      "CASE WHEN origin IS NOT 'sync' THEN reason_json END, CASE WHEN origin IS NOT 'sync' THEN op_json END, "
      "CASE WHEN origin IS NOT 'sync' THEN inverse_json END, at FROM main.log WHERE seq > ?1 ORDER BY seq",
      "SELECT seq, id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, collection_id, "
      "CASE WHEN origin IS NOT 'sync' THEN reason_json END, CASE WHEN origin IS NOT 'sync' THEN op_json END, "
      "CASE WHEN origin IS NOT 'sync' THEN inverse_json END, at FROM locked.log WHERE seq > ?1 ORDER BY seq",
  };
  constexpr int kOriginColumn = 7;
  // A cursor beyond the signed range can only come from a damaged state row: nothing lies above.
  if (cursor > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::vector<LogRow>();
  std::vector<LogRow> lines;
  for (size_t file = 0; file < (locked ? 2u : 1u); ++file) {
    auto st = prepare_cached(conn, kSelects[file]);
    if (!st) return fail(std::move(st.error()));
    auto rows = mapped(query_rows(*st, {static_cast<int64_t>(cursor)}, [](const Row& row) -> SqlResult<LogRow> {
      auto origin = row.get<std::optional<std::string>>(kOriginColumn);
      if (origin && *origin && **origin == "sync") {
        auto seq = row.get<int64_t>(0);
        if (!seq) return std::unexpected(std::move(seq.error()));
        LogRow skipped;
        skipped.seq = *seq;
        skipped.origin = std::string("sync");
        return skipped;
      }
      return map_log_row(row);
    }));
    if (!rows) return fail(std::move(rows.error()));
    lines.reserve(lines.size() + rows->size());
    for (LogRow& row : *rows) lines.push_back(std::move(row));
  }
  // Seqs are unique within one file, so a stable sort keeps main's first at an equal seq.
  std::stable_sort(lines.begin(), lines.end(), [](const LogRow& a, const LogRow& b) { return a.seq < b.seq; });
  return lines;
}

Result<int64_t> count_waiting_extras(Connection& conn, std::string_view device) {
  auto st = prepare_cached(conn,
                           "SELECT (SELECT count(*) FROM main.sync_extra) + (SELECT count(*) FROM main.sync_own_peer "
                           "WHERE device = ?1 AND sent = 0)");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {device}, column<int64_t>(0)));
}

// The keys were at hand when the pass began, so no log line runs in a savepoint of its own.
EngineError unsealed_without_savepoint() {
  return EngineError::make(ErrorCode::Internal, "A sealed sync line could not be sealed although the keys were at hand.",
                           std::string(kBugFix));
}

// A setting whose key begins with "Device/" (exact case) belongs to this device alone.
bool is_device_setting_command(const Command& command) {
  static constexpr std::string_view kDevicePrefix = "Device/";
  if (const auto* set = std::get_if<SetSetting>(&command)) return set->key.starts_with(kDevicePrefix);
  if (const auto* patch = std::get_if<PatchSetting>(&command)) return patch->key.starts_with(kDevicePrefix);
  return false;
}

// The tables whose delete removes a whole item, which the strip later takes out of History.
bool deletes_whole_item(RowTable table) {
  switch (table) {
    case RowTable::Collection:
    case RowTable::Property:
    case RowTable::Entry:
    case RowTable::Tag:
    case RowTable::GlobalCollection:
    case RowTable::Attachment:
    case RowTable::Chat:
      return true;
    default:
      return false;
  }
}

// Clocks compare as their bytes; on equal bytes the shorter first.
bool clock_before(std::string_view a, std::string_view b) { return a < b; }

struct AbsorbRun {
  Connection& conn;
  std::string_view device;
  std::string_view base;
  uint64_t peer_id;
  E2eState& e2e;
  int64_t now_ms;
  LineWriter writer;
  PlaceContext places;
  bool keys_missing = false;
  bool default_place_set = false;
  std::string default_place = "cloud";
  uint64_t appended = 0;
  int64_t max_seq = 0;
  std::optional<std::string> last_hlc;
};

// The body of a log line's lines, before its ops: the reason travels without the person's
// device signature, which stays on this device.
Body log_line_body(const AbsorbRun& run, const LogRow& line) {
  Body body;
  body.v = 1;
  body.id = line.id;
  body.group = line.group_id;
  body.hlc = line.hlc;
  body.at = line.at;
  body.actor = BodyActor{line.actor_kind, line.actor_name};
  if (line.reason) {
    Reason reason = *line.reason;
    reason.signature.reset();
    body.reason = std::move(reason);
  }
  body.collection = line.collection_id;
  body.command = line.op.command;
  body.seen = run.writer.seen;
  body.dl = run.writer.dl;
  body.dlh = run.writer.dlh;
  return body;
}

Body closing_body(const AbsorbRun& run, std::string hlc) {
  Body body;
  body.v = 1;
  body.id = new_row_id_text();
  body.group = new_row_id_text();
  body.hlc = std::move(hlc);
  body.at = run.now_ms;
  body.actor = BodyActor{schema::ActorKind::User, ""};
  body.seen = run.writer.seen;
  body.dl = run.writer.dl;
  body.dlh = run.writer.dlh;
  return body;
}

// The home place of a log line: its collection's route, then its entry's, which replaces it
// unless it is plain inside a sealed collection. A device-only item withholds the command.
Result<std::optional<RowRoute>> home_place(AbsorbRun& run, const LogRow& line, bool& withhold) {
  std::optional<RowRoute> home;
  if (line.collection_id) {
    auto route = row_route(run.places, "collection", *line.collection_id, nullptr, &line);
    if (!route) return fail(std::move(route.error()));
    if (route->is_device_only()) {
      withhold = true;
    } else {
      home = std::move(*route);
    }
  }
  if (line.entry_id) {
    auto route = row_route(run.places, "entry", *line.entry_id, nullptr, &line);
    if (!route) return fail(std::move(route.error()));
    if (route->is_device_only()) {
      withhold = true;
    } else if (!(route->is_plain() && home && home->is_sealed())) {
      home = std::move(*route);
    }
  }
  return home;
}

Result<void> absorb_delete(AbsorbRun& run, const LogRow& line, const RowChange& change, RowTable table,
                           std::string_view name, std::set<std::pair<std::string, std::string>, std::less<>>& put_set,
                           std::vector<PlacedOp>& placed, bool& withhold) {
  const std::string& key = row_change_id(change);
  put_set.erase(std::pair<std::string, std::string>(std::string(name), key));
  RowRoute route;
  if (table == RowTable::Attachment && run.places.in_use) {
    // A removed file's row no longer says which items used it: it goes plain, and the command,
    // which may name what held it, stays home.
    route = RowRoute::plain();
    withhold = true;
  } else {
    const json::Value value = row_change_to_value(change);
    const json::Value* row = value.is_object() ? value.find("row") : nullptr;
    auto routed = row_route(run.places, name, key, row, &line);
    if (!routed) return fail(std::move(routed.error()));
    route = std::move(*routed);
  }
  if (route.is_device_only()) {
    withhold = true;
    return {};
  }
  if (auto r = sync_tomb_put(run.conn, name, key, line.hlc); !r) return r;
  if (deletes_whole_item(table)) {
    if (auto r = execute_cached(run.conn,
                                "INSERT INTO main.sync_purged (tbl, key, group_id, at) VALUES ('', ?1, ?2, ?3)",
                                {key, fmt::format("{}", run.writer.n + 1), run.now_ms});
        !r) {
      return r;
    }
  }
  if (table == RowTable::Document) {
    const size_t colon = key.find(':');
    const std::string_view entry_id = std::string_view(key).substr(0, colon);
    const std::string_view property_id =
        colon == std::string::npos ? std::string_view() : std::string_view(key).substr(colon + 1);
    auto inc = sync_doc_inc(run.conn, entry_id, property_id);
    if (!inc) return fail(std::move(inc.error()));
    if (*inc && clock_before(**inc, line.hlc)) {
      if (auto r = execute_cached(run.conn, "DELETE FROM main.sync_doc WHERE entry_id = ?1 AND property_id = ?2",
                                  {entry_id, property_id});
          !r) {
        return r;
      }
    }
  }
  placed.push_back(PlacedOp{std::move(route), Op(SyncDel{std::string(name), key})});
  return {};
}

Result<void> absorb_put(AbsorbRun& run, const LogRow& line, const RowChange& change, RowTable table,
                        std::string_view name, std::set<std::pair<std::string, std::string>, std::less<>>& put_set,
                        std::vector<PlacedOp>& placed, bool& withhold) {
  const std::string& key = row_change_id(change);
  // A row is put once per log line, with its state as it stands now.
  if (!put_set.emplace(std::string(name), key).second) return {};
  if (table == RowTable::Collection && run.default_place_set) {
    auto where = sync_where_get(run.conn, SyncItemKind::Collection, key);
    if (!where) return fail(std::move(where.error()));
    if (!*where) {
      auto created = row_created_hlc(run.conn, name, key);
      if (!created) return fail(std::move(created.error()));
      if (*created && **created == line.hlc) {
        if (auto r = execute_cached(run.conn,
                                    "INSERT OR IGNORE INTO main.sync_where (kind, id, place) VALUES ('collection', "
                                    "?1, ?2)",
                                    {key, run.default_place});
            !r) {
          return r;
        }
        // The new place changes the routes already cached in this pass.
        auto fresh = e2e_in_use(run.conn);
        if (!fresh) return fail(std::move(fresh.error()));
        run.places = std::move(*fresh);
        run.places.in_use = true;
      }
    }
  }
  auto route = row_route(run.places, name, key, nullptr, &line);
  if (!route) return fail(std::move(route.error()));
  if (route->is_device_only()) {
    withhold = true;
    return {};
  }
  if (table == RowTable::Document) {
    DocOpRequest request;
    request.full = false;
    auto fresh_inc = document_fresh_incarnation(run.conn, key);
    if (!fresh_inc) return fail(std::move(fresh_inc.error()));
    request.new_inc = std::move(*fresh_inc);
    request.with_pc = true;
    request.remember = true;
    auto doc = build_doc_op(run.conn, key, request);
    if (!doc) return fail(std::move(doc.error()));
    if (*doc) placed.push_back(PlacedOp{std::move(*route), Op(std::move(**doc))});
    return {};
  }
  auto put = build_put_op(run.conn, name, key, true);
  if (!put) return fail(std::move(put.error()));
  if (*put) placed.push_back(PlacedOp{std::move(*route), Op(std::move(**put))});
  return {};
}

// The placed ops of one log line, in the order of its row changes, then its extras.
Result<std::vector<PlacedOp>> placed_ops_of_line(AbsorbRun& run, const LogRow& line, bool& withhold) {
  std::vector<PlacedOp> placed;
  std::set<std::pair<std::string, std::string>, std::less<>> put_set;
  for (const RowChange& change : line.op.rows) {
    const RowTable table = row_change_table(change);
    const std::string_view name = synced_table(table).name;
    auto r = row_change_op(change) == RowOp::Delete
                 ? absorb_delete(run, line, change, table, name, put_set, placed, withhold)
                 : absorb_put(run, line, change, table, name, put_set, placed, withhold);
    if (!r) return fail(std::move(r.error()));
  }
  if (auto r = drain_sync_extra(run.conn, run.places, line.seq, line.hlc, placed); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = add_referenced_attachments(run.places, placed); !r) return fail(std::move(r.error()));
  return placed;
}

// One log line's lines; false when its sealed unit has no key at hand, after taking it back.
Result<bool> absorb_one_line(AbsorbRun& run, const LogRow& line) {
  if (run.keys_missing) {
    if (auto r = absorb_statement(run.conn, fmt::format("SAVEPOINT {}", kAbsorbLineSavepoint)); !r) {
      return fail(std::move(r.error()));
    }
  }
  const LineMark before = line_mark(run.writer);
  bool withhold = is_device_setting_command(line.op.command);
  auto home = home_place(run, line, withhold);
  if (!home) return fail(std::move(home.error()));
  auto placed = placed_ops_of_line(run, line, withhold);
  if (!placed) return fail(std::move(placed.error()));
  if (!placed->empty()) {
    Body body = log_line_body(run, line);
    auto peer = build_peer_op(run.conn, run.device, run.peer_id);
    if (!peer) return fail(std::move(peer.error()));
    std::optional<Op> peer_op;
    if (*peer) peer_op = Op(std::move(**peer));
    auto outcome = append_body_lines(run.writer, std::move(body), std::move(*placed), *home, withhold, peer_op);
    if (!outcome) return fail(std::move(outcome.error()));
    if (!outcome->sealed) {
      // Without the line's savepoint its earlier groups could not be taken back: fail the whole
      // take-up rather than keep half a log line.
      if (!run.keys_missing) return fail(unsealed_without_savepoint());
      if (auto r = absorb_statement(run.conn, fmt::format("ROLLBACK TO {0}; RELEASE {0}", kAbsorbLineSavepoint));
          !r) {
        return fail(std::move(r.error()));
      }
      line_restore(run.writer, before);
      return false;
    }
    run.appended += outcome->lines;
  }
  if (run.keys_missing) {
    if (auto r = absorb_statement(run.conn, fmt::format("RELEASE {}", kAbsorbLineSavepoint)); !r) {
      return fail(std::move(r.error()));
    }
  }
  run.max_seq = std::max(run.max_seq, line.seq);
  run.last_hlc = line.hlc;
  return true;
}

Result<std::string> newest_clock(Connection& conn, std::string_view device) {
  auto last = last_log_hlc(conn);
  if (!last) return fail(std::move(last.error()));
  return *last ? std::move(**last) : schema::zero_hlc(device);
}

// The line of the extras no log line took and of the peer ids not yet announced.
Result<void> append_closing_line(AbsorbRun& run) {
  std::string hlc;
  if (run.last_hlc) {
    hlc = *run.last_hlc;
  } else {
    auto newest = newest_clock(run.conn, run.device);
    if (!newest) return fail(std::move(newest.error()));
    hlc = std::move(*newest);
  }
  if (run.keys_missing) {
    if (auto r = absorb_statement(run.conn, fmt::format("SAVEPOINT {}", kAbsorbLineSavepoint)); !r) return r;
  }
  const LineMark before = line_mark(run.writer);
  std::vector<PlacedOp> placed;
  if (auto r = drain_sync_extra(run.conn, run.places, kDrainAll, hlc, placed); !r) return r;
  if (auto r = add_referenced_attachments(run.places, placed); !r) return r;
  auto peer = build_peer_op(run.conn, run.device, std::nullopt);
  if (!peer) return fail(std::move(peer.error()));
  std::optional<Op> peer_op;
  if (*peer) peer_op = Op(std::move(**peer));
  auto outcome = append_body_lines(run.writer, closing_body(run, hlc), std::move(placed), std::nullopt, true, peer_op);
  if (!outcome) return fail(std::move(outcome.error()));
  if (!outcome->sealed) {
    if (!run.keys_missing) return fail(unsealed_without_savepoint());
    if (auto r = absorb_statement(run.conn, fmt::format("ROLLBACK TO {0}; RELEASE {0}", kAbsorbLineSavepoint)); !r) {
      return r;
    }
    line_restore(run.writer, before);
    return {};
  }
  run.appended += outcome->lines;
  if (run.keys_missing) return absorb_statement(run.conn, fmt::format("RELEASE {}", kAbsorbLineSavepoint));
  return {};
}

// `head`, when given, receives the newest line of the chain when the pass appended any.
Result<uint64_t> absorb_unguarded(Connection& conn, std::string_view device_id, std::string_view base,
                                  uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms,
                                  std::optional<TakeUpHead>* head) {
  auto cursor_read = sync_state_get_number(conn, SyncStateKey::kLogCursor);
  if (!cursor_read) return fail(std::move(cursor_read.error()));
  const uint64_t cursor = *cursor_read;
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  auto lines = read_log_above(conn, cursor, *locked);
  if (!lines) return fail(std::move(lines.error()));
  auto waiting = count_waiting_extras(conn, device_id);
  if (!waiting) return fail(std::move(waiting.error()));
  auto record = has_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  bool keys_due = false;
  if (check_keys && *record) {
    auto due = has_key_news(e2e, conn);
    if (!due) return fail(std::move(due.error()));
    keys_due = *due;
  }
  if (*waiting == 0 && lines->empty() && !keys_due) return 0;

  auto places = e2e_in_use(conn, *record);
  if (!places) return fail(std::move(places.error()));
  AbsorbRun run{.conn = conn,
                .device = device_id,
                .base = base,
                .peer_id = peer_id,
                .e2e = e2e,
                .now_ms = now_ms,
                .writer = {},
                .places = std::move(*places),
                .keys_missing = false,
                .default_place_set = false,
                .default_place = "cloud",
                .appended = 0,
                .max_seq = 0,
                .last_hlc = std::nullopt};
  // Beyond the signed range nothing was read; the cursor is kept as it stood.
  run.max_seq = static_cast<int64_t>(std::min<uint64_t>(cursor, std::numeric_limits<int64_t>::max()));
  auto writer = open_line_writer(conn, device_id, base, &e2e, check_keys && *record);
  if (!writer) return fail(std::move(writer.error()));
  run.writer = std::move(*writer);
  run.writer.now_ms = now_ms;
  if (*record) {
    auto at_hand = load_e2e_keys(e2e, conn);
    if (!at_hand) return fail(std::move(at_hand.error()));
    run.keys_missing = !*at_hand;
  }
  auto default_place_read = sync_state_get(conn, SyncStateKey::kDefaultPlace);
  if (!default_place_read) return fail(std::move(default_place_read.error()));
  if (const std::optional<std::string>& default_place = *default_place_read) {
    run.default_place_set = *default_place == "e2e" || *default_place == "device";
    run.default_place = *default_place;
  }

  if (keys_due) {
    auto hlc = newest_clock(conn, device_id);
    if (!hlc) return fail(std::move(hlc.error()));
    auto keys = append_keys_line(run.writer, *hlc);
    if (!keys) return fail(std::move(keys.error()));
    run.appended += *keys;
  }

  bool stopped = false;
  for (const LogRow& line : *lines) {
    if (line.origin && *line.origin == "sync") {
      run.max_seq = std::max(run.max_seq, line.seq);
      continue;
    }
    auto absorbed = absorb_one_line(run, line);
    if (!absorbed) return fail(std::move(absorbed.error()));
    if (!*absorbed) {
      stopped = true;
      break;
    }
  }
  // The closing line carries only what waited at the start: the log lines' own peer ops mark
  // every peer id they add as sent, and nothing in this pass queues extras, so with nothing
  // waiting it would come out empty and is not built.
  if (!stopped && *waiting > 0) {
    if (auto r = append_closing_line(run); !r) return fail(std::move(r.error()));
  }
  if (auto r = sync_state_set(conn, SyncStateKey::kLogCursor, fmt::format("{}", run.max_seq)); !r) {
    return fail(std::move(r.error()));
  }
  // The writer wrote every line it kept to this device's sync_peer row, so its n and prev are
  // that row as it now stands.
  if (head != nullptr && run.appended > 0) {
    *head = TakeUpHead{static_cast<int64_t>(run.writer.n), run.writer.prev};
  }
  return run.appended;
}

// The take-up with the record that keeps it whole across the two files; the caller settled any
// cut take-up before.
Result<uint64_t> absorb_recorded(Connection& conn, std::string_view device_id, std::string_view base,
                                 uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms) {
  if (auto r = begin_take_up_record(conn); !r) return fail(std::move(r.error()));
  std::optional<TakeUpHead> head;
  auto appended = absorb_unguarded(conn, device_id, base, peer_id, e2e, check_keys, now_ms, &head);
  if (!appended) {
    abandon_take_up_record(conn);
    return appended;
  }
  if (auto r = end_take_up_record(conn, head); !r) return fail(std::move(r.error()));
  return appended;
}

}  // namespace

Result<uint64_t> absorb_log_line(Connection& conn, std::string_view device_id, std::string_view base,
                                 uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  // With the lines in main.sqlite, one commit holds all of a take-up.
  if (!*locked) return absorb_unguarded(conn, device_id, base, peer_id, e2e, check_keys, now_ms, nullptr);
  if (auto settled = settle_cut_take_up(conn); !settled) return fail(std::move(settled.error()));
  return absorb_recorded(conn, device_id, base, peer_id, e2e, check_keys, now_ms);
}

Result<uint64_t> absorb_log_line_settled(Connection& conn, std::string_view device_id, std::string_view base,
                                         uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  if (!*locked) return absorb_unguarded(conn, device_id, base, peer_id, e2e, check_keys, now_ms, nullptr);
  return absorb_recorded(conn, device_id, base, peer_id, e2e, check_keys, now_ms);
}

Result<uint64_t> absorb_log_line(Connection& conn, std::string_view device_id, std::string_view base,
                                 uint64_t peer_id, E2eState& e2e, bool check_keys) {
  return absorb_log_line(conn, device_id, base, peer_id, e2e, check_keys, platform::wall_clock_ms());
}

}  // namespace tw::core::sync
