// The checks before a snapshot from the box is laid into an account this device already
// follows. Two kinds: whether the copy's chain positions agree with what this device holds (a
// copy that credits this device with lines it never wrote, or that disagrees with a line held
// here, is refused), and whether loading it now is safe: clocks too far in the future, a device
// whose lines wait behind a mass-delete pause, or many of the person's entries vanishing without
// their answer stop the load, the last with a heal pause that asks the person.
//
// Everything runs on the writer of the load's transaction, before any row of the snapshot is
// taken in. The guard writes only three things: it clears a heal pause of another heal, adds to
// the maker's 24-hour delete count when the load goes on without a pause, and copies the entries
// the person chose to keep into `kept`. Storage errors come back as they are.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/whole_entries.h"
#include "core/tarnwick-core/sync/snapshot_part.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// Shown while a load waits on a clock from the future.
inline constexpr std::string_view kSnapshotFutureMessage =
    "The copy in the cloud holds a change dated too far in the future. This device waits for a newer copy.";
// Shown while a load waits on the person's answer about deletes.
inline constexpr std::string_view kSnapshotDeletesMessage =
    "Another device wants to delete many entries here. The changes this device missed come after you answer it.";

// What the guard decides: load now, wait (with the message), or wait for the person's answer to
// the heal pause it proposes (the caller stores it; the guard never does).
struct SnapshotVerdict {
  enum class Kind { Go, Wait, Heal };
  Kind kind = Kind::Go;
  std::string message;              // empty for go
  std::optional<HealPause> pause;   // only for heal
  static SnapshotVerdict go() { return {}; }
  static SnapshotVerdict wait(std::string_view message) { return {Kind::Wait, std::string(message), std::nullopt}; }
  static SnapshotVerdict heal(std::string_view message, HealPause pause) {
    return {Kind::Heal, std::string(message), std::move(pause)};
  }
  bool operator==(const SnapshotVerdict&) const = default;
};

// Device id -> number of that device's last line the snapshot holds.
using SnapshotLineNumbers = std::map<std::string, uint64_t, std::less<>>;

// The guard, once per load attempt. `parts` are the snapshot's own ops and tombstones first, then
// those of each end-to-end part the loader could open. The limit for clocks is `now_ms` plus 48
// hours; a put's own "hlc" or a doc op's clock that does not read passes, a field clock or a
// tombstone clock that does not read stops the load. A matching heal pause answered keep appends
// the whole entries it keeps to `kept`, in ascending order of id.
Result<SnapshotVerdict> check_snapshot_load(PullApplyContext& context, std::vector<WholeEntry>& kept,
                                            std::string_view device, uint64_t seq, std::string_view hash,
                                            const SnapshotLineNumbers& cursors, std::span<const Part> parts,
                                            int64_t now_ms);
// The same with the writer's time (its `at`) as now.
Result<SnapshotVerdict> check_snapshot_load(PullApplyContext& context, std::vector<WholeEntry>& kept,
                                            std::string_view device, uint64_t seq, std::string_view hash,
                                            const SnapshotLineNumbers& cursors, std::span<const Part> parts);

// The line numbers of a snapshot body's cursors.
SnapshotLineNumbers snapshot_line_numbers(const std::map<std::string, Cursor, std::less<>>& cursors);

// Whether the copy's cursors agree with the chains held here, on the connection of the caller's
// transaction. A cursor for `own_device` above the last line this device made is refused "The
// copy from the box says this device wrote lines it never wrote."; for each cursor in device-id
// order, a peer row at the cursor's n with another hash, or an inbox line at the cursor (of the
// side in use) whose hash differs, is refused "The copy from the box disagrees with the lines of
// device {} here (a fork)."; an inbox line that does not read is passed over. Nothing is written.
Result<void> check_snapshot_chains(Connection& conn, std::string_view own_device,
                                   const std::map<std::string, Cursor, std::less<>>& cursors);

}  // namespace tw::core::sync
