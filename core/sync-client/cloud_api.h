// The one seam between the cloud client's operations and the network. The command side builds a
// CloudClient (cloud_client.h) per command that signs in, signs out or syncs and lends it to the
// operations as a CloudApi; the operations never build an HTTP request themselves. Tests lend
// doubles of it.
//
// Every call blocks on the calling thread: there is no runtime object and no thread of ours
// behind it. Waits between polls go through platform::Clock, so tests run them on injected time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/platform/clock.h"
#include "core/sync-client/transfer_failure.h"

namespace tw::sync_client {

// What went wrong below the cloud client: no usable answer (Failed, with a short English text
// such as "timeout", "no connection", "the cloud answered 503", "the answer was too big", "the
// answer was cut off", "no challenge", and the transport's cause, which is what tells an
// untrusted certificate, a time-out or a damaged install apart), no session or token to be had
// (Unauthorized), or the cloud's 429 (RateLimited).
struct CallError {
  enum class Kind : uint8_t { Failed, Unauthorized, RateLimited };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only
  // Failed only; a failure of the cloud client's own making (a status, a body) is Network.
  TransferFailure::Cause cause = TransferFailure::Cause::Network;
  std::string module_fault;  // Failed with ModuleMissing only: why the module could not be loaded

  static CallError failed(std::string text) {
    return {Kind::Failed, std::move(text), TransferFailure::Cause::Network, {}};
  }
  static CallError failed(TransferFailure failure) {
    return {Kind::Failed, std::move(failure.text), failure.cause, std::move(failure.module_fault)};
  }
  static CallError unauthorized() { return {Kind::Unauthorized, {}, TransferFailure::Cause::Network, {}}; }
  static CallError rate_limited() { return {Kind::RateLimited, {}, TransferFailure::Cause::Network, {}}; }
  bool operator==(const CallError&) const = default;
};

template <class T>
using CallResult = std::expected<T, CallError>;

inline std::unexpected<CallError> call_fail(CallError e) { return std::unexpected(std::move(e)); }

// An answer as the transport hands it on: the HTTP status and the body read as one JSON value
// (JSON null when the body is empty or not JSON).
struct Answer {
  uint16_t status = 0;
  json::Value body;
};

// What a raw fetch gives: the body bytes of a 200, or the answer of any other status.
struct Fetched {
  std::optional<std::string> bytes;  // set for status 200
  Answer answer;                     // set otherwise
};

struct LiveAddress {
  std::string address;  // "ws…" or "wss…" + "/api/sync/v1/live"
  std::string token;
};

// The five operations, in the order the cloud client relies on them. Each POSTs under
// base + "/api/sync/v1" with the bearer token, except register_device, which uses the session.
class CloudApi {
 public:
  virtual ~CloudApi() = default;
  // JSON body; 45 s, or 300 s for paths that begin with "/snapshot"; one fresh-token retry on 401.
  virtual CallResult<Answer> call(std::string_view path, const json::Value& body) = 0;
  // Nothing is sent beyond getting the token.
  virtual CallResult<LiveAddress> live_address() = 0;
  // Octet-stream body after "?" + query (already encoded by the caller); 120 s; no retry.
  virtual CallResult<Answer> upload(std::string_view path, std::string_view query, std::string_view bytes) = 0;
  // JSON body; 120 s; no retry; the raw bytes of a 200.
  virtual CallResult<Fetched> fetch(std::string_view path, const json::Value& body) = 0;
  // Forgets the cached token and registers this device again: true when it is on the account,
  // false when the account removed it.
  virtual CallResult<bool> register_device() = 0;
};

}  // namespace tw::sync_client
