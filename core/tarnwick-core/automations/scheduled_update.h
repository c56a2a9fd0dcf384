// Scheduled updates: an automation whose steps are all setValue finds the entries of its
// collection that its rule accepts and sets the steps' values on each, every entry under its
// own savepoint, never touching an entry changed after the slot's time.
//
// Also the step savepoint every automation write uses: "SAVEPOINT tw_automation" with a mark
// of the open write's in-memory state, so that a rollback to it leaves neither rows nor any of
// the write's gathered lists (log lines, touched entries, search work, notes) behind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {
struct OpenWrite;
}

namespace tw::core::automations {

struct Automation;
struct RunOutcome;
struct RunSlot;

// The most entries one scheduled update may match.
inline constexpr size_t kMaxScheduledUpdateEntries = 10000;

// The open write's in-memory state at a savepoint: list lengths, the pending sets, and the
// group's position counters. The command counter of a batch is not part of it. The Writer's
// pending sets are only added to while a savepoint is open and only read when the write ends, so
// the mark takes them over and the write gathers into empty ones: a rollback drops what was
// gathered, a release merges it back, and neither copies what the write held before.
struct WriteMark {
  size_t all_rows = 0;
  size_t main_parts = 0;
  size_t problems = 0;
  size_t released_files = 0;
  size_t created_entries = 0;
  std::set<std::string> touched_entries;
  std::set<std::pair<Side, int64_t>> dropped_search_rows;
  std::set<std::string> orphan_candidates;
  std::set<std::string> access_changed_entries;
  std::set<std::string> access_changed_collections;
  std::set<std::string> added_attachments;  // a copy: commands look into it while they run
  std::optional<int64_t> first_seq;
  int64_t last_seq = 0;
  int64_t locked_lines = 0;
  bool wrote_locked = false;
  uint64_t shape_changes = 0;
};

WriteMark mark_write(OpenWrite& write);
// After a rollback to the savepoint: puts the marked state back (lists cut to their lengths, the
// sets as they were, counters restored).
void restore_write(OpenWrite& write, WriteMark mark);
// After a release: the write keeps what it gathered since the mark, beside what it held before.
void keep_write(OpenWrite& write, WriteMark mark);

// Runs `body` inside "SAVEPOINT tw_automation": released on success; on failure rolled back
// ("ROLLBACK TO tw_automation; RELEASE tw_automation") with the write's state put back, and the
// body's error given (or the rollback's own failure, mapped as a storage error).
Result<void> in_step_savepoint(OpenWrite& write, const std::function<Result<void>()>& body);

// One setValue step resolved to its property and value.
struct ValueStep {
  PropertyRow property;
  json::Value value;
};

// Sets the steps' values on one entry under the step savepoint; whether any value changed.
Result<bool> apply_entry_steps_in_savepoint(OpenWrite& write, CommandCounter& counter, const std::vector<ValueStep>& steps,
                                            const std::string& entry_id);

// The scheduled update of the automation for the slot. Storage errors abort the caller's write;
// everything else is the outcome's status, note and error.
Result<RunOutcome> run_scheduled_update(OpenWrite& write, CommandCounter& counter, const Automation& automation,
                                        const RunSlot& slot, int64_t now);

}  // namespace tw::core::automations
