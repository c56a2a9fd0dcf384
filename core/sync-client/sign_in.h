// Signing this computer in through the browser with a device code: a stored session the cloud
// still knows is used as it is; otherwise the cloud gives a link and a short user code, the
// person approves on any device, and this program polls until the approval, a denial or the end
// of the code's time. The approving answer's session cookie is kept in the credential store and
// the join follows. Everything shown goes to the given sink (standard error in the program); no
// token, cookie or device code is ever shown.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/credential_items.h"
#include "core/sync-client/session_link.h"

namespace tw::platform {
class SecretStore;
}
namespace tw::core {
class Engine;
namespace sync {
class DeviceSigner;
}
}  // namespace tw::core

namespace tw::sync_client {

// The session's item; the service every item is kept under is kCredentialService.
inline constexpr std::string_view kCloudSessionItem = "cloud-session";

// "cloud-session" for the product's own service, else "cloud-session:" + the service.
std::string cloud_session_item(std::string_view service);
// The stored session text, unchanged; none when absent, blank after trimming, or the store fails.
std::optional<std::string> stored_cloud_session(const platform::SecretStore& store);

// The cloud's answer to the start of a sign-in, checked.
struct DeviceCodeAnswer {
  std::string device_code;  // 43 of A-Z a-z 0-9 - _
  std::string user_code;    // "ABCD-EFGH": four capitals, "-", four capitals
  std::string url;
  int64_t expires_in = 600;  // seconds, 60..1800
  int64_t interval = 5;      // seconds, 1..60
  bool operator==(const DeviceCodeAnswer&) const = default;
};

// None when deviceCode, userCode or url is missing, no text or not of its form; expiresIn and
// interval fall back and are clamped as above.
std::optional<DeviceCodeAnswer> device_code_answer(const json::Value& answer);
// True when the url is exactly the base without trailing "/" + "/link-cli?code=" + the user code.
bool link_matches(const DeviceCodeAnswer& answer, std::string_view base);

// The text shown before polling, with its suffix for the no-browser flag.
std::string sign_in_prompt(const DeviceCodeAnswer& answer, bool no_browser);

// How one poll answer moves the wait: the next interval, or the end of the polling.
struct PollStep {
  enum class Kind : uint8_t { Wait, SignedIn, Denied, GaveUp };
  Kind kind = Kind::Wait;
  int64_t interval = 5;         // Wait: the next wait in seconds
  std::string session;          // SignedIn: the session cookie text
};
// One poll's outcome under the current interval: a transport failure or an unreadable body
// keeps it; 429 adds 5 (at most 60); a 200 with a session cookie signs in, one without gives
// up; "authorization_pending" / "slow_down" move it by the answer's "interval"; "access_denied"
// is Denied; anything else gives up.
PollStep poll_step(int64_t interval, const CallResult<HeaderedAnswer>& answer);

// GET "/api/auth/get-session" with the session: the "user" object of a 200; none for another
// status, no user object, no session or 401; else the transport's error (Failed, RateLimited).
CallResult<std::optional<json::Value>> get_session(SessionLink& link);

// Shows the link in the person's browser unless `quiet` or TWK_NO_BROWSER (any value) is set;
// never waits for it and ignores every failure (the link is already on the screen).
void open_browser(std::string_view url, bool quiet);

// The join that the sign-in hands over to, with the account's user record (JSON null when the
// cloud gave none); the program's is join_account. Gives back the user record, or its error.
using SignInJoin = std::function<Result<json::Value>(const json::Value& user)>;
// Where the sign-in writes its lines (standard error in the program).
using TextSink = std::function<void(std::string_view)>;

struct SignInOptions {
  bool no_browser = false;
  TextSink err;
  SignInJoin join;
  // Opens the link; open_browser when empty (tests hand it to a scripted browser).
  std::function<void(std::string_view url, bool no_browser)> open;
};

// The whole sign-in, then the join: the join's result, or the command's refused error.
Result<json::Value> browser_sign_in(SessionLink& link, platform::SecretStore& store, const SignInOptions& options);

// What the login hands the sign-in.
struct AccountSignIn {
  core::Engine& engine;
  CloudClient& client;
  platform::SecretStore& store;
  const core::sync::DeviceSigner& signer;
  bool fresh_join = true;  // off: the join only makes sure this computer is a registered device
  bool no_browser = false;
  TextSink err;            // the sign-in's and the join's lines
};

// The login's sign-in: every call through the command's client, then join_account with the
// user record; the user record on success.
Result<json::Value> browser_sign_in(const AccountSignIn& input);

}  // namespace tw::sync_client
