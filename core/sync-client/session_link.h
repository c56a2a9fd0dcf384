// What the browser sign-in and the leave need of the transport besides CloudApi: the person's
// session calls, the sign-in's cookie-less posts with the "origin" header, and the session slot.
// CloudClient gives all of it through ClientSessionLink; tests lend a double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_client.h"

namespace tw::sync_client {

class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // The session call (cookie and origin headers): no session stored or 401 give Unauthorized.
  virtual CallResult<Answer> session_call(const SessionRequest& request) = 0;
  // POST to base + path with "origin" and no cookie or token; the answer keeps its headers. A body
  // longer than `cap` bytes fails as "the answer was too big".
  virtual CallResult<HeaderedAnswer> origin_post(std::string_view path, const json::Value& body, uint64_t cap) = 0;
  // Replaces the session (none: signed out) and forgets any cached bearer token.
  virtual void set_session(std::optional<std::string> session) = 0;
  virtual std::string base() const = 0;
  virtual std::string device_id() const = 0;
  // The name this computer registers under ("twk on …").
  virtual std::string device_name() const = 0;
  // Every wait of the sign-in goes through it.
  virtual platform::Clock& clock() = 0;
};

// The program's link: everything goes to the CloudClient it was made over.
class ClientSessionLink final : public SessionLink {
 public:
  explicit ClientSessionLink(CloudClient& client) : client_(client) {}
  CallResult<Answer> session_call(const SessionRequest& request) override {
    return sync_client::session_call(client_, request);
  }
  CallResult<HeaderedAnswer> origin_post(std::string_view path, const json::Value& body, uint64_t cap) override {
    return client_.origin_post(path, body, cap);
  }
  void set_session(std::optional<std::string> session) override { client_.set_session(std::move(session)); }
  std::string base() const override { return client_.base(); }
  std::string device_id() const override { return client_.device_id(); }
  std::string device_name() const override { return client_.device_name(); }
  platform::Clock& clock() override { return client_.clock(); }

 private:
  CloudClient& client_;
};

}  // namespace tw::sync_client
