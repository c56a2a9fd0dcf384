/*
 * Carries CloudApi calls to a FakeCloud in the same process, in two layers of sign-in. The session
 * cookie is used to register the device and to fetch a bearer token; call, upload, fetch and
 * live_address then work with that token, which token() caches and renews. Requests of both kinds
 * end in exchange, the one place that applies the deadline, the delays and the rules for failed
 * answers. Time comes from the optional clock in the options; without one, nothing sleeps and the
 * deadline has no effect.
 */
#include "core/testing/fake_cloud/direct_api.h"

#include <algorithm>
#include <span>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/endpoints.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::testing {

namespace sc = tw::sync_client;
using sc::Answer;
using sc::CallError;
using sc::CallResult;

namespace {

// The transport's time-outs, in milliseconds.
constexpr int64_t kCallTimeoutMs = 45'000;
constexpr int64_t kSnapshotCallTimeoutMs = 300'000;
// Used by upload and fetch for raw bytes, whatever their path; the snapshot time-out above applies
// to call only.
constexpr int64_t kTransferTimeoutMs = 120'000;
// A token this close to its expiry is fetched again.
constexpr int64_t kTokenMarginMs = 60'000;
// For a token answer without "expiresAt". With the margin taken off, such a token is used again
// for 540,000 ms after it was asked for.
constexpr int64_t kDefaultTokenLifeMs = 600'000;
// Every answer is read up to this many bytes.
constexpr size_t kDirectAnswerCap = 64'000'000;

json::Value direct_parsed(std::string_view text) {
  auto tree = json::Tree::parse(text);
  // Text that does not parse becomes a null value and not an error, so the caller still sees the
  // status that came with it.
  if (!tree) return json::Value();
  return tree->to_value(tree->root());
}

int64_t direct_call_timeout(std::string_view path) {
  // The path is tested as call() receives it, before sync_path. One that begins with "/snapshot"
  // gets 300 seconds, others get 45.
  return path.size() >= 9 && path.starts_with("/snapshot") ? kSnapshotCallTimeoutMs : kCallTimeoutMs;
}

HttpRequest direct_post(std::string path, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.body = std::move(body);
  // This must stay the first header: upload() changes the content type through headers.front().
  r.headers.emplace_back("content-type", "application/json");
  return r;
}

}  // namespace

DirectApi::DirectApi(FakeCloud& cloud, DirectApiOptions options) : cloud_(cloud), options_(std::move(options)) {}

// The cached token was fetched with the old session, so it goes too; otherwise calls would carry
// on under the earlier sign-in until it expired.
void DirectApi::set_session(std::optional<std::string> session) {
  options_.session = std::move(session);
  forget_token();
}

void DirectApi::forget_token() {
  token_.reset();
  token_expires_ms_ = 0;
}

// A point in time on the options' clock, not a length; nullopt lifts the limit.
void DirectApi::set_deadline(std::optional<int64_t> deadline_ms) { deadline_ms_ = deadline_ms; }

// Sends one request and sorts the outcome: lateness is judged first, then a cut answer, then the
// status, then the size. Answers below 500 other than 429 come back as they are, so a 401, 403 or
// 409 is for the caller to read.
CallResult<HttpResponse> DirectApi::exchange(HttpRequest request, int64_t timeout_ms) {
  tw::platform::Clock* clock = options_.clock;
  if (deadline_ms_ && clock != nullptr) {
    int64_t left = *deadline_ms_ - clock->now_ms();
    // With no time left the request is not handed to the cloud at all, so it does not show in the
    // fake's log.
    if (left <= 0) return sc::call_fail(CallError::failed(sc::TransferFailure::timed_out()));
    // The shorter limit wins: with the deadline at 10,000, the clock at 7,000 and a time-out of
    // 45,000, the request gets 3,000 ms.
    timeout_ms = std::min(timeout_ms, left);
  }
  request.headers.emplace_back("user-agent", "Tarnwick-twk");
  // The cloud has handled the request before the delay is looked at, so a call that times out
  // below may still have taken effect there.
  HttpResponse r = cloud_.handle(request);
  if (r.delay_ms > 0) {
    // The answer comes late: the wait runs on the clock, and one later than the time-out is lost.
    int64_t waited = std::min(r.delay_ms, timeout_ms);
    if (clock != nullptr) clock->sleep_ms(waited);
    if (r.delay_ms >= timeout_ms) return sc::call_fail(CallError::failed(sc::TransferFailure::timed_out()));
  }
  // The front sends the status and headers of a cut answer, then ends the connection.
  if (r.cut) return sc::call_fail(CallError::failed("the answer was cut off"));
  if (r.status == 429) return sc::call_fail(CallError::rate_limited());
  if (r.status >= 500) return sc::call_fail(CallError::failed("the cloud answered " + std::to_string(r.status)));
  if (r.body.size() > kDirectAnswerCap) return sc::call_fail(CallError::failed("the answer was too big"));
  return r;
}

CallResult<Answer> DirectApi::send(HttpRequest request, int64_t timeout_ms) {
  auto r = exchange(std::move(request), timeout_ms);
  if (!r) return sc::call_fail(r.error());
  return Answer{r->status, direct_parsed(r->body)};
}

// A session request as the transport sends it: the cookie and the origin.
CallResult<Answer> DirectApi::session_post(std::string path, const json::Value& body) {
  // Without a session the call fails here and no request is made.
  if (!options_.session) return sc::call_fail(CallError::unauthorized());
  HttpRequest r = direct_post(std::move(path), json::to_text(body));
  r.headers.emplace_back("cookie", *options_.session);
  r.headers.emplace_back("origin", cloud_.base_address());
  auto answer = send(std::move(r), kCallTimeoutMs);
  // Only 401 becomes an error here. token() and registration() need to see 403 and 409 as answers,
  // since they act on them.
  if (answer && answer->status == 401) return sc::call_fail(CallError::unauthorized());
  return answer;
}

// Gives the cached token while it is fresh enough, else asks for one with the session. A 403 is
// taken to mean that the device is not registered yet: it is registered, and the token is asked
// for once more.
CallResult<std::string> DirectApi::token() {
  int64_t now = options_.clock != nullptr ? options_.clock->now_ms() : 0;
  // A token that expires at 600,000 is used up to 539,999 and fetched again from 540,000 on.
  // Without a clock now is 0, so time never ages a cached token.
  if (token_ && now < token_expires_ms_ - kTokenMarginMs) return *token_;
  json::Value ask(json::Object{{"device", json::Value(options_.device_id)}});
  auto answer = session_post(std::string(sc::kTokenPath), ask);
  if (!answer) return sc::call_fail(answer.error());
  if (answer->status == 403) {
    auto outcome = registration();
    if (!outcome) return sc::call_fail(outcome.error());
    // A removed device and a refused one look the same to the caller here; register_device() is
    // where they are told apart.
    if (*outcome != DirectRegistration::Registered) return sc::call_fail(CallError::unauthorized());
    answer = session_post(std::string(sc::kTokenPath), ask);
    if (!answer) return sc::call_fail(answer.error());
  }
  auto t = sc::text_member(answer->body, "token");
  // This also catches a second 403 after the registration, so there is no further round.
  if (answer->status != 200 || !t) return sc::call_fail(CallError::unauthorized());
  token_ = *t;
  // now was read before the request, so a delayed answer uses up part of the assumed life.
  token_expires_ms_ = sc::int_member(answer->body, "expiresAt").value_or(now + kDefaultTokenLifeMs);
  return *t;
}

HttpRequest DirectApi::bearer_post(std::string_view path, std::string body, const std::string& token) const {
  HttpRequest r = direct_post(sync_path(path), std::move(body));
  r.headers.emplace_back("authorization", "Bearer " + token);
  return r;
}

CallResult<Answer> DirectApi::call(std::string_view path, const json::Value& body) {
  std::string text = json::to_text(body);
  // At most two tries. A 401 on the first drops the cached token, so that the next token() fetches
  // a new one; a 401 on the second is returned as a plain answer. Other failures are not tried
  // again.
  for (int attempt = 0;; ++attempt) {
    auto t = token();
    if (!t) return sc::call_fail(t.error());
    auto answer = send(bearer_post(path, text, *t), direct_call_timeout(path));
    if (!answer || answer->status != 401 || attempt == 1) return answer;
    forget_token();
  }
}

CallResult<sc::LiveAddress> DirectApi::live_address() {
  auto t = token();
  if (!t) return sc::call_fail(t.error());
  std::string base = cloud_.base_address();
  if (auto at = base.find("http"); at != std::string::npos) base.replace(at, 4, "ws");
  return sc::LiveAddress{base + std::string(sc::kSyncApiPrefix) + std::string(sc::kLivePath), *t};
}

// Unlike call(), this sends once: a 401 comes back as the answer and the cached token stays.
CallResult<Answer> DirectApi::upload(std::string_view path, std::string_view query, std::string_view bytes) {
  auto t = token();
  if (!t) return sc::call_fail(t.error());
  HttpRequest r = bearer_post(path, std::string(bytes), *t);
  r.query = std::string(query);
  r.headers.front().second = "application/octet-stream";
  return send(std::move(r), kTransferTimeoutMs);
}

CallResult<sc::Fetched> DirectApi::fetch(std::string_view path, const json::Value& body) {
  auto t = token();
  if (!t) return sc::call_fail(t.error());
  auto r = exchange(bearer_post(path, json::to_text(body), *t), kTransferTimeoutMs);
  if (!r) return sc::call_fail(r.error());
  sc::Fetched fetched;
  // Status 200 fills bytes with the raw body. Other statuses, 401 included, fill answer with the
  // parsed one, so the caller can tell data from a refusal.
  if (r->status == 200)
    fetched.bytes = std::move(r->body);
  else
    fetched.answer = Answer{r->status, direct_parsed(r->body)};
  return fetched;
}

// Registers first without proof, and only on a 403 gets a challenge, signs it and registers again.
// The second answer goes through the same reading as the first, so another 403 ends as Refused.
CallResult<DirectRegistration> DirectApi::registration() {
  sc::DeviceRegistration reg{options_.device_id, options_.device_name, std::nullopt};
  auto answer = session_post(std::string(sc::kDeviceRegisterPath), sc::device_registration_to_value(reg));
  if (!answer) return sc::call_fail(answer.error());
  if (answer->status == 403) {
    auto asked = session_post(std::string(sc::kDeviceChallengePath), json::Value(json::Object{}));
    if (!asked) return sc::call_fail(asked.error());
    auto challenge = sc::text_member(asked->body, "challenge");
    if (!challenge) return sc::call_fail(CallError::failed("no challenge"));
    // Checked only after the challenge was fetched, so a client without a signer still leaves both
    // requests in the cloud's log.
    if (options_.signer == nullptr) return DirectRegistration::Refused;
    // For the challenge "abc" and the device "d1" the signed text is the claim tag followed by
    // "abc|d1". The device id inside it ties the signature to this device.
    std::string claim = std::string(core::kClaimTag) + *challenge + "|" + options_.device_id;
    auto sig = options_.signer->sign(platform::as_bytes(claim));
    if (!sig) return DirectRegistration::Refused;
    reg.proof = sc::DeviceProof{*challenge, core::base64_encode(*sig)};
    answer = session_post(std::string(sc::kDeviceRegisterPath), sc::device_registration_to_value(reg));
    if (!answer) return sc::call_fail(answer.error());
  }
  // Success also needs the cloud to name this very device id; a 200 with another id, or with none,
  // is Refused.
  if (answer->status == 200 || answer->status == 201)
    return sc::text_member(answer->body, "id") == options_.device_id ? DirectRegistration::Registered
                                                                     : DirectRegistration::Refused;
  if (answer->status == 409) {
    auto error = sc::text_member(answer->body, "error");
    // The cloud's own "deviceRemoved" holds "Removed" with a capital: it counts as well as any
    // text holding "removed".
    if (error && (*error == sc::kCodeDeviceRemoved || error->find(sc::kCodeRemoved) != std::string::npos))
      return DirectRegistration::Removed;
  }
  return DirectRegistration::Refused;
}

// True means registered and false means that the cloud has removed the device; a refusal is the
// error Unauthorized. The token is dropped first, so the next call signs in afresh whatever the
// outcome.
CallResult<bool> DirectApi::register_device() {
  forget_token();
  auto outcome = registration();
  if (!outcome) return sc::call_fail(outcome.error());
  if (*outcome == DirectRegistration::Refused) return sc::call_fail(CallError::unauthorized());
  return *outcome == DirectRegistration::Registered;
}

}  // namespace tw::testing
