#include "core/sync-client/box_call.h"

#include "core/sync-client/endpoints.h"

namespace tw::sync_client {

namespace {

bool answers_device_removed(const Answer& answer) {
  return answer.status == 403 && answer_error_code(answer.body) == kCodeDeviceRemoved;
}

}  // namespace

CloudResult<Answer> box_call(CloudApi& api, std::string_view path, const json::Value& body) {
  CallResult<Answer> first = api.call(path, body);
  if (!first) return cloud_fail(cloud_error_from_call(std::move(first.error())));
  if (!answers_device_removed(*first)) return std::move(*first);

  // The box no longer knows this device's registration; registering again tells a lost
  // registration (admitted again: send once more) from a removal by the account.
  CallResult<bool> listed = api.register_device();
  if (!listed) return cloud_fail(cloud_error_from_call(std::move(listed.error())));
  if (!*listed) return cloud_fail(CloudError::removed());

  CallResult<Answer> second = api.call(path, body);
  if (!second) return cloud_fail(cloud_error_from_call(std::move(second.error())));
  return std::move(*second);
}

}  // namespace tw::sync_client
