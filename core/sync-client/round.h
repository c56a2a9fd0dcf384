// One sync round of this device with the box: catch up a snapshot when the engine needs one, push
// this device's new lines, pull the other devices' lines, push what the pull produced, upload a
// fresh snapshot when the box or the key ring asks for one, and tell the box of purges.
//
// The round only orders the steps; the engine builds, signs, checks and stores everything, each
// step in its own transaction, so a round that ends early (an error, its time budget) loses no
// finished step and the next round goes on from what the engine holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_error.h"

namespace tw::core {
class Engine;
namespace sync {
class DeviceSigner;
struct Line;
}  // namespace sync
}  // namespace tw::core

namespace tw::sync_client {

class CloudClient;

// A pull asks for pages of this many lines, at most this many pages per call.
inline constexpr uint64_t kPullPageLines = 500;
inline constexpr uint32_t kPullPageLimit = 200;
// A push asks the engine for this many lines per batch and sends at most this many batches; a
// batch is cut so that the sum of (body bytes + per-line overhead) stays within the byte bound.
inline constexpr uint64_t kPushBatchLines = 500;
inline constexpr uint32_t kPushBatchLimit = 200;
inline constexpr uint64_t kPushBatchBytes = 900'000;
inline constexpr uint64_t kPushLineOverhead = 400;
// "gap" is answered by sending again only while the refused batch is among the first this many.
inline constexpr uint32_t kGapResendBatches = 3;
// A snapshot whose text is longer than this is not uploaded.
inline constexpr size_t kSnapshotUploadLimit = 8'000'000;

struct RoundSummary {
  uint64_t pushed = 0;   // lines the box acknowledged in this round
  uint64_t pulled = 0;   // lines the engine took in from the box in this round
  bool skipped = false;  // sync off, no base, or halted: nothing was sent
  bool operator==(const RoundSummary&) const = default;
};

// How many of the engine's lines (in its order) go in one push batch: the first always; then
// each next one while the running sum of body bytes + kPushLineOverhead stays within
// kPushBatchBytes. 0 only for no lines.
size_t push_batch_cut(std::span<const core::sync::Line> lines);

// Pages "/pull" into the engine until the box has nothing more (or kPullPageLimit pages), adding
// the lines taken in to `pulled`. True when a page asked this device for a fresh snapshot.
// "noCommonBase", "deviceListFork" and "snapshotRequired" end it without error (and false): the
// engine took them in and the round reads their effect from the sync status.
CloudResult<bool> pull_lines(CloudApi& api, core::Engine& engine, uint64_t& pulled);

// Sends this device's unsent lines to "/push" in bounded batches until the engine has none left
// (or kPushBatchLimit batches), adding the acknowledged lines to `pushed`. A refusal that halts
// sync is not an error here: the round sees the halt in the status.
CloudResult<void> push_lines(CloudApi& api, core::Engine& engine, const core::sync::DeviceSigner& signer,
                             uint64_t& pushed);

// When the engine needs a snapshot (a heal need with a base), downloads the box's newest one and
// hands it to Engine::adopt_snapshot. True when the engine installed it.
CloudResult<bool> catch_up_snapshot(CloudApi& api, core::Engine& engine);

// One whole round, in the order catch-up, push, pull, (catch-up and second pull), push, snapshot
// upload, purge notice. At most one snapshot and one purge notice go out.
CloudResult<RoundSummary> sync_round(CloudApi& api, const core::sync::DeviceSigner& signer, core::Engine& engine);

// What a round under a time budget gives: the round's own result, or none when the budget ran out
// first (the caller counts a round in which the cloud answered nothing as offline). A round cut
// short still tells what it had done (`done`: lines sent and taken in, each
// step kept) and, when the engine could say, how many changes it left for the next round.
struct TimedRound {
  std::optional<CloudResult<RoundSummary>> result;
  RoundSummary done;
  std::optional<uint64_t> left;
  bool reached = false;  // the cloud answered at least one request of the round
  bool timed_out() const { return !result.has_value(); }
};

// Runs sync_round with the client's round budget set to now + `limit` on the client's clock (no
// budget when that cannot be represented), and clears the budget afterwards. A round that failed
// once the budget had passed gives the time-out mark.
TimedRound timed_sync_round(std::chrono::nanoseconds limit, core::Engine& engine, CloudClient& client,
                            const core::sync::DeviceSigner& signer);

}  // namespace tw::sync_client
