// The push of this device's own sync lines to the box, as two engine calls around the cloud
// client's request: sync_push_prepare takes up the log, signs every unsigned line and hands out
// the next batch above what the box acknowledged; sync_push_answer records the box's answer
// (moves the acknowledged mark, drops acknowledged lines, or stops sync when the box proves this
// device cannot go on). Each runs in one immediate write transaction: a failure changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class Engine;
}

namespace tw::core::sync {

// The "halted" reasons the push answer writes.
inline constexpr std::string_view kHaltedFork = "fork";
inline constexpr std::string_view kHaltedNoCommonBase = "noCommonBase";
inline constexpr std::string_view kHaltedBoxLostLines = "boxLostLines";

// The box's refusal codes the push answer acts on; any other code changes nothing.
inline constexpr std::string_view kPushErrorNoCommonBase = "noCommonBase";
inline constexpr std::string_view kPushErrorFork = "fork";
inline constexpr std::string_view kPushErrorGap = "gap";

// What the cloud client sends to the box: this device's lines above "acked", ascending by n,
// each with `device` set and signed.
struct PushBatch {
  std::string base;
  std::string device;
  std::vector<Line> lines;
  bool operator==(const PushBatch&) const = default;
};

// The box's answer to a batch.
struct PushResponse {
  bool ok = false;
  uint64_t acked = 0;                // the highest line of this device the box holds
  uint64_t head = 0;                 // the box's own position; not used by the engine
  std::optional<std::string> error;  // "noCommonBase", "fork", "gap" or another code
  std::optional<uint64_t> have;      // with "gap": the highest line of this device the box holds
  std::optional<uint64_t> n;         // the line the refusal is about; not used by the engine
  std::optional<std::string> base;   // with "noCommonBase": the base the box holds
  std::optional<DeviceEntry> root;   // with "noCommonBase": the root of the box's device list
  bool operator==(const PushResponse&) const = default;
};

// The JSON forms the cloud client sends and reads: compact objects with the keys in
// declaration order. A batch is {"base","device","lines"} (each line as sync_records.h writes
// it). In an answer only "ok" is required; "acked" and "head" read as 0 when absent, and the
// optional keys are written only when set.
std::string write_push_batch_json(const PushBatch& batch);
json::JsonResult<PushBatch> parse_push_batch_json(std::string_view text);
std::string write_push_response_json(const PushResponse& answer);
json::JsonResult<PushResponse> parse_push_response_json(std::string_view text);

// Refuses while sync is off or halted, takes in key records and the log, checks this device's
// key against the device list, signs every unsigned line with `signer` and hands out at most
// `limit` lines above "acked", moving "sent" up to the last of them (never down). A failure
// (signing included) rolls the whole round back.
Result<PushBatch> sync_push_prepare(Engine& engine, const DeviceSigner& signer, uint64_t limit);

// Records the box's answer: `ok` moves "acked" to min("sent", acked) but never down and deletes
// the lines up to it; "fork" halts; "gap" below "acked" goes back to the box's `have`, or halts
// with "boxLostLines" when the missing lines are gone here; "noCommonBase" halts only when the
// box proved the account moved to a new base; any other code changes nothing. Gives the status
// as it stands after the answer.
Result<SyncStatus> sync_push_answer(Engine& engine, const PushResponse& answer);

}  // namespace tw::core::sync
