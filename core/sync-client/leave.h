// Taking this computer off the person's account: each of at most four attempts runs a sync round
// (so nothing this device wrote stays behind), has the engine sign the entry that removes this
// device and posts it to "/devices"; the box's "staleRemoval", "deviceListGap" and
// "deviceListFork" start the next attempt. Once the box took it, the device is deleted on the
// account service and the session signed out (both best effort) and the client forgets it.
#pragma once

#include <functional>
#include <string_view>

#include "core/schema/error.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/session_link.h"

namespace tw::core {
class Engine;
namespace sync {
class DeviceSigner;
}
}  // namespace tw::core

namespace tw::sync_client {

inline constexpr int kLeaveAttempts = 4;
inline constexpr std::string_view kLeaveOfflineMessage =
    "twk logout needs the internet, to remove this computer from your account.";
inline constexpr std::string_view kLeaveOfflineFix = "Nothing was changed. Try again when you are online.";

// One sync round, as each attempt runs it first (the program's is sync_round over the same api).
using LeaveRound = std::function<CloudResult<void>()>;

struct LeaveCalls {
  CloudApi& api;
  SessionLink& session;
  LeaveRound round;
};

// True for a non-empty id of ASCII letters, digits, "-" and "_" only: the only ids put in the
// DELETE path.
bool device_id_fits_path(std::string_view id);

// The leave; Offline ends as kLeaveOfflineMessage / kLeaveOfflineFix, every other cloud error
// through engine_error_from_cloud (an engine refusal keeps its own texts).
Result<void> leave_account(core::Engine& engine, const LeaveCalls& calls, const core::sync::DeviceSigner& signer);

// The logout's leave: every call through the command's client, each attempt's round sync_round.
Result<void> leave_account(core::Engine& engine, CloudClient& client, const core::sync::DeviceSigner& signer);

}  // namespace tw::sync_client
