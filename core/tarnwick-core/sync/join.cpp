/*
 * Joins a folder to an account in two stages. sync_join first runs the checks that need nothing
 * but its inputs: the sorted device list is verified, and the list built from it is what the
 * snapshot is judged against. It then opens one write group, where run_join_body makes the checks
 * that need the database and does the writing, with the inputs and the growing summary shared
 * through JoinRun. A failure in the body comes back through the group to the caller. Separate
 * reads count the folder's rows and say what kind of data they are.
 */
#include "core/tarnwick-core/sync/join.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/first_start.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/snapshot_adopt.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_frames.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync_lookups.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kJoinOrigin = "sync";
// These two tags mark the problems in the summary: notes from taking in the keys, and notes from
// opening the held parts.
constexpr std::string_view kJoinProblemKeys = "keys";
constexpr std::string_view kJoinProblemSnapshot = "snapshot";

EngineError join_refused(std::string_view message, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, std::string(message), std::string(fix));
}

// The entries in order of i; equal i keep the order the box gave.
std::vector<DeviceEntry> entries_in_list_order(std::span<const DeviceEntry> entries) {
  std::vector<DeviceEntry> sorted(entries.begin(), entries.end());
  // Verification builds the list one entry at a time, so entries served as 3, 1, 2 must become 1,
  // 2, 3 first.
  std::stable_sort(sorted.begin(), sorted.end(), [](const DeviceEntry& a, const DeviceEntry& b) { return a.i < b.i; });
  return sorted;
}

// The device list the hello vouches for, verified from an empty list against the hello's base
// and anchor, and this device's place in it under the signer's key. Nothing is written.
Result<DeviceList> check_join_device_list(const PairHello& hello, std::span<const DeviceEntry> sorted,
                                          std::string_view device, const DeviceSigner& signer) {
  // Without an anchor a root entry of anyone's making would pass, so the list would vouch for nothing.
  if (hello.anchor.empty()) return fail(join_refused(kJoinNoAnchorMessage, kJoinPairAgainFix));
  // Starts empty and grows with each entry that verifies, so an entry is judged against those
  // before it. The first fault ends the check and names its entry.
  DeviceList list;
  for (const DeviceEntry& entry : sorted) {
    auto fits = verify_device_list(list, hello.base, std::string_view(hello.anchor), entry);
    if (!fits) {
      return fail(join_refused(fmt::format("The device list from the box does not hold ({} at entry {}).",
                                           device_list_fault_name(fits.error()), entry.i),
                               kJoinPairAgainFix));
    }
  }
  // The emptiness test comes first because front() on an empty vector is undefined. The first
  // entry must be the anchor itself. With a head of 2, one entry is refused and three pass, since
  // the list may have grown after the hello was made.
  if (list.entries.empty() || list.entries.front().hash != hello.anchor || list.entries.size() < hello.head) {
    return fail(join_refused(kJoinListOlderMessage, kJoinListOlderFix));
  }
  // Length alone does not show that this is the same list, so the hash at the head's position is
  // compared too. Any answer but Equal refuses.
  if (device_list_hash_matches(list.entries, hello.base, hello.head, hello.head_hash) != ListHashMatch::Equal) {
    return fail(join_refused(kJoinListForkMessage, kJoinPairAgainFix));
  }
  // Being found in the map is not enough: membership is asked separately, and the listed key must
  // equal this signer's public key in base64. The test against end() has to stay ahead of the use
  // of own->second.
  const auto own = list.devices.find(device);
  if (!is_list_member(list.devices, device) || own == list.devices.end() ||
      own->second.key != base64_encode(signer.public_key())) {
    return fail(join_refused(kJoinNotListedMessage, kJoinNotListedFix));
  }
  return list;
}

// The folder must hold nothing of the person's own; what only a first start made gives way.
Result<void> require_no_own_data(Connection& conn) {
  // An empty folder passes at once. Otherwise the rows must all be first-start data, which is then
  // cleared and the count taken again, so a row that outlives the clearing refuses the join. Must
  // run inside the join's write group, because a later refusal has to bring the cleared rows back.
  auto count = count_collections_and_entries(conn);
  if (!count) return fail(std::move(count.error()));
  if (*count == 0) return {};
  auto first_start = holds_only_first_start_data(conn);
  if (!first_start) return fail(std::move(first_start.error()));
  if (!*first_start) return fail(join_refused(kOwnDataMessage, kOwnDataFix));
  if (auto cleared = clear_first_start_data(conn); !cleared) return fail(std::move(cleared.error()));
  auto again = count_collections_and_entries(conn);
  if (!again) return fail(std::move(again.error()));
  if (*again != 0) return fail(join_refused(kOwnDataMessage, kOwnDataFix));
  return {};
}

// Holds references to the arguments and locals of sync_join, so it must not outlive that call. The
// summary is its own value, filled during the group and moved out afterwards.
struct JoinRun {
  Engine& engine;
  const PairHello& hello;
  std::span<const DeviceEntry> sorted;
  const CheckedSnapshot& checked;
  const SnapshotUpload& snapshot;
  PullSummary summary;
};

Result<void> run_join_body(JoinRun& run, OpenWrite& write) {
  // A snapshot without rows still joins.
  write.accepts_no_lines = true;
  Connection& conn = write.conn();
  const std::string& device = run.engine.device_id();
  const SnapshotBody& body = run.checked.body;

  // The tables have to exist before the stored base can be read from them.
  if (auto r = create_sync_tables(conn); !r) return r;
  auto stored_base = sync_state_get(conn, SyncStateKey::kBase);
  if (!stored_base) return fail(std::move(stored_base.error()));
  // A stored base means the folder already syncs. This is settled before any row is cleared or any
  // state set, and the comparison merely picks the message: the same account or another one.
  if (*stored_base) {
    return fail(join_refused(**stored_base == body.base ? kJoinSameBaseMessage : kJoinOtherBaseMessage,
                             kJoinNothingChangedFix));
  }
  if (auto r = require_no_own_data(conn); !r) return r;
  if (auto r = clear_side_sync_lines(conn); !r) return r;

  if (auto r = sync_state_set(conn, SyncStateKey::kBase, body.base); !r) return r;
  if (auto r = sync_state_set(conn, SyncStateKey::kAnchor, run.hello.anchor); !r) return r;
  if (auto r = sync_state_set(conn, SyncStateKey::kEnabled, "1"); !r) return r;
  if (auto r = sync_state_set(conn, SyncStateKey::kPulled, std::to_string(body.seq)); !r) return r;

  // Two layers of outcome: a failed result is an error of the call itself, while a value inside a
  // good result names the entry that was refused and why.
  auto refusal = take_in_device_entries(conn, body.base, device, run.sorted);
  if (!refusal) return fail(std::move(refusal.error()));
  if (*refusal) {
    return fail(join_refused(fmt::format("The device list did not hold at entry {}: {}.", (*refusal)->i,
                                         (*refusal)->problem),
                             kJoinNothingChangedFix));
  }
  // The cursors and the answered peers; "pulled" already stands at the body's seq.
  if (auto r = take_snapshot_positions(conn, body); !r) return r;
  // This device's own chain starts with no lines, at the genesis hash for this base and device id.
  // sync_join has refused a body whose cursor for this device is above 0, so starting at 0 cannot
  // fall behind lines the account already counts.
  if (auto r = sync_peer_set(conn, device, 0, genesis_hash(body.base, device)); !r) return r;
  // The removals are stored before the rows are adopted, so adoption runs with them in place.
  for (const Tomb& tomb : body.tombs) {
    if (auto r = sync_tomb_put(conn, tomb.table, tomb.key, tomb.hlc); !r) return r;
  }

  // One context serves the plain rows and the opened parts, so both report into the same summary.
  PullApplyContext context;
  context.writer = &write.writer;
  context.report = &run.summary;
  context.device_id = device;
  context.base = body.base;
  context.crdt_peer = write.writer.crdt_peer;
  if (auto r = adopt_snapshot_on_join(context, body); !r) return r;

  // Keys are taken in before the held parts are opened, because opening works with the key state
  // they leave. Notes from either step become problems in the summary and do not stop the join; a
  // failed result does.
  if (run.checked.e2e) {
    E2eState& e2e = run.engine.shared()->e2e;
    auto key_notes =
        take_in_snapshot_keys(conn, e2e, device, body.base, body.seq, run.snapshot.device, *run.checked.e2e);
    if (!key_notes) return fail(std::move(key_notes.error()));
    for (auto& note : *key_notes) run.summary.problems.push_back({std::string(kJoinProblemKeys), std::move(note), 0});
    std::vector<std::string> part_notes;
    auto parts = open_held_parts(e2e, conn, part_notes);
    if (!parts) return fail(std::move(parts.error()));
    for (auto& note : part_notes) {
      run.summary.problems.push_back({std::string(kJoinProblemSnapshot), std::move(note), 0});
    }
    if (auto r = adopt_opened_parts(context, *parts); !r) return r;
  }

  // Everything the log holds, what this folder had before and what the join wrote, is history
  // the account already has: none of it may leave as a new line.
  auto top = max_log_seq(conn);
  if (!top) return fail(std::move(top.error()));
  // Takes the larger of the two positions: with 12 as the top of the log and the writer at 15, the
  // cursor becomes 15. It is set last, after the join's other writes.
  const int64_t cursor = std::max(*top, write.writer.last_seq);
  return sync_state_set(conn, SyncStateKey::kLogCursor, std::to_string(cursor));
}

}  // namespace

Result<int64_t> count_collections_and_entries(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT (SELECT count(*) FROM collection) + (SELECT count(*) FROM entry)");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

Result<PullSummary> sync_join(Engine& engine, const DeviceSigner& signer, const PairHello& hello,
                              std::span<const DeviceEntry> entries, const SnapshotUpload& snapshot) {
  const std::string& device = engine.device_id();
  const std::vector<DeviceEntry> sorted = entries_in_list_order(entries);
  auto list = check_join_device_list(hello, sorted, device, signer);
  if (!list) return fail(std::move(list.error()));
  // The cover is copied from the upload's own fields, and check_snapshot holds it against the
  // hello's base and the verified list.
  const SnapshotCover cover{.base = snapshot.base, .device = snapshot.device, .seq = snapshot.seq, .hash = snapshot.hash};
  auto checked = check_snapshot(SnapshotWay::Join, hello.base, cover, snapshot.snapshot, snapshot.sig, *list);
  if (!checked) return fail(std::move(checked.error()));
  // No cursor, or one at 0, passes. A count of 1 already means lines were sent under this id, and
  // a chain started again at 0 would clash with them.
  if (auto own = checked->body.cursors.find(device); own != checked->body.cursors.end() && own->second.n > 0) {
    return fail(join_refused(kJoinCopiedDeviceMessage, kJoinCopiedDeviceFix));
  }

  JoinRun run{engine, hello, sorted, *checked, snapshot, {}};
  auto group = engine.write_group(Actor::user(device), std::string(kJoinOrigin),
                                  [&](OpenWrite& write) { return run_join_body(run, write); });
  if (!group) return fail(std::move(group.error()));
  return std::move(run.summary);
}

// Sorts the folder into one of four cases: no rows and no base is empty, a base is synced with or
// without rows, rows without a base are first-start data or the person's own. In the last case all
// three flags stay false.
Result<LocalDataCounts> local_data_counts(Engine& engine) {
  return engine.read_txn([](Connection& conn) -> Result<LocalDataCounts> {
    LocalDataCounts counts;
    auto collections = prepare_cached(conn, "SELECT count(*) FROM collection");
    if (!collections) return fail(std::move(collections.error()));
    auto c = mapped(query_row(*collections, {}, column<int64_t>(0)));
    if (!c) return fail(std::move(c.error()));
    auto entries = prepare_cached(conn, "SELECT count(*) FROM entry");
    if (!entries) return fail(std::move(entries.error()));
    auto e = mapped(query_row(*entries, {}, column<int64_t>(0)));
    if (!e) return fail(std::move(e.error()));
    counts.collections = *c;
    counts.entries = *e;
    const bool has_rows = *c > 0 || *e > 0;

    auto tables = sync_tables_exist(conn);
    if (!tables) return fail(std::move(tables.error()));
    bool has_base = false;
    // A folder without the sync tables cannot have a base, and reading the state there would query
    // a missing table.
    if (*tables) {
      auto base = sync_state_get(conn, SyncStateKey::kBase);
      if (!base) return fail(std::move(base.error()));
      has_base = base->has_value();
    }
    if (!has_rows) {
      counts.empty = !has_base;
      counts.synced = has_base;
      return counts;
    }
    if (has_base) {
      counts.synced = true;
      return counts;
    }
    // Reached only with rows and no base, so the question about first-start data is not asked
    // where its answer would not matter.
    auto first_start = holds_only_first_start_data(conn);
    if (!first_start) return fail(std::move(first_start.error()));
    counts.first_start_only = *first_start;
    return counts;
  });
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::PullSummary> Engine::sync_join(const sync::DeviceSigner& signer, const sync::PairHello& hello,
                                            std::span<const sync::DeviceEntry> entries,
                                            const sync::SnapshotUpload& snapshot) {
  return sync::sync_join(*this, signer, hello, entries, snapshot);
}

Result<sync::LocalDataCounts> Engine::local_data_counts() { return sync::local_data_counts(*this); }

}  // namespace tw::core
