/*
 * Turns the device's synced state into a signed upload, all within one write transaction. Order
 * matters: the log is taken up before the status is read, the status gives the position the body
 * is built at, and the hash of that body goes into the signature. The first failing step ends the
 * transaction with its own error. The overload without a time and the Engine member only forward.
 */
#include "core/tarnwick-core/sync/snapshot_make.h"

#include <fmt/format.h>

#include <utility>

#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/opening.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/snapshot_build.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

// The caller passes the status's `waiting` as `to_send` and its `inbox` as `waiting`, so the word
// means different things on the two sides.
EngineError snapshot_pending_error(uint64_t to_send, int64_t waiting) {
  return EngineError::make(
      ErrorCode::NotAllowed,
      fmt::format("A snapshot needs everything sent and received first ({} to send, {} waiting).", to_send, waiting),
      "Push, pull, then make the snapshot.");
}

Result<SnapshotUpload> sync_make_snapshot(Engine& engine, const DeviceSigner& signer, int64_t now_ms) {
  const std::string& device = engine.device_id();
  E2eState& e2e = engine.shared()->e2e;
  return engine.write_txn([&](Connection& conn) -> Result<SnapshotUpload> {
    auto base = open_sync_transaction(conn, SyncOpening::ChecksOnly);
    if (!base) return fail(std::move(base.error()));
    if (auto listed = require_device_listed_with_key(conn, device, signer); !listed) {
      return fail(std::move(listed.error()));
    }
    // Changes made since the last take-up become lines first, so the snapshot and the lines agree.
    if (auto absorbed = absorb_log_line(conn, device, *base, engine.engine_random(), e2e, true, now_ms); !absorbed) {
      return fail(std::move(absorbed.error()));
    }
    // Read after the take-up on the same connection, so a write that has just become a line is
    // counted: one such write refuses with 1 to send.
    auto status = load_sync_status(conn, device);
    if (!status) return fail(std::move(status.error()));
    // The snapshot stands at "pulled" only when no line of this device or of another is in flight.
    if (status->waiting != 0 || status->inbox != 0) return fail(snapshot_pending_error(status->waiting, status->inbox));

    const uint64_t seq = status->pulled;
    auto built = build_sync_text(conn, device, *base, seq, e2e, now_ms);
    if (!built) return fail(std::move(built.error()));
    // Noted before signing but in the same transaction, so a signing failure takes the note back
    // too.
    if (auto marked = mark_snapshot_taken(conn, static_cast<int64_t>(seq)); !marked) {
      return fail(std::move(marked.error()));
    }
    // Hash and signature are taken while `built` and `base` are still whole; the return below
    // moves both out.
    std::string hash = sha256_hex(*built);
    auto sig = sign_snapshot(signer, *base, device, seq, hash);
    if (!sig) return fail(std::move(sig.error()));
    return SnapshotUpload{.base = std::move(*base),
                          .device = device,
                          .snapshot = std::move(*built),
                          .hash = std::move(hash),
                          .sig = std::move(*sig),
                          .seq = seq};
  });
}

Result<SnapshotUpload> sync_make_snapshot(Engine& engine, const DeviceSigner& signer) {
  return sync_make_snapshot(engine, signer, platform::wall_clock_ms());
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::SnapshotUpload> Engine::sync_make_snapshot(const sync::DeviceSigner& signer) {
  return sync::sync_make_snapshot(*this, signer);
}

}  // namespace tw::core
