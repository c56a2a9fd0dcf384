// Putting this device on the person's account with their session, proving it holds its own
// sync key when the cloud asks.
#include "core/sync-client/cloud_client.h"

#include "core/sync-client/api_records.h"

namespace tw::sync_client {
namespace {

// The cloud's own code word for a device the account removed; every other "error" text counts
// as removal only when it holds "removed" in lower case.
constexpr std::string_view kRemovedCode = "deviceRemoved";

const std::string* registration_text_member(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

RegistrationOutcome classify_registration_answer(std::string_view device_id, const Answer& answer) {
  if (answer.status == 200 || answer.status == 201) {
    const std::string* id = registration_text_member(answer.body, "id");
    return id != nullptr && *id == device_id ? RegistrationOutcome::Registered : RegistrationOutcome::Refused;
  }
  if (answer.status == 409) {
    const std::string* error = registration_text_member(answer.body, "error");
    bool removed = error != nullptr && (*error == kRemovedCode || error->find("removed") != std::string::npos);
    return removed ? RegistrationOutcome::Removed : RegistrationOutcome::Refused;
  }
  return RegistrationOutcome::Refused;
}

std::optional<CloudError> registration_refusal(RegistrationOutcome outcome) {
  switch (outcome) {
    case RegistrationOutcome::Registered:
      return std::nullopt;
    case RegistrationOutcome::Removed:
      return CloudError::engine_failed(refused_error("Your account removed this computer.",
                                                     "Run `twk logout`, then `twk login` to add it as a new device."));
    case RegistrationOutcome::Refused:
      break;
  }
  return CloudError::engine_failed(refused_error("The cloud did not take this computer as a device.",
                                                 "Sign one device out in Settings → Devices, then run `twk login` again."));
}

CallResult<RegistrationOutcome> register_device(CloudClient& client) {
  DeviceRegistration registration{client.device_id(), client.device_name(), std::nullopt};
  auto answer = session_call(client, SessionRequest{HttpMethod::Post, std::string(kDeviceRegisterPath),
                                                    device_registration_to_value(registration)});
  if (!answer) return call_fail(std::move(answer.error()));
  if (answer->status == 403) {
    // Only the challenge's text matters: a cloud that words its status otherwise still asks.
    auto challenged = session_call(
        client, SessionRequest{HttpMethod::Post, std::string(kDeviceChallengePath), json::Value(json::Object{})});
    if (!challenged) return call_fail(std::move(challenged.error()));
    const std::string* challenge = registration_text_member(challenged->body, "challenge");
    if (challenge == nullptr) return call_fail(CallError::failed("no challenge"));
    auto signature = client.sign_text(claim_text(*challenge, client.device_id()));
    if (!signature) return RegistrationOutcome::Refused;
    registration.proof = DeviceProof{*challenge, std::move(*signature)};
    answer = session_call(client, SessionRequest{HttpMethod::Post, std::string(kDeviceRegisterPath),
                                                 device_registration_to_value(registration)});
    if (!answer) return call_fail(std::move(answer.error()));
  }
  return classify_registration_answer(client.device_id(), *answer);
}

}  // namespace tw::sync_client
