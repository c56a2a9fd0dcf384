/*
 * Builds the signed request that asks the box to purge, and records how far the box says it has
 * done so. Two numbers in the sync state drive this: how far purging is allowed here, and how far
 * the box has confirmed it. A request is built while the second is behind the first, so it is
 * repeated until purge_told catches up. Both steps need sync to be on.
 */
#include "core/tarnwick-core/sync/purge.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"

namespace tw::core::sync {

Result<std::optional<PurgeRequest>> build_purge_request(Connection& conn, std::string_view device,
                                                        const DeviceSigner& signer, int64_t now_ms) {
  auto base = require_sync_on(conn);
  if (!base) return fail(std::move(base.error()));
  // The box takes a purge only from a member signing with its listed key; checking here keeps a
  // request the box would refuse from going out every round.
  if (auto listed = require_device_listed_with_key(conn, device, signer); !listed) {
    return fail(std::move(listed.error()));
  }
  auto upto = sync_state_get_number(conn, SyncStateKey::kPurgeUpto);
  if (!upto) return fail(std::move(upto.error()));
  // Zero means there is nothing to purge yet, which is an empty result and not an error.
  if (*upto == 0) return std::optional<PurgeRequest>();
  auto told = sync_state_get_number(conn, SyncStateKey::kPurgeTold);
  if (!told) return fail(std::move(told.error()));
  if (*told >= *upto) return std::optional<PurgeRequest>();

  // The signature covers the base, the device, the limit and the time, so the request must carry
  // these same values.
  const std::string text = purge_text(*base, device, *upto, now_ms);
  auto sig = signer.sign(platform::as_bytes(text));
  if (!sig) return fail(std::move(sig.error()));
  return std::optional<PurgeRequest>(PurgeRequest{
      .base = *base, .device = std::string(device), .upto = *upto, .at = now_ms, .sig = base64_encode(*sig)});
}

Result<void> record_purge_told(Connection& conn, uint64_t upto) {
  if (auto on = require_sync_on(conn); !on) return fail(std::move(on.error()));
  auto told = sync_state_get_number(conn, SyncStateKey::kPurgeTold);
  if (!told) return fail(std::move(told.error()));
  // The confirmed number does not go back: with 40 recorded, a late answer of 30 changes nothing.
  if (*told >= upto) return {};
  auto purge_upto = sync_state_get_number(conn, SyncStateKey::kPurgeUpto);
  if (!purge_upto) return fail(std::move(purge_upto.error()));
  // The box may claim more than was asked; what it may purge never passes what was stripped here.
  return sync_state_set(conn, SyncStateKey::kPurgeTold, std::to_string(std::min(*purge_upto, upto)));
}

}  // namespace tw::core::sync

namespace tw::core {

Result<std::optional<sync::PurgeRequest>> Engine::purge_request(const sync::DeviceSigner& signer) {
  // The clock is read once, so the signed time and the time sent are the same.
  const int64_t now_ms = platform::wall_clock_ms();
  return read_txn([&](Connection& conn) { return sync::build_purge_request(conn, device_id(), signer, now_ms); });
}

Result<void> Engine::purge_told(uint64_t upto) {
  return write_txn([&](Connection& conn) { return sync::record_purge_told(conn, upto); });
}

}  // namespace tw::core
