/*
 * Turns a failed cloud operation into a CloudError and then into the words the person reads. A
 * transport failure enters through cloud_error_from_call, a code from the cloud's answer through
 * cloud_error_from_code. cloud_error_text picks the message and fix by kind, and
 * engine_error_from_cloud wraps that pair when a command ends with the error. refused_error and
 * the helpers built on it skip CloudError and make the engine's error directly.
 */
#include "core/sync-client/cloud_error.h"

#include <fmt/format.h>

namespace tw::sync_client {

CloudError cloud_error_from_call(CallError error) {
  switch (error.kind) {
    case CallError::Kind::Failed:
      switch (error.cause) {
        case TransferFailure::Cause::Untrusted: return CloudError::untrusted();
        // The detail comes from module_fault, not text: with text "no module" and fault "it has no
        // entry point", the person reads the second.
        case TransferFailure::Cause::ModuleMissing: return CloudError::damaged(std::move(error.module_fault));
        case TransferFailure::Cause::TimedOut: {
          CloudError out = CloudError::offline(std::move(error.text));
          // The flag takes part in CloudError's equality, so this differs from a plain offline
          // error with the same text, though both show the same words.
          out.timed_out = true;
          return out;
        }
        // Leaves only the inner switch and lands on the offline return just below it.
        case TransferFailure::Cause::Network: break;
      }
      return CloudError::offline(std::move(error.text));
    case CallError::Kind::Unauthorized: return CloudError::signed_out();
    case CallError::Kind::RateLimited: return CloudError::too_many_calls();
  }
  return CloudError::offline(std::move(error.text));
}

CloudError cloud_error_from_code(std::string code) {
  if (code == "notListed") return CloudError::not_on_device_list();
  if (code == "rateLimited") return CloudError::too_many_calls();
  // The code is moved only after both comparisons have read it. An empty code also ends here, as
  // Refused with an empty text.
  return CloudError::refused(std::move(code));
}

std::pair<std::string, std::string> cloud_error_text(const CloudError& error) {
  switch (error.kind) {
    case CloudError::Kind::Offline:
      return {"No connection to Tarnwick Cloud.",
              "twk works on the copy on this computer and syncs when the internet is back."};
    case CloudError::Kind::SignedOut:
      return {"This computer is signed out of Tarnwick Cloud.", "Run `twk login` again."};
    case CloudError::Kind::TooManyCalls:
      return {"Too many calls to the cloud in a minute.", "Wait a minute, then try again."};
    case CloudError::Kind::NotOnDeviceList:
      return {"This computer is not on your account's device list.", "Run `twk login` and approve it in your app."};
    case CloudError::Kind::Removed:
      return {"Another device removed this computer from your account.",
              "Run `twk logout`, then `twk login` to add it again."};
    case CloudError::Kind::Refused:
      return {fmt::format("The cloud refused a step ({}).", error.text), "Try again; if it repeats, run `twk status`."};
    case CloudError::Kind::Untrusted:
      return {"Tarnwick Cloud's certificate is not trusted on this computer.",
              "If your network or a test cloud signs it with a CA of its own, name that CA's file in SSL_CERT_FILE."};
    case CloudError::Kind::Damaged:
      return {fmt::format("twk could not load its HTTPS module ({}).", error.text), "twk is damaged: reinstall it."};
    case CloudError::Kind::EngineFailed:
      // engine is optional, so it is tested before use; without it both texts are empty.
      if (error.engine) return {error.engine->message, error.engine->fix};
      return {"", ""};
  }
  return {"", ""};
}

EngineError engine_error_from_cloud(CloudError error) {
  // Both conditions matter: the kind alone does not prove that engine holds a value to move out.
  if (error.kind == CloudError::Kind::EngineFailed && error.engine) return std::move(*error.engine);
  auto [message, fix] = cloud_error_text(error);
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

std::string answer_error_code(const json::Value& body) {
  const json::Value* error = body.find("error");
  // An "error" of 7 is not a string and gives "unknown", which cloud_error_from_code would turn
  // into Refused.
  if (error != nullptr && error->is_string()) return error->as_string();
  return "unknown";
}

EngineError refused_error(std::string message, std::string fix) {
  return EngineError::make(ErrorCode::Refused, std::move(message), std::move(fix));
}

EngineError https_required_error() {
  return refused_error("The cloud's address is not https.", "Unset TW_SYNC_URL.");
}

EngineError pairing_lost_offer_error() {
  return refused_error("The pairing lost its offer.", "Run `twk login` again.");
}

EngineError path_read_error(std::string_view path, std::string_view system_text) {
  return refused_error(fmt::format("twk could not read {}: {}.", path, system_text), "Check the path.");
}

}  // namespace tw::sync_client
