#include "core/tarnwick-core/sync/leave.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/tarnwick-core/sync/status.h"

namespace tw::core::sync {

Result<DeviceEntry> prepare_leave_at(Engine& engine, const Actor& caller, const DeviceSigner& signer, int64_t now_ms) {
  // Which devices belong to the account is the person's choice, like where an item lives; the
  // command line always asks as the person.
  if (caller.kind != schema::ActorKind::User) {
    return fail(EngineError::make(
        ErrorCode::Refused,
        fmt::format("Where an item lives is a change only the person makes; {} cannot.", actor_kind_name(caller.kind)),
        std::string(kPlacePersonOnlyFix)));
  }
  auto status = engine.read_sync_status();
  if (!status) return fail(std::move(status.error()));
  if (status->waiting > 0) {
    return fail(EngineError::make(ErrorCode::Refused, std::string(kLeaveUnsentMessage), std::string(kLeaveUnsentFix)));
  }
  // A line taken up between the two reads is seen by the next call; this one builds from what
  // its own read holds.
  return engine.read_txn([&](Connection& conn) -> Result<DeviceEntry> {
    auto base = require_sync_on(conn);
    if (!base) return fail(std::move(base.error()));
    return build_device_list_entry(conn, *base, engine.device_id(), signer, DeviceOp::Remove, engine.device_id(),
                                   std::nullopt, false, now_ms);
  });
}

}  // namespace tw::core::sync

namespace tw::core {

Result<sync::DeviceEntry> Engine::prepare_leave(const Actor& caller, const sync::DeviceSigner& signer) {
  return sync::prepare_leave_at(*this, caller, signer, platform::wall_clock_ms());
}

}  // namespace tw::core
