// The one HTTP connection of a CloudClient, on the calling thread, over the HTTPS module, which is
// loaded on the first request (https_module_loader.h): it sends a prepared request and reads its
// answer with a cap, keeping the connection (and its TLS session) for the next request. Nothing here judges statuses beyond what the cap needs; no header or
// body is ever printed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync-client/cloud_client.h"
#include "core/sync-client/https_module_loader.h"
#include "core/sync-client/transfer_failure.h"

namespace tw::sync_client {

struct TransferOptions {
  std::string user_agent;
  // Trusted besides the system store; when empty, the file SSL_CERT_FILE names (when set).
  std::string ca_file;
  // The module the requests go through in place of the program's own (https_module()); when
  // set, it must outlive the transport. Tests hand one that could not be loaded.
  const HttpsModuleLoad* module = nullptr;
};

// The CA file a client trusts besides the system store: `given`, else SSL_CERT_FILE when it is
// set and not empty, else none (empty). Every HTTPS client of the program takes its trust here.
std::string trusted_ca_file(std::string given);
// The CA folder every HTTPS client of the program looks issuers up in, in place of the system's:
// SSL_CERT_DIR when it is set and not empty, else none (empty): the system's own.
std::string trusted_ca_folder();

// What came back: the final status, its headers (names in lower case, in order) and the body.
// For 429 and 500 or above the body is left unread. `body_failure` says why the body could not
// be had whole ("the answer was too big", "the answer was cut off") once a status had arrived;
// `too_big` tells the first of them apart without reading the text.
struct RawAnswer {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> body_failure;
  bool too_big = false;
};

// The head of an answer as its lines arrive: each status line starts it afresh (so an interim
// "100 Continue" leaves nothing behind); header names are lower-cased and values trimmed.
struct AnswerHead {
  bool status_seen = false;  // a final status (200 or above) has arrived
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};
void take_header_line(AnswerHead& head, std::string_view line);

class Transfer {
 public:
  explicit Transfer(TransferOptions options);
  ~Transfer();
  Transfer(Transfer&&) noexcept;
  Transfer& operator=(Transfer&&) noexcept;

  // Sends and reads within `timeout_ms` (the request's own limit is not looked at: the caller
  // has cut it to the round's budget); before any status arrived a failure is TimedOut
  // ("timeout"), Untrusted (kUntrustedCertificateText), Network ("no connection"), or, when the
  // HTTPS module cannot be loaded, ModuleMissing with the loader's text.
  std::expected<RawAnswer, TransferFailure> perform(const PreparedRequest& request, int64_t timeout_ms, uint64_t cap);

  struct Handle;

 private:
  TransferOptions options_;
  std::string ca_folder_;  // trusted_ca_folder() when the transport was made
  std::unique_ptr<Handle> handle_;
};

}  // namespace tw::sync_client
