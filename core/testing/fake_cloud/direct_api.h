// A CloudApi double without a socket: every operation becomes the HttpRequest the transport would
// send and is handed straight to FakeCloud::handle, and the answer is read by the transport's
// rules (429 is RateLimited, 500 and above "the cloud answered N", a body that is not JSON is
// null, a cut answer "the answer was cut off", as the HTTPS front cuts it after the headers). It
// fetches and caches the bearer token through "/api/token" with its session and registers the
// device through "/api/devices" (proving its key on the cloud's challenge), so the fake's request
// log shows what a real client sends. A delayed answer sleeps its delay on the clock first and
// counts as "timeout" when that passes the request's time-out or the round's deadline. For
// library tests of the round, join and leave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace tw::core::sync {
class DeviceSigner;
}

namespace tw::testing {

struct DirectApiOptions {
  std::string device_id;
  std::string device_name = "twk on test";
  // The person's session cookie (FakeCloud::add_session); none makes every token request fail
  // as Unauthorized.
  std::optional<std::string> session;
  // Signs the registration's proof; lives as long as the api. Null: registration cannot prove.
  const core::sync::DeviceSigner* signer = nullptr;
  // Time for the token's expiry, delays and the deadline; the fake's clock is the usual choice.
  platform::Clock* clock = nullptr;
};

enum class DirectRegistration : uint8_t { Registered, Removed, Refused };

class DirectApi final : public sync_client::CloudApi {
 public:
  DirectApi(FakeCloud& cloud, DirectApiOptions options);

  sync_client::CallResult<sync_client::Answer> call(std::string_view path, const json::Value& body) override;
  sync_client::CallResult<sync_client::LiveAddress> live_address() override;
  sync_client::CallResult<sync_client::Answer> upload(std::string_view path, std::string_view query,
                                                      std::string_view bytes) override;
  sync_client::CallResult<sync_client::Fetched> fetch(std::string_view path, const json::Value& body) override;
  sync_client::CallResult<bool> register_device() override;

  void set_session(std::optional<std::string> session);
  void forget_token();
  // A round's budget on the clock, as CloudClient::set_deadline.
  void set_deadline(std::optional<int64_t> deadline_ms);

 private:
  sync_client::CallResult<std::string> token();
  sync_client::CallResult<DirectRegistration> registration();
  sync_client::CallResult<sync_client::Answer> session_post(std::string path, const json::Value& body);
  HttpRequest bearer_post(std::string_view path, std::string body, const std::string& token) const;
  sync_client::CallResult<sync_client::Answer> send(HttpRequest request, int64_t timeout_ms);
  sync_client::CallResult<HttpResponse> exchange(HttpRequest request, int64_t timeout_ms);

  FakeCloud& cloud_;
  DirectApiOptions options_;
  std::optional<std::string> token_;
  int64_t token_expires_ms_ = 0;
  std::optional<int64_t> deadline_ms_;
};

}  // namespace tw::testing
