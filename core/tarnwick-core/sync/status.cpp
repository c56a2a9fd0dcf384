#include "core/tarnwick-core/sync/status.h"

#include <fmt/format.h>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/intake.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/sync_codes.h"

namespace tw::core::sync {
namespace {

// Log lines above the cursor that are this device's own changes: lines the pull wrote for
// other devices carry the origin "sync" and never count.
Result<uint64_t> log_lines_not_taken_up(Connection& conn, bool locked, uint64_t cursor) {
  uint64_t total = 0;
  for (std::string_view file : {kSideMain, kSideLocked}) {
    if (file == kSideLocked && !locked) break;
    // The schema is one of two fixed names.
    auto st = prepare_cached(
        conn, fmt::format("SELECT count(*) FROM {}.log WHERE seq > ?1 AND (origin IS NULL OR origin <> ?2)", file));
    if (!st) return fail(std::move(st.error()));
    // A cursor beyond the signed range is past every seq.
    const auto bound = static_cast<int64_t>(std::min<uint64_t>(cursor, uint64_t(INT64_MAX)));
    auto n = mapped(query_row(*st, {bound, std::string_view("sync")}, column<int64_t>(0)));
    if (!n) return fail(std::move(n.error()));
    total += static_cast<uint64_t>(*n);
  }
  return total;
}

// The problem codes of a line of another device that did not pass the checks of its bytes: it
// and the lines behind it wait until a sound copy comes. A device the list does not know (yet)
// or has removed is a matter of the device list, not of lines held back.
bool is_refused_line_code(std::string_view code) {
  return code == kProblemBadHash || code == kProblemBadSignature || code == kProblemFork;
}

// The stored refusals still in force: a device whose taken lines reached the refused one has
// since had it sound, and its record is passed over. The count takes the refused line and the
// lines of the device waiting behind it.
Result<std::vector<HeldBack>> load_held_back(Connection& conn, const SyncStatus& status, bool side_open,
                                             std::string_view side) {
  std::vector<HeldBack> out;
  auto st = prepare_cached(conn, "SELECT key, value FROM main.sync_state WHERE key LIKE 'refused:%' ORDER BY key");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto key = row.get<std::string>(0);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = row.get<std::string>(1);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::pair{std::move(*key), std::move(*value)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  for (const auto& [key, value] : *rows) {
    // LIKE ignores case, so a key must also begin with the prefix exactly.
    if (!key.starts_with(kRefusedKeyPrefix)) continue;
    HeldBack held;
    held.device = key.substr(kRefusedKeyPrefix.size());
    const size_t space = value.find(' ');
    if (space == std::string::npos) continue;
    held.n = parse_state_number(std::string_view(value).substr(0, space));
    held.reason = value.substr(space + 1);
    int64_t taken = 0;
    for (const auto& [peer, n] : status.peers) {
      if (peer == held.device) taken = n;
    }
    if (held.n == 0 || (taken > 0 && static_cast<uint64_t>(taken) >= held.n)) continue;
    held.lines = 1;
    if (side_open) {
      // The side is one of two fixed names once it is open.
      auto behind = prepare_cached(conn, fmt::format("SELECT count(*) FROM {}.sync_inbox WHERE device = ?1 AND n > ?2", side));
      if (!behind) return fail(std::move(behind.error()));
      auto count = mapped(query_row(*behind, {std::string_view(held.device), static_cast<int64_t>(held.n)}, column<int64_t>(0)));
      if (!count) return fail(std::move(count.error()));
      held.lines += static_cast<uint64_t>(std::max<int64_t>(*count, 0));
    }
    out.push_back(std::move(held));
  }
  return out;
}

}  // namespace

Result<void> record_refused_lines(Connection& conn, std::string_view device, const std::vector<PullProblem>& problems) {
  for (const PullProblem& problem : problems) {
    if (problem.device == device || problem.n == 0 || !is_refused_line_code(problem.code)) continue;
    if (auto r = sync_state_set(conn, refused_key(problem.device), fmt::format("{} {}", problem.n, problem.code)); !r) {
      return r;
    }
  }
  return {};
}

Result<SyncStatus> load_sync_status(Connection& conn, std::string_view device) {
  SyncStatus status;
  status.device = std::string(device);
  auto exist = sync_tables_exist(conn);
  if (!exist) return fail(std::move(exist.error()));
  if (!*exist) return status;

  auto stored_side = sync_state_get(conn, SyncStateKey::kSide);
  if (!stored_side) return fail(std::move(stored_side.error()));
  const std::string side = stored_side->value_or(std::string(kSideMain));
  auto own = sync_peer_get(conn, device);
  if (!own) return fail(std::move(own.error()));
  status.own_n = *own ? static_cast<uint64_t>(std::max<int64_t>((*own)->n, 0)) : 0;
  auto acked = sync_state_get_number(conn, SyncStateKey::kAcked);
  if (!acked) return fail(std::move(acked.error()));
  status.acked = *acked;
  auto cursor = sync_state_get_number(conn, SyncStateKey::kLogCursor);
  if (!cursor) return fail(std::move(cursor.error()));
  auto enabled = sync_state_get(conn, SyncStateKey::kEnabled);
  if (!enabled) return fail(std::move(enabled.error()));
  status.enabled = *enabled == "1";
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));

  uint64_t not_taken_up = 0;
  if (status.enabled) {
    auto n = log_lines_not_taken_up(conn, *locked, *cursor);
    if (!n) return fail(std::move(n.error()));
    not_taken_up = *n;
  }

  auto peers = prepare_cached(conn, "SELECT device, n FROM main.sync_peer");
  if (!peers) return fail(std::move(peers.error()));
  auto rows = mapped(query_rows(*peers, {}, device_and_n));
  if (!rows) return fail(std::move(rows.error()));
  for (auto& row : *rows) {
    if (row.first != device) status.peers.push_back(std::move(row));
  }

  const bool side_open = side == (*locked ? kSideLocked : kSideMain);
  auto base = sync_state_get(conn, SyncStateKey::kBase);
  if (!base) return fail(std::move(base.error()));
  status.base = std::move(*base);
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  status.pulled = *pulled;
  if (side_open) {
    // The side is one of two fixed names once it is open.
    auto inbox = count_rows(conn, fmt::format("SELECT count(*) FROM {}.sync_inbox", side));
    if (!inbox) return fail(std::move(inbox.error()));
    status.inbox = *inbox;
    auto conflicts = count_rows(conn, fmt::format("SELECT count(*) FROM {}.sync_conflict", side));
    if (!conflicts) return fail(std::move(conflicts.error()));
    status.conflicts = *conflicts;
  }
  auto pauses = sync_pauses_for_status(conn);
  if (!pauses) return fail(std::move(pauses.error()));
  status.pauses = std::move(*pauses);
  auto halted = sync_state_get(conn, SyncStateKey::kHalted);
  if (!halted) return fail(std::move(halted.error()));
  status.halted = std::move(*halted);
  auto devices = count_rows(conn, "SELECT count(*) FROM main.sync_devlist");
  if (!devices) return fail(std::move(devices.error()));
  status.devices = *devices;
  auto heal = load_heal_need(conn);
  if (!heal) return fail(std::move(heal.error()));
  status.heal = std::move(*heal);
  auto held_back = load_held_back(conn, status, side_open, side);
  if (!held_back) return fail(std::move(held_back.error()));
  status.held_back = std::move(*held_back);

  // A snapshot adopted past this device's own lines leaves "acked" above them: nothing waits.
  status.waiting = (status.own_n >= status.acked ? status.own_n - status.acked : 0) + not_taken_up;
  return status;
}

EngineError sync_halted_error(std::string_view reason) {
  return EngineError::make(ErrorCode::NotAllowed, fmt::format("Sync stopped on this device: {}.", reason),
                           "Nothing was merged. See Engine::sync_status; the fix is a fresh snapshot or the "
                           "person's pick.");
}

Result<std::string> require_sync_on(Connection& conn) {
  auto base = sync_enabled_base(conn);
  if (!base) return fail(std::move(base.error()));
  if (!*base) {
    return fail(EngineError::make(ErrorCode::NotAllowed, "Cloud Sync is off on this device.",
                                  "Turn it on first (Engine::sync_enable or Engine::sync_join)."));
  }
  return std::move(**base);
}

Result<void> require_not_halted(Connection& conn) {
  auto halted = sync_state_get(conn, SyncStateKey::kHalted);
  if (!halted) return fail(std::move(halted.error()));
  if (*halted) return fail(sync_halted_error(**halted));
  return {};
}

Result<std::optional<HealNeed>> load_heal_need(Connection& conn) {
  auto exist = sync_tables_exist(conn);
  if (!exist) return fail(std::move(exist.error()));
  if (!*exist) return std::optional<HealNeed>();
  auto stored = sync_state_get(conn, SyncStateKey::kHeal);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) {
    // A value that does not read is passed over: the halt below may still tell the need.
    if (auto need = parse_heal_need_json(**stored)) return std::optional<HealNeed>(std::move(*need));
  }
  auto halted = sync_state_get(conn, SyncStateKey::kHalted);
  if (!halted) return fail(std::move(halted.error()));
  if (*halted != kCodeSnapshotRequired) return std::optional<HealNeed>();
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  HealNeed need;
  need.seq = *pulled + 1;
  return std::optional<HealNeed>(std::move(need));
}

Result<void> store_heal_need(Connection& conn, const std::optional<HealNeed>& need) {
  auto stored = sync_state_get(conn, SyncStateKey::kHeal);
  if (!stored) return fail(std::move(stored.error()));
  if (need) {
    // A new need starts with no pause; one that replaces a stored need keeps the person's pause.
    if (!*stored) {
      if (auto r = clear_heal_pause(conn); !r) return r;
    }
    return sync_state_set(conn, SyncStateKey::kHeal, write_heal_need_json(*need));
  }
  if (auto r = clear_heal_pause(conn); !r) return r;
  return sync_state_delete(conn, SyncStateKey::kHeal);
}

Result<void> clear_heal_pause(Connection& conn) { return heal_pause_clear(conn); }

Result<SyncPauses> sync_pauses_for_status(Connection& conn) {
  SyncPauses out;
  auto exist = sync_tables_exist(conn);
  if (!exist) return fail(std::move(exist.error()));
  if (!*exist) return out;
  auto list = sync_pause_list(conn);
  if (!list) return fail(std::move(list.error()));
  out.mass_deletes = std::move(*list);
  // The heal pause is read as the pull reads it; an answered one waits for nobody.
  auto heal = heal_pause_get(conn);
  if (!heal) return fail(std::move(heal.error()));
  if (*heal && !(*heal)->answer) {
    const HealPause& h = **heal;
    out.heal = HealPauseRow{h.device,
                            static_cast<int64_t>(h.from_n),
                            static_cast<int64_t>(h.to_n),
                            heal_pause_detail_json(h),
                            static_cast<int64_t>(h.seq),
                            h.hash,
                            heal_pause_counted_json(h)};
  }
  return out;
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::SyncStatus> Engine::read_sync_status() {
  return read_txn([&](Connection& conn) { return sync::load_sync_status(conn, device_id()); });
}

}  // namespace tw::core
