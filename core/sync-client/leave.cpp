#include "core/sync-client/leave.h"

#include <algorithm>
#include <array>

#include "core/sync-client/box_call.h"
#include "core/sync-client/endpoints.h"
#include "core/sync-client/round.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/status.h"

namespace tw::sync_client {
namespace {

// The box's answers that mean the list moved on under this entry: sync again, build it again.
constexpr std::array<std::string_view, 3> kLeaveRetryCodes = {kCodeStaleRemoval, kCodeDeviceListGap, kCodeDeviceListFork};

EngineError leave_error(CloudError error) {
  if (error.kind == CloudError::Kind::Offline)
    return refused_error(std::string(kLeaveOfflineMessage), std::string(kLeaveOfflineFix));
  return engine_error_from_cloud(std::move(error));
}

// The device list takes the removal entry: ok, or the CloudError that ends the leave, or none
// for an answer that asks for another attempt.
CloudResult<bool> post_removal(core::Engine& engine, CloudApi& api, const core::Actor& caller,
                               const core::sync::DeviceSigner& signer) {
  Result<core::sync::DeviceEntry> entry = engine.prepare_leave(caller, signer);
  if (!entry) return cloud_fail(CloudError::engine_failed(std::move(entry.error())));
  Result<core::sync::SyncStatus> status = engine.read_sync_status();
  if (!status) return cloud_fail(CloudError::engine_failed(std::move(status.error())));
  json::Value body(json::Object{
      {"base", json::Value(status->base.value_or(""))},
      {"entries", json::Value(json::Array{core::sync::device_entry_to_value(*entry)})},
  });
  CloudResult<Answer> answer = box_call(api, kDevicesPath, body);
  if (!answer) return cloud_fail(std::move(answer.error()));
  if (answer->status == 200) return true;
  std::string code = answer_error_code(answer->body);
  if (std::ranges::find(kLeaveRetryCodes, code) != kLeaveRetryCodes.end()) return false;
  return cloud_fail(CloudError::refused(std::move(code)));
}

}  // namespace

bool device_id_fits_path(std::string_view id) {
  if (id.empty()) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<void> leave_account(core::Engine& engine, const LeaveCalls& calls, const core::sync::DeviceSigner& signer) {
  const std::string device = calls.session.device_id();
  const core::Actor caller = core::Actor::user(device);
  bool taken = false;
  for (int attempt = 1; attempt <= kLeaveAttempts && !taken; ++attempt) {
    if (calls.round) {
      CloudResult<void> round = calls.round();
      if (!round) return fail(leave_error(std::move(round.error())));
    }
    CloudResult<bool> posted = post_removal(engine, calls.api, caller, signer);
    if (!posted) return fail(leave_error(std::move(posted.error())));
    taken = *posted;
  }
  // Whichever of the retry codes came last, the person reads one name for "the list kept moving".
  if (!taken) return fail(leave_error(CloudError::refused(std::string(kCodeStaleRemoval))));

  // The device is off the list now; the account record and the session are tidied as far as
  // the service lets us, and their failures change nothing.
  if (device_id_fits_path(device))
    (void)calls.session.session_call(SessionRequest{HttpMethod::Delete, std::string(kDeviceDeletePrefix) + device, std::nullopt});
  (void)calls.session.session_call(SessionRequest{HttpMethod::Post, std::string(kSignOutPath), json::Value(json::Object{})});
  calls.session.set_session(std::nullopt);
  return {};
}

Result<void> leave_account(core::Engine& engine, CloudClient& client, const core::sync::DeviceSigner& signer) {
  ClientSessionLink link(client);
  LeaveCalls calls{client, link, [&]() -> CloudResult<void> {
                     CloudResult<RoundSummary> round = sync_round(client, signer, engine);
                     if (!round) return cloud_fail(std::move(round.error()));
                     return {};
                   }};
  return leave_account(engine, calls, signer);
}

}  // namespace tw::sync_client
