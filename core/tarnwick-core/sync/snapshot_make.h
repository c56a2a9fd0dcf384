// Making the snapshot the box keeps for devices that join or fall too far behind: in one write
// transaction the log is taken up, the device is shown to have nothing left to send and nothing
// waiting, the body is built at the "pulled" position, the end-to-end bookkeeping notes the
// snapshot, and the text is hashed and signed with this device's key. A refusal or failure
// changes nothing; the snapshot itself is never stored here.
#pragma once

#include <cstdint>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::core {
class Engine;
}

namespace tw::core::sync {

// What the cloud client uploads: the body text with its cover.
struct SnapshotUpload {
  std::string base;
  std::string device;
  std::string snapshot;  // the JSON text of the body, exactly as hashed
  std::string hash;      // lower-case hex SHA-256 of `snapshot`
  std::string sig;       // base64 Ed25519 signature over the snapshot text of base, device, seq, hash
  uint64_t seq = 0;      // the "pulled" position the snapshot stands at
  bool operator==(const SnapshotUpload&) const = default;
};

// The refusal while lines wait: `to_send` own lines not acknowledged or log lines not taken up,
// `waiting` pulled lines not yet applied.
EngineError snapshot_pending_error(uint64_t to_send, int64_t waiting);

// Refuses while sync is off or halted, when the device list does not hold this device with the
// signer's key, and while anything waits to be sent or applied; otherwise builds and signs the
// snapshot at `now_ms`.
Result<SnapshotUpload> sync_make_snapshot(Engine& engine, const DeviceSigner& signer, int64_t now_ms);
// The same at the system clock's time.
Result<SnapshotUpload> sync_make_snapshot(Engine& engine, const DeviceSigner& signer);

}  // namespace tw::core::sync
