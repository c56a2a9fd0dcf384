// Healing from the box's snapshot when lines alone cannot bring this device up to date (the box
// no longer holds lines it misses, or its sync halted with "snapshotRequired"). The copy's cover
// is checked with no transaction open; then the copy is either laid in as one change group, or
// the heal waits (an older copy, a clock too far ahead, many deletes needing the person's answer)
// and the reason is stored with the heal need. After a load the pull-and-apply transaction runs
// once with no new lines, so lines already waiting above the new cursors apply on top.
//
// Every check runs before anything is written; a refused or failed load leaves the data as it
// was. Only the waiting paths write besides the load, each in a write transaction of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/snapshot_guard.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class Engine;
class E2eState;
struct Actor;
struct CheckedSnapshot;
}  // namespace tw::core

namespace tw::core::sync {

// Stored as the need's `waiting` while the box's copy is too old to heal this device.
inline constexpr std::string_view kHealOlderCopyMessage =
    "The copy in the cloud is older than what this device misses. It waits for a newer copy from your other device.";

// What one heal uses besides the engine; the defaults are the engine's own.
struct HealServices {
  // The wall clock in UTC milliseconds: the limit for clocks ahead and the times of removals;
  // the computer's when null.
  platform::Clock* clock = nullptr;
};
// The computer's clock.
HealServices default_heal_services();

// Whether `body` can heal `need`: its seq is at least the need's, and for every device the need
// names with a line above 0 the body holds a cursor at least that high.
bool snapshot_heals(const HealNeed& need, const SnapshotBody& body);

// The load inside the caller's change group (`context` over its writer): this device's log taken
// up, the chains checked, the guard asked; on go the rows and the opened end-to-end parts laid
// in, the clock raised, the positions taken, the heal need, the heal pause and a
// "snapshotRequired" halt cleared, and the follow-up fixes run. On wait or heal the guard's
// verdict is left in `verdict` and the load fails refused "The heal waits." / "Nothing was
// changed."; any other error comes back as it is. The caller rolls back on failure.
// `e2e` is this engine's end-to-end state: the section's key record and parts go in through it.
Result<void> sync_load_snapshot(PullApplyContext& context, E2eState& e2e, const CheckedSnapshot& copy,
                                std::string_view hash, std::optional<SnapshotVerdict>& verdict, int64_t now_ms);

// The load as one change group of `actor` with the origin "sync", that commits even when it
// logs no line; gives what the load reported. Refusals before the load: sync off, another base ("The copy from the box is of
// another account."), a halt other than "snapshotRequired" ("Sync stopped on this device: {}.").
Result<PullSummary> sync_adopt_snapshot(Engine& engine, const Actor& actor, const CheckedSnapshot& copy,
                                 std::string_view hash, std::optional<SnapshotVerdict>& verdict,
                                 const HealServices& services);

// The three small writes of the waiting paths, each its own write transaction. The stored need
// (or `need` when it is gone by now) gets the older-copy message, or the pause's text with the
// pause stored (when it names a device); the last only empties the heal pause.
Result<void> record_heal_wait_older_copy(Engine& engine, const HealNeed& need);
Result<void> record_heal_pause(Engine& engine, const HealNeed& need, std::string_view waiting,
                               const std::optional<HealPause>& pause);
Result<void> clear_heal_pause_txn(Engine& engine);

// The whole heal step for the box's newest copy: empty when nothing needs a heal (whatever the
// copy), when the copy is too old, or when the heal waits; after a load, the load's summary
// merged with that of the pull-and-apply run, with `adopted` set. The cover's refusals
// and the load's errors come back as errors; nothing was changed then.
Result<PullSummary> adopt_snapshot_with(Engine& engine, const SnapshotUpload& copy, const HealServices& services);
// The same with default_heal_services().
Result<PullSummary> adopt_snapshot(Engine& engine, const SnapshotUpload& copy);

}  // namespace tw::core::sync
