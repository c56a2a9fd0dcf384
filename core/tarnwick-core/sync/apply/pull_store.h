// The two engine calls of a pull round around the cloud client's request to the box:
// sync_pull_request builds the request from the local sync state in one read; sync_pull_store
// takes the box's answer: it records the heads and the box's floor, hands the lines to the
// pull-and-apply transaction with how far the pull cursor may move, keeps the heal need up to
// date, and turns every refusal of the box into the right local state and error.
//
// The store runs in frames (one write transaction each) and releases the writer between them,
// so other writes can run in between; what an earlier frame committed stays when a later one
// fails. A refusal never moves the pull cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/sync_codes.h"

namespace tw::core {
class Engine;
}

namespace tw::core::sync {

// The box's refusal codes the store acts on; any other code is only reported.
inline constexpr std::string_view kPullErrorSnapshotRequired = kCodeSnapshotRequired;
inline constexpr std::string_view kPullErrorDeviceListFork = kCodeDeviceListFork;
inline constexpr std::string_view kPullErrorNoCommonBase = kCodeNoCommonBase;
// The "halted" reason a device-list fork writes (a proven other base writes "noCommonBase").
inline constexpr std::string_view kHaltedDeviceListFork = kCodeDeviceListFork;

// What the store hands the pull-and-apply transaction: the answer's lines in the box's order,
// the device-list entries sent along, whether the cursor may move, and how far.
// The person's answer, given on this device, to the mass-delete pause of `device`: keep the
// entries its held lines would delete (true), or let the deletes through (false).
struct PauseAnswer {
  std::string device;
  bool keep = false;
};

struct PullApplyArgs {
  std::vector<Line> lines;
  std::vector<DeviceEntry> devices;
  bool move_cursor = false;
  uint64_t upto = 0;
  // Taken before the lines, so that the held lines it lets through apply in the same run.
  std::optional<PauseAnswer> answer = std::nullopt;
};

// What one store uses besides the engine; the defaults are the engine's own.
struct PullStoreServices {
  // The wall clock in UTC milliseconds (0 before 1970): stamps a new heal need; the computer's
  // when null.
  platform::Clock* clock = nullptr;
  // The pull-and-apply transaction.
  std::function<Result<PullSummary>(Engine&, const PullApplyArgs&)> apply;
};
// The computer's clock and the engine's pull-and-apply transaction.
PullStoreServices default_pull_store_services();

// How far the pull cursor may move after an answer: from `pulled`, over the answered sequence
// numbers (in any order) as long as they follow on without a gap, and never past `next`. A value
// at or below the result never moves the cursor back (the caller moves it only forward).
uint64_t pull_cursor_upto(uint64_t pulled, uint64_t next, std::span<const SeqLine> lines);

// The `want` map of a request: for every other device on the device list whose chain here stops
// short (its next line is not waiting in the inbox, while the box reported a higher head or the
// device's own lines say it wrote more), the number of the last line taken in from it.
Result<DeviceNumbers> pull_wants(Connection& conn, std::string_view device);

// The request for at most `limit` lines, in one read on the reader. notAllowed "Cloud Sync is
// off on this device." while sync is off.
Result<PullRequest> sync_pull_request(Engine& engine, uint64_t limit);

// Takes the box's answer (see the file comment). ok: heads and floor, the apply, the heal need,
// and the caught-up mark when `more` is false; the apply's error is returned as is. Refusals:
// "snapshotRequired" stores a heal need and gives an empty summary with `heal` set;
// "deviceListFork" halts; "noCommonBase" halts only when the box proved the account moved to a
// new base; every refusal but "snapshotRequired" fails with notAllowed.
Result<PullSummary> sync_pull_store(Engine& engine, const PullResponse& answer, const PullStoreServices& services);
Result<PullSummary> sync_pull_store(Engine& engine, const PullResponse& answer);

// When "pulled" is at or above `next`, "caught_acked" takes the current "acked"; one write.
Result<void> note_caught_up(Engine& engine, uint64_t next);

}  // namespace tw::core::sync
