/*
 * Carries the sync calls over HTTP and keeps what they share: the session cookie, the bearer token
 * and the time budget. A sync call takes its token from fetch_cloud_token, which uses the cached
 * one or asks for another with the session, registering the device if the cloud answers 403. Every
 * request here then passes send_raw, which cuts its time limit to the budget and turns 429, 5xx
 * and broken bodies into a CallError. Other statuses travel on as answers. Session, token and
 * budget each have their own mutex, and none of them is held while a request is under way.
 */
#include "core/sync-client/cloud_client.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/platform/user_folders.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/transfer.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::sync_client {
namespace {

// A token is renewed this long before the cloud would stop taking it.
constexpr int64_t kTokenMarginMs = 60'000;
// How long a token without a usable expiry is taken to last.
constexpr int64_t kTokenDefaultLifeMs = 600'000;

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Blanks go before slashes: in "host/ " the blank would otherwise shield the slash.
std::string_view trim_address(std::string_view text) { return strip_trailing_slashes(schema::trim_unicode_space(text)); }

// A plain-http address on this computer: the prefix followed by nothing, a port or a path, so
// "http://127.0.0.10" or "http://localhost.example" never pass for it.
bool is_loopback_http(std::string_view text) {
  for (std::string_view prefix : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

std::string json_text(const json::Value& body) { return json::to_text(body); }

}  // namespace

std::string sync_base_url_from(std::optional<std::string_view> value) {
  if (!value) return std::string(kBuiltInCloudAddress);
  std::string_view text = trim_address(*value);
  if ((text.starts_with("https://") && text.size() > 8) || is_loopback_http(text)) return std::string(text);
  return std::string(kBuiltInCloudAddress);
}

std::string sync_base_url() {
  auto value = platform::env_var("TW_SYNC_URL");
  if (!value || !platform::is_valid_utf8(*value)) return sync_base_url_from(std::nullopt);
  return sync_base_url_from(*value);
}

// Accepts a bare https origin and nothing looser: a port may stay, but a path, query, fragment,
// user part, backslash or blank gives none. Plain http is refused even for this computer, and
// there is no fall-back address.
std::optional<std::string> https_origin(std::string_view text) {
  std::string_view trimmed = trim_address(text);
  if (!trimmed.starts_with("https://")) return std::nullopt;
  std::string_view host = trimmed.substr(8);
  if (host.empty() || host.find_first_of("/?#@\\ ") != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

std::string device_name() {
  if (auto name = platform::computer_name()) {
    std::string_view trimmed = schema::trim_unicode_space(*name);
    if (!trimmed.empty()) return "twk on " + std::string(trimmed);
  }
  return "twk on this computer";
}

int64_t sync_call_timeout_ms(std::string_view path) {
  return path.starts_with("/snapshot") ? kSnapshotCallTimeoutMs : kRequestTimeoutMs;
}

std::string live_address_of(std::string_view base) {
  std::string address(base);
  if (size_t at = address.find("http"); at != std::string::npos) address.replace(at, 4, "ws");
  address += kSyncApiPrefix;
  address += kLivePath;
  return address;
}

std::string claim_text(std::string_view challenge, std::string_view device_id) {
  std::string text(kClaimPrefix);
  text += challenge;
  text += '|';
  text += device_id;
  return text;
}

// Builds the value for a later "cookie" header out of the answer's headers, or none when no
// session cookie is among them. The attributes after the first ";" are cut off, so
// "a.session_token=x; Path=/" is kept as "a.session_token=x"; several cookies are joined with ";
// ". Header names must arrive in lower case to match.
std::optional<std::string> session_cookie(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string joined;
  bool any = false;
  for (const auto& [name, value] : headers) {
    if (name != "set-cookie") continue;
    std::string_view pair = value;
    pair = pair.substr(0, pair.find(';'));
    pair = schema::trim_unicode_space(pair);
    std::string_view cookie_name = pair.substr(0, pair.find('='));
    // Searches the name alone, so a cookie whose value happens to hold this text does not count; a
    // prefix or suffix around it in the name is fine.
    if (cookie_name.find("session_token") == std::string_view::npos) continue;
    if (any) joined += "; ";
    joined += pair;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// ---- the client ----

struct CloudClient::Impl {
  explicit Impl(CloudClientOptions o) : options(std::move(o)), transfer(make_transfer_options(options)) {
    // From here on the clock is not null, which budgeted_timeout and clock() rely on when they
    // dereference it.
    if (options.clock == nullptr) options.clock = &platform::system_clock();
  }

  static TransferOptions make_transfer_options(const CloudClientOptions& o) {
    TransferOptions t;
    t.user_agent = o.user_agent;
    // The transport adds SSL_CERT_FILE when no file is given, as for every HTTPS client.
    t.ca_file = o.ca_file;
    return t;
  }

  // Must stay declared before transfer: members are built in this order, and transfer is made from
  // options.
  CloudClientOptions options;
  Transfer transfer;

  mutable std::mutex session_mutex;
  std::optional<std::string> session;

  mutable std::mutex token_mutex;
  struct CachedToken {
    std::string token;
    // Milliseconds on the scale of the client's clock, as it is compared with now_ms().
    int64_t expiry_ms = 0;
  };
  std::optional<CachedToken> token;

  // Guards the budget and the records of past requests below, which belong together.
  mutable std::mutex deadline_mutex;
  // A point in time on the client's clock, not a duration; none means no budget.
  std::optional<int64_t> deadline_ms;
  std::optional<int64_t> last_timeout;
  bool last_bound_by_budget = false;
  uint64_t answers = 0;
};

struct CloudClientParts {
  static CloudClient::Impl& of(CloudClient& client) { return *client.impl_; }
  static const CloudClient::Impl& of(const CloudClient& client) { return *client.impl_; }
};

namespace {

// The request's own limit cut to what is left of the round's budget; none when the budget is
// spent, so the request is not sent at all.
std::optional<int64_t> budgeted_timeout(CloudClient::Impl& impl, int64_t own_ms) {
  std::lock_guard lock(impl.deadline_mutex);
  int64_t timeout = own_ms;
  // Cleared first, so the flag speaks of this request and not of the one before.
  impl.last_bound_by_budget = false;
  if (impl.deadline_ms) {
    int64_t now = impl.options.clock->now_ms();
    // Reaching the deadline exactly counts as spent, so the budget never yields a limit of zero.
    // last_timeout keeps its earlier value on this path.
    if (now >= *impl.deadline_ms) {
      impl.last_bound_by_budget = true;
      return std::nullopt;
    }
    // With a deadline of 10,000, a clock at 9,000 and an own limit of 45,000, the request gets
    // 1,000 and the flag is set. A tie also counts as bound by the budget.
    impl.last_bound_by_budget = *impl.deadline_ms - now <= own_ms;
    timeout = std::min(timeout, *impl.deadline_ms - now);
  }
  impl.last_timeout = timeout;
  return timeout;
}

CallResult<RawAnswer> send_raw(CloudClient& client, const PreparedRequest& request, uint64_t cap = kAnswerCap) {
  CloudClient::Impl& impl = CloudClientParts::of(client);
  auto timeout = budgeted_timeout(impl, request.timeout_ms);
  if (!timeout) return call_fail(CallError::failed(TransferFailure::timed_out()));
  auto raw = impl.transfer.perform(request, *timeout, cap);
  if (!raw) return call_fail(CallError::failed(std::move(raw.error())));
  {
    std::lock_guard lock(impl.deadline_mutex);
    // Counted before the status is judged, so a 429, a 5xx or a broken body counts as an answer
    // too. A spent budget or a failed transfer does not get here.
    ++impl.answers;
  }
  // The status is judged before the body: a 503 whose body was cut off is reported as the 503, not
  // as a body failure.
  if (raw->status == 429) return call_fail(CallError::rate_limited());
  if (raw->status >= 500) return call_fail(CallError::failed("the cloud answered " + std::to_string(raw->status)));
  if (raw->body_failure) return call_fail(CallError::failed(std::move(*raw->body_failure)));
  return std::move(*raw);
}

// A body that is not JSON becomes null instead of an error, so the caller still gets the status.
json::Value parse_body(std::string_view bytes) {
  if (bytes.empty()) return json::Value();
  auto tree = json::Tree::parse(bytes);
  return tree ? tree->to_value(tree->root()) : json::Value();
}

std::string sync_address(const CloudClient& client, std::string_view path) {
  std::string url = client.base();
  url += kSyncApiPrefix;
  url += path;
  return url;
}

PreparedRequest json_post(std::string url, const json::Value& body, int64_t timeout_ms) {
  PreparedRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(url);
  request.headers.emplace_back("content-type", "application/json");
  request.body = json_text(body);
  request.timeout_ms = timeout_ms;
  return request;
}

void add_bearer(PreparedRequest& request, std::string_view token) {
  request.headers.emplace_back("authorization", "Bearer " + std::string(token));
}

// 64-bit milliseconds from the answer's "expiresAt" when it is a JSON integer that fits.
std::optional<int64_t> token_expiry(const json::Value& body) {
  const json::Value* at = body.find("expiresAt");
  if (at == nullptr) return std::nullopt;
  if (at->kind() == json::Value::Kind::Int) return at->as_int();
  // An unsigned value above the signed maximum is turned down here, as the cast could make it a
  // negative time and the token would look long expired.
  if (at->kind() == json::Value::Kind::UInt && at->as_uint() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(at->as_uint());
  return std::nullopt;
}

CallResult<Answer> token_request(CloudClient& client) {
  json::Value body(json::Object{{"device", json::Value(client.device_id())}});
  return session_call(client, SessionRequest{HttpMethod::Post, std::string(kTokenPath), std::move(body)});
}

}  // namespace

CallResult<Answer> send_and_read(CloudClient& client, const PreparedRequest& request) {
  auto raw = send_raw(client, request);
  if (!raw) return call_fail(std::move(raw.error()));
  return Answer{raw->status, parse_body(raw->body)};
}

CloudClient::CloudClient(CloudClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Read from impl_->options because the parameter has already been moved from.
  impl_->session = impl_->options.session;
}
// The destructor and the moves are defined here, where Impl is complete, as the owning pointer
// needs. A client that was moved from has no Impl left and must not be called.
CloudClient::~CloudClient() = default;
CloudClient::CloudClient(CloudClient&&) noexcept = default;
CloudClient& CloudClient::operator=(CloudClient&&) noexcept = default;

CloudClient make_cloud_client(CloudClientOptions options) { return CloudClient(std::move(options)); }

void CloudClient::set_session(std::optional<std::string> session) {
  {
    std::lock_guard lock(impl_->session_mutex);
    impl_->session = std::move(session);
  }
  // The cached token was obtained with the former session, so it must go as well. It goes after
  // the swap: dropped first, another thread could fetch one with the old session in between.
  forget_token();
}

void CloudClient::forget_token() {
  std::lock_guard lock(impl_->token_mutex);
  impl_->token.reset();
}

// Returns a copy, so the caller can go on using it after the lock is released and the session is
// replaced.
std::optional<std::string> CloudClient::current_session() const {
  std::lock_guard lock(impl_->session_mutex);
  return impl_->session;
}

const std::string& CloudClient::base() const { return impl_->options.base; }
const std::string& CloudClient::device_id() const { return impl_->options.device_id; }
const std::string& CloudClient::device_name() const { return impl_->options.device_name; }
platform::Clock& CloudClient::clock() const { return *impl_->options.clock; }

// Gives the Base64 of the signature over exactly these bytes, or none when there is no signer or
// signing fails.
std::optional<std::string> CloudClient::sign_text(std::string_view text) const {
  if (impl_->options.signer == nullptr) return std::nullopt;
  auto signature = impl_->options.signer->sign(platform::as_bytes(text));
  if (!signature) return std::nullopt;
  return core::base64_encode(*signature);
}

// Takes effect with the next send; a request already under way keeps the limit it was given. None
// lifts the budget.
void CloudClient::set_deadline(std::optional<int64_t> deadline_ms) {
  std::lock_guard lock(impl_->deadline_mutex);
  impl_->deadline_ms = deadline_ms;
}

uint64_t CloudClient::answers_received() const {
  std::lock_guard lock(impl_->deadline_mutex);
  return impl_->answers;
}

bool CloudClient::last_bound_by_budget() const {
  std::lock_guard lock(impl_->deadline_mutex);
  return impl_->last_bound_by_budget;
}

std::optional<int64_t> CloudClient::last_timeout_ms() const {
  std::lock_guard lock(impl_->deadline_mutex);
  return impl_->last_timeout;
}

// Sends neither cookie nor token, and hands the headers back beside the answer, since a session
// cookie arrives there and not in the body.
CallResult<HeaderedAnswer> CloudClient::origin_post(std::string_view path, const json::Value& body, uint64_t cap) {
  PreparedRequest request = json_post(base() + std::string(path), body, kRequestTimeoutMs);
  request.headers.emplace_back("origin", base());
  auto raw = send_raw(*this, request, cap);
  if (!raw) return call_fail(std::move(raw.error()));
  return HeaderedAnswer{Answer{raw->status, parse_body(raw->body)}, std::move(raw->headers)};
}

// Without a session it fails as Unauthorized before anything is sent.
CallResult<Answer> session_call(CloudClient& client, const SessionRequest& request) {
  auto session = client.current_session();
  if (!session) return call_fail(CallError::unauthorized());
  PreparedRequest prepared;
  prepared.method = request.method;
  prepared.url = client.base() + request.path;
  prepared.headers.emplace_back("cookie", *session);
  prepared.headers.emplace_back("origin", client.base());
  if (request.body) {
    prepared.headers.emplace_back("content-type", "application/json");
    prepared.body = json_text(*request.body);
  }
  auto answer = send_and_read(client, prepared);
  // A session cannot be renewed here the way a token can, so 401 ends as an error. A 403 stays an
  // answer, which fetch_cloud_token needs to see.
  if (answer && answer->status == 401) return call_fail(CallError::unauthorized());
  return answer;
}

// The cached token is used while more than the margin is left: with an expiry of 1,000,000 it
// still serves at 939,999 and is replaced at 940,000. The lock is released before the request, so
// two threads may both fetch one, and the later store stays.
CallResult<std::string> fetch_cloud_token(CloudClient& client) {
  CloudClient::Impl& impl = CloudClientParts::of(client);
  {
    std::lock_guard lock(impl.token_mutex);
    int64_t now = client.clock().now_ms();
    // Compared so that no expiry, however far in the past, overflows.
    if (impl.token && impl.token->expiry_ms > now && impl.token->expiry_ms - now > kTokenMarginMs)
      return impl.token->token;
  }
  auto answer = token_request(client);
  if (!answer) return call_fail(std::move(answer.error()));
  // Taken as a device the cloud does not know: register it and ask once more. A second 403 is not
  // retried and falls to the status check below as Unauthorized.
  if (answer->status == 403) {
    auto outcome = register_device(client);
    if (!outcome) return call_fail(std::move(outcome.error()));
    if (*outcome != RegistrationOutcome::Registered) return call_fail(CallError::unauthorized());
    answer = token_request(client);
    if (!answer) return call_fail(std::move(answer.error()));
  }
  // Points into answer, so it is looked up after the last assignment to answer, which must then
  // stay untouched until the return.
  const json::Value* token = answer->body.find("token");
  if (answer->status != 200 || token == nullptr || !token->is_string()) return call_fail(CallError::unauthorized());
  // The clock is read anew because the requests took time. Without a usable expiry the token is
  // taken to last 600,000 ms, of which the margin leaves 540,000 for use.
  int64_t now = client.clock().now_ms();
  int64_t expiry = token_expiry(answer->body).value_or(now + kTokenDefaultLifeMs);
  std::lock_guard lock(impl.token_mutex);
  impl.token = CloudClient::Impl::CachedToken{token->as_string(), expiry};
  return token->as_string();
}

CallResult<Answer> CloudClient::call(std::string_view path, const json::Value& body) {
  auto once = [&]() -> CallResult<Answer> {
    auto token = fetch_cloud_token(*this);
    if (!token) return call_fail(std::move(token.error()));
    PreparedRequest request = json_post(sync_address(*this, path), body, sync_call_timeout_ms(path));
    add_bearer(request, *token);
    // This path carries the session beside the bearer token; with no session it goes out with the
    // token alone.
    if (path == "/reset") {
      if (auto session = current_session()) {
        request.headers.emplace_back("cookie", *session);
        request.headers.emplace_back("origin", base());
      }
    }
    return send_and_read(*this, request);
  };
  auto first = once();
  if (!first || first->status != 401) return first;
  // Without this the second round would be handed the same refused token from the cache. A 401 in
  // that round goes back to the caller as an answer.
  forget_token();
  return once();
}

CallResult<LiveAddress> CloudClient::live_address() {
  auto token = fetch_cloud_token(*this);
  if (!token) return call_fail(std::move(token.error()));
  return LiveAddress{live_address_of(base()), std::move(*token)};
}

// A 401 is an answer like any other here: nothing is sent again and the cached token stays.
CallResult<Answer> CloudClient::upload(std::string_view path, std::string_view query, std::string_view bytes) {
  auto token = fetch_cloud_token(*this);
  if (!token) return call_fail(std::move(token.error()));
  PreparedRequest request;
  request.url = sync_address(*this, path) + "?" + std::string(query);
  add_bearer(request, *token);
  request.headers.emplace_back("content-type", "application/octet-stream");
  request.body = std::string(bytes);
  request.timeout_ms = kTransferTimeoutMs;
  return send_and_read(*this, request);
}

CallResult<Fetched> CloudClient::fetch(std::string_view path, const json::Value& body) {
  auto token = fetch_cloud_token(*this);
  if (!token) return call_fail(std::move(token.error()));
  PreparedRequest request = json_post(sync_address(*this, path), body, kTransferTimeoutMs);
  add_bearer(request, *token);
  auto raw = send_raw(*this, request);
  if (!raw) return call_fail(std::move(raw.error()));
  Fetched fetched;
  // A 200 keeps its bytes unparsed, since they need not be JSON. Any other status, 204 included,
  // is parsed so that the caller can read an error code.
  if (raw->status == 200) {
    fetched.bytes = std::move(raw->body);
  } else {
    fetched.answer = Answer{raw->status, parse_body(raw->body)};
  }
  return fetched;
}

CallResult<bool> CloudClient::register_device() {
  // Dropped before registering, so the call that follows, such as the second send of box_call, has
  // to get a fresh token.
  forget_token();
  // The qualifier is needed: the bare name would find this member, which takes no argument,
  // instead of the free function.
  auto outcome = sync_client::register_device(*this);
  if (!outcome) return call_fail(std::move(outcome.error()));
  switch (*outcome) {
    case RegistrationOutcome::Registered:
      return true;
    case RegistrationOutcome::Removed:
      return false;
    // Kept apart from false, which box_call would report as a removal by the account; a refusal
    // becomes Unauthorized.
    case RegistrationOutcome::Refused:
      break;
  }
  return call_fail(CallError::unauthorized());
}

}  // namespace tw::sync_client
