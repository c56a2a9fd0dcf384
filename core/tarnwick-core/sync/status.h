// The one picture of sync on this device (SyncStatus), built from the sync tables in one read,
// and the small guards of the sync transactions: sync on, sync not stopped, and the heal need a
// device keeps while it waits to catch up from a snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

struct PullProblem;

// The unanswered pause of a heal (a row of main.sync_heal_pause whose answer is null).
struct HealPauseRow {
  std::string device;
  int64_t from_n = 0;
  int64_t to_n = 0;
  std::string detail;
  int64_t seq = 0;
  std::string hash;
  std::string counted;
  bool operator==(const HealPauseRow&) const = default;
};

// The pauses waiting for the person: the mass-delete pauses by device, then the heal pause.
struct SyncPauses {
  std::vector<PauseRow> mass_deletes;
  std::optional<HealPauseRow> heal;
  bool operator==(const SyncPauses&) const = default;
};

// Another device's lines that this device refused and holds back: its line `n` did not pass the
// checks (`reason` is the problem code: "badHash", "fork", ...), and `lines` counts it with the
// lines of that device waiting behind it. It lasts until this device takes a line at or past `n`.
struct HeldBack {
  std::string device;
  uint64_t n = 0;
  std::string reason;
  uint64_t lines = 0;
  bool operator==(const HeldBack&) const = default;
};

struct SyncStatus {
  std::string device;
  bool enabled = false;  // "enabled" is exactly "1"
  std::optional<std::string> base;
  std::optional<std::string> halted;  // why sync stopped; none while it runs
  std::optional<HealNeed> heal;
  uint64_t own_n = 0;    // this device's newest own line
  uint64_t acked = 0;    // the newest own line the box acknowledged
  uint64_t waiting = 0;  // own lines not acknowledged plus log lines not yet taken up (sync on)
  uint64_t pulled = 0;
  int64_t inbox = 0;      // 0 when the side is not open
  int64_t conflicts = 0;  // 0 when the side is not open
  int64_t devices = 0;    // entries of the device list
  std::vector<std::pair<std::string, int64_t>> peers;  // every other device and its newest line
  SyncPauses pauses;
  std::vector<HeldBack> held_back;  // by device id
  bool operator==(const SyncStatus&) const = default;
};

// The status inside the caller's transaction; a folder that never synced gives the empty
// status with `device` set and `enabled` false.
Result<SyncStatus> load_sync_status(Connection& conn, std::string_view device);

// Keeps the last refusal of each other device's line among `problems` whose bytes did not pass
// the checks ("badHash", "badSignature", "fork"; lines of this device and problems of the device
// list, keys or snapshots are not lines held back), so the status can say whose changes wait and
// why after the pull that found them.
Result<void> record_refused_lines(Connection& conn, std::string_view device, const std::vector<PullProblem>& problems);

// The sync base when Cloud Sync is on, else notAllowed "Cloud Sync is off on this device.".
Result<std::string> require_sync_on(Connection& conn);
// notAllowed "Sync stopped on this device: {reason}." while "halted" is present (any value).
Result<void> require_not_halted(Connection& conn);
// The refusal of require_not_halted for `reason`.
EngineError sync_halted_error(std::string_view reason);

// The stored need, or one made from a "snapshotRequired" halt; a stored text that does not read
// counts as absent. None before the sync tables exist.
Result<std::optional<HealNeed>> load_heal_need(Connection& conn);
// Stores the need (a new one empties the heal pause; one that replaces a stored need keeps it),
// or with none empties the heal pause and deletes "heal".
Result<void> store_heal_need(Connection& conn, const std::optional<HealNeed>& need);

// Empties main.sync_heal_pause when the table exists.
Result<void> clear_heal_pause(Connection& conn);
// The open mass-delete pauses and the unanswered heal pause.
Result<SyncPauses> sync_pauses_for_status(Connection& conn);

}  // namespace tw::core::sync
