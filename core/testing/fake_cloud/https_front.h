// The fake cloud's HTTPS ground: a TLS server on 127.0.0.1 at a free port, started and stopped by
// the test, that turns each request into an HttpRequest, hands it to the handler and sends back
// its HttpResponse, carrying out the response's delay and cut faults (a cut answer sends its
// status and headers and then ends the connection before the body). It keeps a log of what
// arrived so tests can read which calls a client made, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/testing/fake_cloud/http_exchange.h"
#include "core/testing/fake_cloud/test_ca.h"

namespace tw::testing {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// One request as it arrived (the body only by its size).
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  size_t body_size = 0;
  // The client's port: requests on one kept connection share it.
  int remote_port = 0;

  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

class HttpsFront {
 public:
  // Listens on 127.0.0.1 at a free port with the CA's leaf and serves on its own thread until
  // stopped. The handler is called from that thread, one request at a time.
  static std::expected<std::unique_ptr<HttpsFront>, std::string> start(const TestCa& ca, HttpHandler handler);

  ~HttpsFront();  // stops
  HttpsFront(const HttpsFront&) = delete;
  HttpsFront& operator=(const HttpsFront&) = delete;

  // Stops listening and waits for the serving thread; idempotent.
  void stop();

  uint16_t port() const;
  // "https://127.0.0.1:<port>".
  std::string base() const;

  // Replaces the handler for the requests that arrive from now on.
  void set_handler(HttpHandler handler);

  // Every request handed to the handler so far, in order of arrival.
  std::vector<LoggedRequest> log() const;
  void clear_log();

  struct Impl;

 private:
  explicit HttpsFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::testing
