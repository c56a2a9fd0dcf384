// Leaving the account: the signed device-list entry that removes this device, which the cloud
// client sends to the box before it signs out. It is refused while this device holds a change the
// box has not acknowledged, so leaving never loses one, and it stores nothing: the device stays a
// member until the list comes back from the box with the entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/device_list_records.h"

namespace tw::core {
class Engine;
struct Actor;
namespace sync {
class DeviceSigner;
}
}  // namespace tw::core

namespace tw::core::sync {

inline constexpr std::string_view kLeaveUnsentMessage = "This device still has changes the cloud does not have.";
inline constexpr std::string_view kLeaveUnsentFix = "Sync first (connect to the internet), then try again.";

// Engine::prepare_leave with the entry's time `now_ms` given (the engine passes its clock).
// Refused to every caller but the person before anything is read; refused (kLeaveUnsentMessage)
// while the status counts changes waiting; notAllowed while sync is off. The entry removes this
// device, is made and signed by it, and carries its last line and that line's hash (0 and the
// genesis hash before its first line).
Result<DeviceEntry> prepare_leave_at(Engine& engine, const Actor& caller, const DeviceSigner& signer, int64_t now_ms);

}  // namespace tw::core::sync
