/*
 * Builds the request for the next pull and takes in the box's answer. An ok answer passes through
 * three steps in order: the box's progress is recorded, the apply service takes in the lines and
 * device entries, and the heal need is then worked out from the state the apply left behind. The
 * steps share the sync state and peer rows in the database, with "pulled" as the position that
 * ties them together. A refused answer skips all of this and leads to a heal need, a halt or a
 * plain error, depending on its code.
 */
#include "core/tarnwick-core/sync/apply/pull_store.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/apply/heads_missing.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

constexpr std::string_view kRefusedFix = "Nothing was merged. See Engine::sync_status.";

EngineError pull_refused(std::string_view code) {
  return EngineError::make(ErrorCode::NotAllowed, fmt::format("The box refused the pull: {}.", code),
                           std::string(kRefusedFix));
}

EngineError unproven_other_base() {
  return EngineError::make(ErrorCode::NotAllowed, "The box says it holds another account, and did not prove it.",
                           "Nothing was merged and sync did not stop. Try again later; if it repeats, the box is at "
                           "fault.");
}

// Positions and line numbers are kept as SQLite integers; beyond their range they stay the
// largest one.
int64_t position_as_stored(uint64_t n) {
  // A bare cast would turn 9223372036854775808 into a negative position; the minimum gives
  // 9223372036854775807 instead.
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

// Heads only ever grow: a lower report than the recorded one changes nothing.
Result<void> raise_heads(Connection& conn, const DeviceNumbers& heads) {
  for (const auto& [device, n] : heads) {
    const MadeStateKey key = head_key(device);
    auto held = sync_state_get_number(conn, key);
    if (!held) return fail(std::move(held.error()));
    // A missing head reads as 0, so a reported head of 0 is not written either.
    if (*held >= n) continue;
    if (auto r = sync_state_set(conn, key, std::to_string(n)); !r) return r;
  }
  return {};
}

// Frame 1 of an ok answer: heads, the box's pulled positions and its floor; gives "pulled".
Result<uint64_t> record_box_progress(Connection& conn, const PullResponse& answer, int64_t now_ms) {
  // Asked first, so that nothing of the answer is recorded when sync is off.
  if (auto on = require_sync_on(conn); !on) return fail(std::move(on.error()));
  if (auto r = raise_heads(conn, answer.heads); !r) return fail(std::move(r.error()));
  // Tests whether a floor was sent, not its value: a floor of 0 still replaces the stored
  // positions.
  if (answer.floor) {
    if (auto r = sync_state_set(conn, SyncStateKey::kBoxPulled, json::to_json(answer.pulled)); !r) {
      return fail(std::move(r.error()));
    }
    // What every device has pulled past no longer needs its end-to-end past records.
    if (auto r = settle_pulled_past(conn, position_as_stored(*answer.floor), now_ms); !r) {
      return fail(std::move(r.error()));
    }
  }
  // Read before the apply moves it; the caller counts the new cursor from this value.
  return sync_state_get_number(conn, SyncStateKey::kPulled);
}

// A device without a row has no lines, and a negative count is raised to 0 because the cast would
// otherwise make it a huge number that looks caught up.
uint64_t peer_lines(const std::optional<PeerRow>& peer) {
  return peer ? static_cast<uint64_t>(std::max<int64_t>(peer->n, 0)) : 0;
}

// Frame 2 of an ok answer: the heal need after the round, and whether one is stored.
Result<bool> keep_heal_need(Connection& conn, const DeviceNumbers& gone, int64_t now_ms) {
  auto text = sync_state_get(conn, SyncStateKey::kHeal);
  if (!text) return fail(std::move(text.error()));
  std::optional<HealNeed> stored;
  if (*text) {
    // An unreadable stored need is replaced, not an error.
    if (auto parsed = parse_heal_need_json(**text)) stored = std::move(*parsed);
  }
  if (!stored && gone.empty()) {
    auto need = load_heal_need(conn);
    if (!need) return fail(std::move(need.error()));
    return need->has_value();
  }
  // Merges the answer into the stored need, keeping the higher line per device. With a stored
  // dev-b at 5, an answer saying 8 and a peer row at 6, the need becomes 8.
  HealNeed need = stored.value_or(HealNeed{});
  for (const auto& [device, n] : gone) {
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    if (peer_lines(*peer) >= n) continue;
    uint64_t& value = need.gone[device];
    value = std::max(value, n);
  }
  // Goes over the stored entries too, since the apply may have brought lines that settle an older
  // one. In the example above dev-b stays while its row is at 6 and drops out once it reaches 8.
  DeviceNumbers still_gone;
  for (const auto& [device, n] : need.gone) {
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    if (peer_lines(*peer) < n) still_gone.emplace(device, n);
  }
  need.gone = std::move(still_gone);
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  // The wanted position has been reached, so only missing device lines can keep the need alive.
  if (*pulled >= need.seq) need.seq = 0;
  if (!need.gone.empty() || need.seq > *pulled) {
    // 0 means no time was set yet; a need that already has one keeps it across rounds.
    if (need.since == 0) need.since = now_ms;
    if (auto r = store_heal_need(conn, need); !r) return fail(std::move(r.error()));
    return true;
  }
  if (auto r = store_heal_need(conn, std::nullopt); !r) return fail(std::move(r.error()));
  // A "snapshotRequired" halt still makes a need.
  auto left = load_heal_need(conn);
  if (!left) return fail(std::move(left.error()));
  return left->has_value();
}

// The box can no longer serve lines from "pulled" on: the heal must reach at least the next
// position (and the floor); the need keeps its first time.
Result<void> need_snapshot(Connection& conn, std::optional<uint64_t> floor, int64_t now_ms) {
  if (auto on = require_sync_on(conn); !on) return fail(std::move(on.error()));
  auto loaded = load_heal_need(conn);
  if (!loaded) return fail(std::move(loaded.error()));
  HealNeed need = loaded->value_or(HealNeed{.gone = {}, .seq = 0, .since = now_ms, .waiting = std::nullopt});
  auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
  if (!pulled) return fail(std::move(pulled.error()));
  // At the largest value the addition would wrap to 0, so the position stays there.
  const uint64_t after_pulled = *pulled == std::numeric_limits<uint64_t>::max() ? *pulled : *pulled + 1;
  // With "pulled" at 41 and nothing else known this gives 42; a stored 50 and a floor of 60 give
  // 60. Taking the highest means a later refusal cannot lower an earlier goal.
  need.seq = std::max({need.seq, floor.value_or(0), after_pulled});
  if (need.since == 0) need.since = now_ms;
  return store_heal_need(conn, need);
}

// Turns a refusal into what the caller sees. "snapshotRequired" counts as success with `heal` set,
// because the way forward is known; each other refusal ends in an error, after the halt is stored
// where one applies.
Result<PullSummary> store_refusal(Engine& engine, const PullResponse& answer, const PullStoreServices& services) {
  if (!answer.error) return fail(pull_refused("unknown"));
  const std::string& code = *answer.error;
  if (code == kPullErrorSnapshotRequired) {
    platform::Clock& clock = platform::clock_or_system(services.clock);
    auto r = engine.write_txn([&](Connection& conn) { return need_snapshot(conn, answer.floor, clock.now_ms()); });
    if (!r) return fail(std::move(r.error()));
    PullSummary summary;
    summary.heal = true;
    return summary;
  }
  if (code == kPullErrorDeviceListFork) {
    // The transaction itself succeeds and the refusal is returned after it, so the halt is stored
    // although the caller gets an error.
    auto r = engine.write_txn([&](Connection& conn) -> Result<void> {
      if (auto on = require_sync_on(conn); !on) return fail(std::move(on.error()));
      return sync_state_set(conn, SyncStateKey::kHalted, kHaltedDeviceListFork);
    });
    if (!r) return fail(std::move(r.error()));
    return fail(pull_refused(code));
  }
  if (code == kPullErrorNoCommonBase) {
    // Only a box that proves one of this account's own devices started the other base stops
    // sync; anything less could be a box at fault, and sync goes on.
    auto proven = engine.write_txn([&](Connection& conn) -> Result<bool> {
      auto base = require_sync_on(conn);
      if (!base) return fail(std::move(base.error()));
      auto member = box_root_is_member(conn, *base, answer.base, answer.root);
      if (!member) return fail(std::move(member.error()));
      if (*member) {
        if (auto r = sync_state_set(conn, SyncStateKey::kHalted, kHaltedNoCommonBase); !r) {
          return fail(std::move(r.error()));
        }
      }
      // An unproven claim is an ordinary false here, not a failure; it becomes its own error
      // below, without a halt.
      return *member;
    });
    if (!proven) return fail(std::move(proven.error()));
    return fail(*proven ? pull_refused(code) : unproven_other_base());
  }
  return fail(pull_refused(code));
}

}  // namespace

PullStoreServices default_pull_store_services() {
  PullStoreServices services;
  services.apply = sync_pull_apply;
  return services;
}

uint64_t pull_cursor_upto(uint64_t pulled, uint64_t next, std::span<const SeqLine> lines) {
  std::vector<uint64_t> seqs;
  seqs.reserve(lines.size());
  for (const SeqLine& line : lines) seqs.push_back(line.seq);
  std::sort(seqs.begin(), seqs.end());
  uint64_t reached = pulled;
  for (uint64_t seq : seqs) {
    // Skips duplicates and lines at or before the cursor. Past this check `reached` is below some
    // seq, so adding 1 cannot wrap.
    if (seq <= reached) continue;
    if (seq != reached + 1) break;
    reached = seq;
  }
  return std::min(next, reached);
}

Result<DeviceNumbers> pull_wants(Connection& conn, std::string_view device) {
  return sync_heads_missing(conn, device);
}

// Reads everything in one transaction, so the position, the device list and the per-device numbers
// describe the same moment.
Result<PullRequest> sync_pull_request(Engine& engine, uint64_t limit) {
  return engine.read_txn([&](Connection& conn) -> Result<PullRequest> {
    auto base = require_sync_on(conn);
    if (!base) return fail(std::move(base.error()));
    PullRequest request;
    request.base = std::move(*base);
    request.device = engine.device_id();
    // Clamped rather than cast, because 4294967296 would become a limit of 0.
    request.limit = static_cast<uint32_t>(std::min<uint64_t>(limit, std::numeric_limits<uint32_t>::max()));
    auto list = load_device_list(conn);
    if (!list) return fail(std::move(list.error()));
    request.devs = list->entries.size();
    // back() needs an entry, and an empty list has no last hash to send.
    if (!list->entries.empty()) request.devsHash = list->entries.back().hash;
    auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
    if (!pulled) return fail(std::move(pulled.error()));
    request.since = *pulled;
    auto want = pull_wants(conn, request.device);
    if (!want) return fail(std::move(want.error()));
    request.want = std::move(*want);
    auto have = sync_peers_with_lines(conn, request.device);
    if (!have) return fail(std::move(have.error()));
    for (auto& [device, n] : *have) request.have.emplace(std::move(device), static_cast<uint64_t>(n));
    return request;
  });
}

// Runs the steps for one answer and stops at the first that fails. The apply is called between the
// two write transactions, not inside one.
Result<PullSummary> sync_pull_store(Engine& engine, const PullResponse& answer, const PullStoreServices& services) {
  if (!answer.ok) return store_refusal(engine, answer, services);
  platform::Clock& clock = platform::clock_or_system(services.clock);

  auto pulled = engine.write_txn(
      [&](Connection& conn) { return record_box_progress(conn, answer, clock.now_ms()); });
  if (!pulled) return fail(std::move(pulled.error()));

  PullApplyArgs args;
  args.lines.reserve(answer.lines.size());
  // The box's numbers are dropped here; they matter only for the cursor below, and the lines keep
  // the answer's order.
  for (const SeqLine& line : answer.lines) args.lines.push_back(line.line);
  args.devices = answer.devices;
  args.move_cursor = true;
  args.upto = pull_cursor_upto(*pulled, answer.next, answer.lines);
  auto summary = services.apply(engine, args);
  if (!summary) return fail(std::move(summary.error()));

  // Must follow the apply: it compares the need with the peer rows and "pulled", which are out of
  // date before it.
  auto heal = engine.write_txn([&](Connection& conn) { return keep_heal_need(conn, answer.gone, clock.now_ms()); });
  if (!heal) return fail(std::move(heal.error()));
  summary->heal = *heal;

  // While the box holds more lines this device has not caught up, whatever this answer contained.
  if (!answer.more) {
    if (auto r = note_caught_up(engine, answer.next); !r) return fail(std::move(r.error()));
  }
  return summary;
}

Result<PullSummary> sync_pull_store(Engine& engine, const PullResponse& answer) {
  static const PullStoreServices services = default_pull_store_services();
  return sync_pull_store(engine, answer, services);
}

Result<void> note_caught_up(Engine& engine, uint64_t next) {
  return engine.write_txn([&](Connection& conn) -> Result<void> {
    auto pulled = sync_state_get_number(conn, SyncStateKey::kPulled);
    if (!pulled) return fail(std::move(pulled.error()));
    // A gap in the lines can leave "pulled" at 12 when `next` is 14. That is not caught up, so
    // nothing is noted, and it is no error.
    if (*pulled < next) return {};
    auto acked = sync_state_get(conn, SyncStateKey::kAcked);
    if (!acked) return fail(std::move(acked.error()));
    // "acked" is a number; a missing one counts as 0 like every other number of the state.
    return sync_state_set(conn, SyncStateKey::kCaughtAcked, acked->value_or("0"));
  });
}

}  // namespace tw::core::sync
