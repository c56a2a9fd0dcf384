/*
 * Brings a device with a recorded heal need back in step by loading another device's snapshot. A
 * read transaction collects the need, the account base and the device list; the copy is then
 * checked with no transaction open; one write group loads it and clears the need. When the load
 * guard says no, its verdict leaves the failed group through an out-parameter and is stored in a
 * transaction of its own. After a successful load the ordinary pull runs, and its report is joined
 * to that of the load.
 */
#include "core/tarnwick-core/sync/heal.h"

#include <string>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/apply/fixes.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/snapshot_adopt.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_codes.h"
#include "core/tarnwick-core/sync/sync_frames.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kHealOrigin = "sync";
constexpr std::string_view kHealProblemSubjectKeys = "keys";
constexpr std::string_view kHealProblemSubjectSnapshot = "snapshot";
// The one halt under which a snapshot may still be adopted; a successful load also lifts it.
constexpr std::string_view kHaltedSnapshotRequired = kCodeSnapshotRequired;

// What the read phase of a heal found: the need and what the cover is checked against.
struct HealReading {
  // While this is empty, base and devices have not been filled either, so callers must test it
  // first.
  std::optional<HealNeed> need;
  std::string base;
  DeviceList devices;
};

Result<HealReading> read_heal_state(Engine& engine) {
  // The three reads share one transaction, so need, base and device list belong to the same state
  // of the database.
  return engine.read_txn([&](Connection& conn) -> Result<HealReading> {
    HealReading out;
    auto need = load_heal_need(conn);
    if (!need) return fail(std::move(need.error()));
    // Leaves before asking whether sync is on, so a device with nothing to heal gets an empty
    // reading and not an error about sync.
    if (!*need) return out;
    out.need = std::move(*need);
    auto base = require_sync_on(conn);
    if (!base) return fail(std::move(base.error()));
    out.base = std::move(*base);
    auto devices = load_device_list(conn);
    if (!devices) return fail(std::move(devices.error()));
    out.devices = std::move(*devices);
    return out;
  });
}

// The need as stored now, or the one the read phase saw when it is gone by now.
Result<HealNeed> current_heal_need(Connection& conn, const HealNeed& seen) {
  auto stored = load_heal_need(conn);
  if (!stored) return fail(std::move(stored.error()));
  return stored->value_or(seen);
}

// Replaces just the waiting text. Starting from the need stored now keeps a seq or gone list that
// changed since the read phase from being overwritten with older values.
Result<void> store_heal_waiting(Connection& conn, const HealNeed& seen, std::string_view waiting) {
  auto need = current_heal_need(conn, seen);
  if (!need) return fail(std::move(need.error()));
  need->waiting = std::string(waiting);
  return store_heal_need(conn, *need);
}

// Lists are joined with the entries of the first report in front, counts are added and flags
// combined with or: 3 and 2 applied lines give 5, and one true heal is enough. The adopted flag is
// not carried over; the caller sets it.
void merge_pull_summaries(PullSummary& into, PullSummary&& more) {
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  append(into.problems, more.problems);
  append(into.missing, more.missing);
  append(into.pauses, more.pauses);
  append(into.notes, more.notes);
  into.lines_applied += more.lines_applied;
  into.changed_ops += more.changed_ops;
  into.unchanged_ops += more.unchanged_ops;
  into.already_had += more.already_had;
  into.waiting += more.waiting;
  into.conflict_copies += more.conflict_copies;
  into.newer_app = into.newer_app || more.newer_app;
  into.heal = into.heal || more.heal;
}

}  // namespace

HealServices default_heal_services() {
  HealServices services;
  return services;
}

// A copy heals when it is at least as new as the need and reaches the wanted line of each device
// in gone. With need.seq 40 and gone {A: 12, B: 0}, a copy at seq 41 whose cursor for A is 12
// heals even without a cursor for B, while one with A at 11 does not.
bool snapshot_heals(const HealNeed& need, const SnapshotBody& body) {
  if (body.seq < need.seq) return false;
  for (const auto& [device, n] : need.gone) {
    // A count of 0 asks for no lines, so a device the copy has never heard of must not fail it
    // here.
    if (n == 0) continue;
    auto cursor = body.cursors.find(device);
    if (cursor == body.cursors.end() || cursor->second.n < n) return false;
  }
  return true;
}

// Runs inside the caller's write group. The order is checks, local changes, keys and parts, the
// guard, and then the rows. If verdict is set on return, the guard refused; any other failure
// leaves it as it was, and the caller tells the two apart by that.
Result<void> sync_load_snapshot(PullApplyContext& context, E2eState& e2e, const CheckedSnapshot& copy,
                                std::string_view hash, std::optional<SnapshotVerdict>& verdict, int64_t now_ms) {
  Writer& writer = *context.writer;
  Connection& conn = writer.connection();
  const SnapshotBody& body = copy.body;

  // A copy that credits this device with lines it never wrote, or disagrees with a line held
  // here, is refused before anything of it is looked at further.
  if (auto r = check_snapshot_chains(conn, context.device_id, body.cursors); !r) return r;
  // Local changes not yet turned into lines become lines first, so the copy cannot hide them.
  if (auto r = absorb_log_line(conn, context.device_id, context.base, context.crdt_peer, e2e, true, now_ms); !r) {
    return fail(std::move(r.error()));
  }

  // Stays empty for a copy without an encrypted section, and the steps below then work on the
  // copy's own rows alone.
  std::vector<Part> opened;
  if (copy.e2e) {
    // The keys in the copy are taken in before held parts are opened, because the key reader below
    // works on the same e2e state. Notes from either step go into the report as problems and do
    // not stop the load.
    auto notes = take_in_snapshot_keys(conn, e2e, context.device_id, context.base, body.seq, body.device, *copy.e2e);
    if (!notes) return fail(std::move(notes.error()));
    for (auto& note : *notes) {
      context.report->problems.push_back({std::string(kHealProblemSubjectKeys), std::move(note), 0});
    }
    EngineLineKeys keys(e2e, conn);
    std::vector<std::string> part_notes;
    // The parts are read through the connection and not from the copy, so this has to follow the
    // intake above.
    auto parts = open_held_parts(keys, conn, part_notes);
    if (!parts) return fail(std::move(parts.error()));
    for (auto& note : part_notes) {
      context.report->problems.push_back({std::string(kHealProblemSubjectSnapshot), std::move(note), 0});
    }
    opened = std::move(*parts);
  }

  // The guard sees the copy's own rows first, then those of each opened part.
  std::vector<Part> checked;
  checked.reserve(opened.size() + 1);
  checked.push_back(Part{body.ops, body.tombs});
  checked.insert(checked.end(), opened.begin(), opened.end());
  // Filled by the guard and used up by merge_followups at the very end, so it has to live across
  // the whole load.
  std::vector<WholeEntry> kept;
  // Must come before load_snapshot_rows: the guard compares what is held here with what the copy
  // would bring, and afterwards that difference is gone.
  auto said = check_snapshot_load(context, kept, body.device, body.seq, hash, snapshot_line_numbers(body.cursors),
                                  checked, now_ms);
  if (!said) return fail(std::move(said.error()));
  // The verdict is handed out before failing, since the error alone would not give the caller the
  // message and pause to store. Failing keeps the write group from succeeding with the local
  // changes and keys already handled above.
  if (said->kind != SnapshotVerdict::Kind::Go) {
    verdict = std::move(*said);
    return fail(snapshot_refused("The heal waits.", "Nothing was changed."));
  }

  // The copy's rows go in first, then the opened parts, then the positions. An error in either set
  // of rows returns before the positions move, so they never claim lines whose rows did not
  // arrive.
  if (auto r = load_snapshot_rows(context, body.ops, body.tombs); !r) return r;
  if (auto r = adopt_snapshot_parts(context, opened); !r) return r;
  if (auto r = take_snapshot_positions(conn, body); !r) return r;
  // Clearing the need empties the heal pause with it.
  if (auto r = store_heal_need(conn, std::nullopt); !r) return r;
  auto halted = sync_state_get(conn, SyncStateKey::kHalted);
  if (!halted) return fail(std::move(halted.error()));
  // Compares the stored code again so that a halt for any other reason is never lifted here.
  if (*halted && **halted == kHaltedSnapshotRequired) {
    if (auto r = sync_state_delete(conn, SyncStateKey::kHalted); !r) return r;
  }
  return merge_followups(context, kept);
}

// The report is filled through the pointer in the context while the group runs, and is returned
// only if the group succeeds.
Result<PullSummary> sync_adopt_snapshot(Engine& engine, const Actor& actor, const CheckedSnapshot& copy,
                                 std::string_view hash, std::optional<SnapshotVerdict>& verdict,
                                 const HealServices& services) {
  // Read once before the group, so the whole load works with a single moment in time.
  const int64_t now_ms = platform::clock_or_system(services.clock).now_ms();
  PullSummary report;
  auto group = engine.write_group(actor, std::string(kHealOrigin), [&](OpenWrite& write) -> Result<void> {
    write.accepts_no_lines = true;
    Connection& conn = write.conn();
    if (auto r = create_sync_tables(conn); !r) return r;
    // What the read phase saw may have changed before the writer was ours.
    auto base = require_sync_on(conn);
    if (!base) return fail(std::move(base.error()));
    // The base is read again inside the group and compared with the copy's, because the earlier
    // check used the one from the read phase. A device that has since moved to another account
    // must not take in this copy.
    if (*base != copy.body.base) {
      return fail(snapshot_refused("The copy from the box is of another account.", "Nothing was changed."));
    }
    auto halted = sync_state_get(conn, SyncStateKey::kHalted);
    if (!halted) return fail(std::move(halted.error()));
    // A device halted for another reason stays halted, and the copy is refused with that halt's
    // own error.
    if (*halted && **halted != kHaltedSnapshotRequired) return fail(sync_halted_error(**halted));

    // The context borrows the writer and the report by pointer, so it must not outlive this call.
    PullApplyContext context;
    context.writer = &write.writer;
    context.report = &report;
    context.device_id = engine.device_id();
    context.base = *base;
    context.crdt_peer = write.writer.crdt_peer;
    return sync_load_snapshot(context, engine.shared()->e2e, copy, hash, verdict, now_ms);
  });
  if (!group) return fail(std::move(group.error()));
  return report;
}

// Leaves the need in place with a message that the copy was too old, so a later copy can still
// satisfy it.
Result<void> record_heal_wait_older_copy(Engine& engine, const HealNeed& need) {
  return engine.write_txn(
      [&](Connection& conn) -> Result<void> { return store_heal_waiting(conn, need, kHealOlderCopyMessage); });
}

// The message and the pause are written in one transaction, so neither is stored without the other
// when both are given. A pause that names no device is skipped, and the message is stored all the
// same.
Result<void> record_heal_pause(Engine& engine, const HealNeed& need, std::string_view waiting,
                               const std::optional<HealPause>& pause) {
  return engine.write_txn([&](Connection& conn) -> Result<void> {
    if (auto r = create_sync_tables(conn); !r) return r;
    if (auto r = store_heal_waiting(conn, need, waiting); !r) return r;
    if (pause && !pause->device.empty()) return heal_pause_put(conn, *pause);
    return {};
  });
}

Result<void> clear_heal_pause_txn(Engine& engine) {
  return engine.write_txn([](Connection& conn) -> Result<void> { return heal_pause_clear(conn); });
}

// Ends in one of four ways: nothing to heal, a copy that is too old, or a guard that said no each
// give an empty summary; a completed load and pull gives a full one. The adopted flag, set on the
// last path alone, tells them apart, and other failures come back as errors.
Result<PullSummary> adopt_snapshot_with(Engine& engine, const SnapshotUpload& copy, const HealServices& services) {
  auto reading = read_heal_state(engine);
  if (!reading) return fail(std::move(reading.error()));
  if (!reading->need) return PullSummary{};
  // Refers into reading, which therefore has to stay unmoved until the function ends.
  const HealNeed& need = *reading->need;

  // The cover is checked with no transaction open.
  const SnapshotCover cover{copy.base, copy.device, copy.seq, copy.hash};
  // The device's own base is passed beside the cover, which carries the base the copy claims, so
  // the check has both.
  auto checked = check_snapshot(SnapshotWay::CopyFromBox, reading->base, cover, copy.snapshot, copy.sig,
                                reading->devices);
  if (!checked) return fail(std::move(checked.error()));
  // A copy that is too old is no error: the wait is recorded and the heal goes on with a newer
  // one.
  if (!snapshot_heals(need, checked->body)) {
    if (auto r = record_heal_wait_older_copy(engine, need); !r) return fail(std::move(r.error()));
    return PullSummary{};
  }

  std::optional<SnapshotVerdict> verdict;
  auto adopted = sync_adopt_snapshot(engine, Actor::user(engine.device_id()), *checked, copy.hash, verdict, services);
  if (!adopted) {
    if (verdict) {
      // Needs a transaction of its own, because the group that produced the verdict has failed. If
      // storing the reason fails, that error is returned in place of the empty summary.
      if (auto r = record_heal_pause(engine, need, verdict->message, verdict->pause); !r) {
        return fail(std::move(r.error()));
      }
      return PullSummary{};
    }
    (void)clear_heal_pause_txn(engine);  // the load's own error is the one that matters
    return fail(std::move(adopted.error()));
  }
  // Lines already waiting above the new cursors apply on top of the copy.
  PullApplyServices pull_services;
  pull_services.clock = services.clock;
  // The load's group has already finished, so an error from this pull does not undo it: the copy
  // stays loaded and the need stays cleared.
  auto pulled = sync_pull_apply_with(engine, PullApplyArgs{}, pull_services);
  if (!pulled) return fail(std::move(pulled.error()));
  // The load's report is the base, so its problems and notes stand before those of the pull.
  PullSummary summary = std::move(*adopted);
  merge_pull_summaries(summary, std::move(*pulled));
  summary.adopted = true;
  return summary;
}

Result<PullSummary> adopt_snapshot(Engine& engine, const SnapshotUpload& copy) {
  // Built on the first call and shared by all later ones, so it must stay const.
  static const HealServices services = default_heal_services();
  return adopt_snapshot_with(engine, copy, services);
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::PullSummary> Engine::adopt_snapshot(const sync::SnapshotUpload& copy) {
  return sync::adopt_snapshot(*this, copy);
}

}  // namespace tw::core
