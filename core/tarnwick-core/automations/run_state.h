// An automation's run state (State, run_records.h) where it is kept: the `meta` row
// "automation:" followed by the automation's id. Every writer reads the whole record, changes it
// in memory and writes it back whole inside one open transaction of the writer connection, so
// the state is never written in part.
//
// The pure updates every recorded run applies: the fail streak (how many scheduled runs in a row
// failed) and the pruning that keeps the newest 60 runs of the last 40 days (queued ones at any
// age) and the slot keys of the last 20 days.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
class Engine;
}

namespace tw::core::automations {

struct Automation;

// At most this many runs are kept.
inline constexpr size_t kMaxKeptRuns = 60;
// Runs older than this are dropped, queued ones excepted.
inline constexpr int64_t kRunKeepMs = 3'456'000'000;   // 40 days
// Slot keys older than this are dropped.
inline constexpr int64_t kSlotKeepMs = 1'728'000'000;  // 20 days

// "automation:" and the automation's id (its whole setting key when the document has no id).
std::string automation_state_key(std::string_view automation_id);

// The state, or the empty state when there is no row or its value does not read (the reading
// error is dropped). Errors: storage errors only.
Result<State> load_automation_state(Connection& conn, const Automation& automation);
Result<State> load_automation_state(Connection& conn, std::string_view automation_id);
Result<void> save_automation_state(Connection& conn, const Automation& automation, const State& state);
Result<void> save_automation_state(Connection& conn, std::string_view automation_id, const State& state);

// "created", "skipped_exists", "nothing_to_report" and "delivered" set the streak to 0;
// "failed" adds 1 unless the run was manual; every other status leaves it.
void update_fail_streak(State& state, bool manual, std::string_view status);

// Drops runs beyond the newest 60, then runs older than 40 days (queued ones stay), then the slot
// keys before the UTC day 20 days before now (date keys) or older than 20 days (millisecond keys),
// and every key of another form.
void prune_automation_state(State& state, int64_t now_ms);

// In a write of its own: sets the streak to 0 when it is at least `threshold`, else writes
// nothing (and commits).
Result<void> reset_fail_streak(Engine& engine, const Automation& automation, uint32_t threshold);

}  // namespace tw::core::automations
