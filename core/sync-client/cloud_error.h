// The error of every cloud operation, with the fixed texts each kind shows the person, and how it
// becomes the engine's error when a command ends with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/sync-client/cloud_api.h"

namespace tw::sync_client {

struct CloudError {
  // Untrusted: the cloud answered with a certificate this computer does not trust; it is told
  // apart from Offline because no waiting mends it. Damaged: the program's own HTTPS module
  // could not be loaded, so nothing was sent; reinstalling mends it, not the network.
  enum class Kind : uint8_t {
    Offline,
    SignedOut,
    TooManyCalls,
    NotOnDeviceList,
    Removed,
    Refused,
    EngineFailed,
    Untrusted,
    Damaged
  };
  Kind kind = Kind::Offline;
  // Offline: the transport's detail (kept for diagnosis, never shown); Refused: the box's code;
  // Damaged: why the module could not be loaded.
  std::string text;
  std::optional<EngineError> engine;  // EngineFailed only
  // Offline only: the request ran out of its time (a round's budget may be what ran out).
  bool timed_out = false;

  static CloudError offline(std::string detail) { return {Kind::Offline, std::move(detail), {}, false}; }
  static CloudError timed_out_offline() { return {Kind::Offline, "timeout", {}, true}; }
  static CloudError signed_out() { return {Kind::SignedOut, {}, {}, false}; }
  static CloudError too_many_calls() { return {Kind::TooManyCalls, {}, {}, false}; }
  static CloudError not_on_device_list() { return {Kind::NotOnDeviceList, {}, {}, false}; }
  static CloudError removed() { return {Kind::Removed, {}, {}, false}; }
  static CloudError refused(std::string code) { return {Kind::Refused, std::move(code), {}, false}; }
  static CloudError engine_failed(EngineError e) { return {Kind::EngineFailed, {}, std::move(e), false}; }
  static CloudError untrusted() { return {Kind::Untrusted, {}, {}, false}; }
  static CloudError damaged(std::string why) { return {Kind::Damaged, std::move(why), {}, false}; }
  bool operator==(const CloudError&) const = default;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

inline std::unexpected<CloudError> cloud_fail(CloudError e) { return std::unexpected(std::move(e)); }

// Failed -> by its cause: Untrusted, Damaged (with why the module could not be loaded), or
// Offline with the same text (timed out when the cause says so); the text alone never makes a
// failure Untrusted or Damaged. Unauthorized -> SignedOut, RateLimited -> TooManyCalls.
CloudError cloud_error_from_call(CallError error);

// The box's refusal code as a CloudError: "notListed" -> NotOnDeviceList, "rateLimited" ->
// TooManyCalls, any other code -> Refused with it.
CloudError cloud_error_from_code(std::string code);

// (message, fix) as the person reads them.
std::pair<std::string, std::string> cloud_error_text(const CloudError& error);

// EngineFailed gives its EngineError unchanged; every other kind an EngineError of code refused
// with the kind's message and fix (the Offline detail is dropped).
EngineError engine_error_from_cloud(CloudError error);

// The answer's "error" member when it is a JSON text (an empty text stays empty), else "unknown".
std::string answer_error_code(const json::Value& body);

// The command's error values of the sign-in, join and leave steps: code refused, no command
// index, no approval question, no permission link.
EngineError refused_error(std::string message, std::string fix);
EngineError https_required_error();      // "The cloud's address is not https." / "Unset TW_SYNC_URL."
EngineError pairing_lost_offer_error();  // "The pairing lost its offer." / "Run `twk login` again."
// "twk could not read {path}: {system's text}." / "Check the path."
EngineError path_read_error(std::string_view path, std::string_view system_text);

}  // namespace tw::sync_client
