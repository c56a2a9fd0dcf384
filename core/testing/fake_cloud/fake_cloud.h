// The loopback fake cloud: a test double of the cloud's HTTP API for this project's tests, never a
// server of the product. One FakeCloud holds the account's sync store (a FakeBox, served under
// "/api/sync/v1") and the account side: sessions carried as "…session_token=…" cookies, bearer
// tokens that expire on the injected clock, registered devices with their keys (a device the
// cloud does not know yet proves its key by signing a challenge), removed devices, and the
// browser sign-in by device code with its link page. `handle` answers one request the way the
// cloud does; `serve` puts it behind a loopback HTTPS front; a control API lets a test seed,
// steer, break and watch it. Not thread-safe beyond this: the HTTPS front calls `handle` from its
// own thread one request at a time, while the test calls the control API between client calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"
#include "core/testing/fake_cloud/fake_box.h"
#include "core/testing/fake_cloud/http_exchange.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/fake_cloud/test_ca.h"

namespace tw::testing {

// A fault the fake carries out on requests to one path (the path as sent, "/api/sync/v1/push" or
// "/api/token"), instead of or after answering.
struct PathFault {
  // Answer with this status and body without handling the request (nothing is stored).
  std::optional<uint16_t> status;
  std::string body;  // the body of that answer (JSON text, or anything)
  // Handle the request (it takes effect), then answer late by this much real time at the HTTPS
  // front; a DirectApi sleeps it on its clock instead.
  int64_t delay_ms = 0;
  // Handle the request (it takes effect), then close the connection without answering.
  bool cut = false;
  // How many requests to that path it meets; each one uses one up.
  int times = 1;
};

// Where the browser sign-in of one device code stands.
enum class SignInState : uint8_t { Waiting, Approved, Denied, Taken };

struct FakeCloudOptions {
  std::string sync_base = "B1";  // the sync base id the box starts with
  int64_t token_life_ms = 3'600'000;
  // Browser sign-in: the poll interval and life the start answer gives, in seconds; none leaves
  // the member out (the waiting answers then carry no "interval", and a code lives 600 s).
  std::optional<int64_t> sign_in_interval_s = 5;
  std::optional<int64_t> sign_in_expires_s = 600;
  // The user codes handed out, in order; "ABCD-EFGH" and then generated ones when none is left.
  std::vector<std::string> user_codes = {"ABCD-EFGH"};
  // How "/snapshot/info" describes the stored snapshot: the length of every part but the last,
  // and the most parts one part call may ask for.
  uint64_t snapshot_part_bytes = 1'000'000;
  uint64_t snapshot_call_parts = 4;
};

class FakeCloud {
 public:
  // The clock reads "now" for token expiry and sign-in expiry; it must outlive the fake.
  explicit FakeCloud(platform::Clock& clock, FakeCloudOptions options = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Answers one request as the cloud does (every endpoint of the sync API under "/api/sync/v1",
  // the account API under "/api", and the link page: GET "/link-cli?code=…", whose buttons POST
  // "code=…" to "/link-cli/approve" or "/link-cli/deny"), after logging it and applying any fault
  // injected for its path. The box's refusals go back as 404 (notListed, noSnapshot,
  // noPairRequest, noDeviceList) or 409 (the others) with {"error": code}, or as the whole
  // refused pull or push answer. Unknown paths give 404 {"error":"notFound"}.
  HttpResponse handle(const HttpRequest& request);

  // ---- Serving over HTTPS ----
  // Makes a test CA in `folder` (which must exist) and starts an HTTPS front on 127.0.0.1 that
  // hands every request to `handle`; the base address ("https://127.0.0.1:<port>"), or the text
  // of what failed. Stopped by stop() or when the fake goes.
  std::expected<std::string, std::string> serve(const std::filesystem::path& folder);
  void stop();
  // The CA file a client must trust while serving (empty before serve()).
  std::filesystem::path ca_file() const;
  // The base address while serving, else "https://127.0.0.1" (what the link page and the
  // sign-in's "url" are built on; set_base_address overrides it, e.g. for a direct test).
  std::string base_address() const;
  void set_base_address(std::string base);

  // ---- The sync store ----
  FakeBox& box() { return box_; }
  const FakeBox& box() const { return box_; }

  // ---- Sessions and devices ----
  // A signed-in person: the cookie text a client stores ("twk_session_token=<random>").
  std::string add_session();
  // The session ends (signed out or expired): its calls answer 401.
  void end_session(std::string_view cookie);
  bool session_live(std::string_view cookie) const;
  // Registers a device with its key as the cloud would after a proof (seeding a test); `key`
  // is the Ed25519 public key in base64.
  void add_device(std::string_view device, std::string_view key);
  // Whether the cloud holds the device as registered and not removed.
  bool device_registered(std::string_view device) const;
  // The key a device's proof is checked against: the one given to add_device, else the key of
  // its "add" entry in the box's device list. A device with neither is taken on a well-formed
  // proof (a 64-byte signature) of a challenge it was handed and has not used: a computer that
  // joins by pairing registers before the account's list can name its key.
  std::optional<std::string> device_key(std::string_view device) const;
  // The account removes the device: its sync calls answer 403 "deviceRemoved", a new
  // registration 409 "deviceRemoved", its token requests 403.
  void remove_device(std::string_view device);
  // Whether a device the cloud does not know yet must prove its key with a challenge (default
  // true); when false "/api/devices" registers it at once with 201.
  void set_require_proof(bool require);
  // How many tokens the cloud handed out so far.
  uint64_t tokens_issued() const;
  // Every token handed out so far is no longer taken (as after their expiry).
  void expire_tokens();

  // ---- Browser sign-in ----
  // The user codes of sign-ins started so far, in order.
  std::vector<std::string> user_codes() const;
  // The person approves or denies the sign-in of that user code on the link page; false when the
  // code is unknown or no longer waiting.
  bool approve_user_code(std::string_view user_code);
  bool deny_user_code(std::string_view user_code);
  std::optional<SignInState> sign_in_state(std::string_view user_code) const;
  // The next token polls answer with these codes ("slow_down", "authorization_pending", …)
  // before the sign-in's own state is looked at; "429" answers with status 429.
  void queue_poll_answers(std::vector<std::string> codes);
  // How many cookies an approved poll hands out (two shows a client joins them).
  void set_session_cookies_per_sign_in(int count);

  // ---- Pairing ----
  // The approving device `from` offers a hello to the asking device (the app stand-in's
  // offer_hello does the same through the box); the box's refusal code, or none.
  std::optional<std::string> post_pair_hello(std::string_view to, core::sync::PairHello hello);

  // ---- Faults ----
  // Requests to `path` meet `fault` (several queue in order per path).
  void inject_fault(std::string path, PathFault fault);
  void clear_faults();

  // ---- The request log ----
  // Every request handled so far, in order of arrival, with its body.
  std::vector<HttpRequest> requests() const;
  // The clock's time at which each of them arrived, in the same order.
  std::vector<int64_t> request_times_ms() const;
  // The paths only, in order ("/api/sync/v1/pull", "/api/token", …).
  std::vector<std::string> paths() const;
  // The sync paths only, without "/api/sync/v1" ("/pull", "/push", …), in order.
  std::vector<std::string> sync_paths() const;
  // How many requests went to `path` (the path as sent).
  size_t count(std::string_view path) const;
  void clear_log();

  struct Impl;

 private:
  FakeBox box_;
  std::unique_ptr<Impl> impl_;
};

// The path of a sync endpoint as sent: "/api/sync/v1" + path.
std::string sync_path(std::string_view path);

}  // namespace tw::testing
