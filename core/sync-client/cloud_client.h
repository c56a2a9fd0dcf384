// The transport: the one implementation of CloudApi, over the HTTPS module (cpp-httplib's
// client, loaded on the first request) on the calling thread. It holds what every call needs (the base address,
// this device's id and name, the device signer, the person's session cookie, the cached bearer
// token) and reads every answer with a cap.
//
// Trust: the system store, plus the file named by SSL_CERT_FILE as CA file when that is
// set (how the tests make it trust their own CA). No token, cookie or device code is ever
// printed or logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/endpoints.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core::sync {
class DeviceSigner;
}

namespace tw::sync_client {

// The product's own cloud, used whenever TW_SYNC_URL is not taken.
inline constexpr std::string_view kBuiltInCloudAddress = "https://cloud.tarnwick.com";
inline constexpr std::string_view kUserAgent = "Tarnwick-twk";
// Every answer body is read up to this many bytes.
inline constexpr uint64_t kAnswerCap = 64'000'000;
// The client's own limits: connecting, and a whole request unless the call sets its own.
inline constexpr int64_t kConnectTimeoutMs = 10'000;
inline constexpr int64_t kRequestTimeoutMs = 45'000;
// Snapshot calls, and raw uploads and fetches.
inline constexpr int64_t kSnapshotCallTimeoutMs = 300'000;
inline constexpr int64_t kTransferTimeoutMs = 120'000;
// Set apart from every other text this device signs, so a claim signature passes for nothing else.
inline constexpr std::string_view kClaimPrefix = core::kClaimTag;

// The time-out of CloudApi::call on `path`: kSnapshotCallTimeoutMs when the path begins with
// "/snapshot", else kRequestTimeoutMs.
int64_t sync_call_timeout_ms(std::string_view path);

// The live channel's address: the base with its first "http" made "ws", then
// "/api/sync/v1/live" (so https gives wss).
std::string live_address_of(std::string_view base);

// What the device signs to prove it holds its key: kClaimPrefix, the challenge, "|", the id.
std::string claim_text(std::string_view challenge, std::string_view device_id);

// The base address for this run from TW_SYNC_URL: trimmed, trailing "/" removed, kept when it
// begins with "https://" with something after it, or is "http://127.0.0.1" / "http://localhost"
// followed by nothing, ":" or "/"; else kBuiltInCloudAddress.
std::string sync_base_url();
// The same rule over a given value (none: unset or not valid text).
std::string sync_base_url_from(std::optional<std::string_view> value);

// The text trimmed and without trailing "/" when it is a bare https origin (a port allowed; no
// path, query, fragment, user part, backslash or space), else none.
std::optional<std::string> https_origin(std::string_view text);

// "twk on " + this computer's name (COMPUTERNAME, else HOSTNAME, trimmed), or "twk on this
// computer" when there is none.
std::string device_name();

struct CloudClientOptions {
  std::string user_agent = std::string(kUserAgent);
  std::string base;  // from sync_base_url(); also sent as "origin"
  std::string device_id;
  std::string device_name;
  std::optional<std::string> session;
  // Signs claims; lives as long as the client.
  const core::sync::DeviceSigner* signer = nullptr;
  // Token expiry and round budgets are read on it; the computer's clock when null.
  platform::Clock* clock = nullptr;
  // A CA file (PEM) trusted besides the system store; when empty, SSL_CERT_FILE when that is set.
  std::string ca_file;
};

// HttpMethod is the endpoint table's (endpoints.h): one definition for every request.

// A call with the person's session rather than a bearer token.
struct SessionRequest {
  HttpMethod method = HttpMethod::Post;
  std::string path;  // under the base address, begins with "/"
  std::optional<json::Value> body;
};

// An answer with its raw headers (names in lower case, in the order received).
struct HeaderedAnswer {
  Answer answer;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A request ready to send: the whole address and every header but the user agent, which the
// client adds. A JSON body is compact text with "content-type" "application/json".
struct PreparedRequest {
  HttpMethod method = HttpMethod::Post;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sensitive values never logged
  std::optional<std::string> body;
  int64_t timeout_ms = kRequestTimeoutMs;
};

struct CloudClientParts;

class CloudClient final : public CloudApi {
 public:
  explicit CloudClient(CloudClientOptions options);
  ~CloudClient() override;
  CloudClient(CloudClient&&) noexcept;
  CloudClient& operator=(CloudClient&&) noexcept;
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  CallResult<Answer> call(std::string_view path, const json::Value& body) override;
  CallResult<LiveAddress> live_address() override;
  CallResult<Answer> upload(std::string_view path, std::string_view query, std::string_view bytes) override;
  CallResult<Fetched> fetch(std::string_view path, const json::Value& body) override;
  CallResult<bool> register_device() override;

  // Replaces the stored session and empties the token cache.
  void set_session(std::optional<std::string> session);
  void forget_token();
  std::optional<std::string> current_session() const;

  const std::string& base() const;
  const std::string& device_id() const;
  const std::string& device_name() const;
  platform::Clock& clock() const;
  // The signer's signature of the text's bytes in base64 (standard alphabet, "=" padding), or
  // none when there is no signer or signing fails.
  std::optional<std::string> sign_text(std::string_view text) const;

  // A round's budget: until cleared, each request's time-out is the smaller of its own and what
  // is left until `deadline_ms` (clock time); a request begun at or past it fails as "timeout"
  // without being sent.
  void set_deadline(std::optional<int64_t> deadline_ms);

  // POST to base + path with the "origin" header and no cookie (the sign-in's start and poll);
  // the answer keeps its headers. Read like every other answer.
  CallResult<HeaderedAnswer> origin_post(std::string_view path, const json::Value& body, uint64_t cap = kAnswerCap);

  // The time-out the last request was sent with, after the round's budget cut it (none before
  // the first): how tests see which limit a call chose without waiting it out.
  std::optional<int64_t> last_timeout_ms() const;
  // Whether the last request's time-out was the rest of the round's budget (or it was not sent
  // because the budget was spent), so that its "timeout" means the round ran out of time.
  bool last_bound_by_budget() const;
  // How many requests got an answer (a status) from the cloud so far.
  uint64_t answers_received() const;

  struct Impl;

 private:
  friend struct CloudClientParts;
  std::unique_ptr<Impl> impl_;
};

CloudClient make_cloud_client(CloudClientOptions options);

// Sends the request on the client's connection and reads the answer: a failure to send is
// Failed with the transport's cause and text (TimedOut "timeout", Network "no connection",
// Untrusted, or ModuleMissing); 429 is RateLimited and 500 or above Failed "the cloud
// answered {status}", their bodies unread; else the body read up to kAnswerCap ("the answer was
// too big", "the answer was cut off") and parsed as JSON (null when empty or not JSON). Every
// other status, 4xx included, is an answer.
CallResult<Answer> send_and_read(CloudClient& client, const PreparedRequest& request);

// The session call: no stored session gives Unauthorized and sends nothing; 401 gives
// Unauthorized; every other answer is handed on.
CallResult<Answer> session_call(CloudClient& client, const SessionRequest& request);

// The bearer token: a cached one more than 60,000 ms before its expiry, else "/api/token" (403
// registers once and asks again).
CallResult<std::string> fetch_cloud_token(CloudClient& client);

enum class RegistrationOutcome : uint8_t { Registered, Removed, Refused };
// Puts this device on the account with the session, proving its key when the cloud asks.
CallResult<RegistrationOutcome> register_device(CloudClient& client);
// The last registration answer judged: 200 or 201 whose "id" is this device's id is
// registered; 409 whose "error" is "deviceRemoved" or holds "removed" is removed; else refused.
RegistrationOutcome classify_registration_answer(std::string_view device_id, const Answer& answer);
// How joining an account reports an outcome other than registered: an EngineFailed CloudError
// of code refused ("Your account removed this computer." / "The cloud did not take this
// computer as a device."); none for registered.
std::optional<CloudError> registration_refusal(RegistrationOutcome outcome);

// From every "set-cookie" header, the part before the first ";", trimmed, when its name holds
// "session_token"; joined by "; "; none when there is none.
std::optional<std::string> session_cookie(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace tw::sync_client
