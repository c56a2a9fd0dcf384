// One HTTP request and its answer as the loopback fake cloud sees them: the HTTPS front turns
// what arrives into an HttpRequest, hands it to a handler and sends back the HttpResponse, so
// the fake's routes are plain functions that tests can also call without a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::testing {

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // without the query
  std::string query;   // after "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

struct HttpResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // "set-cookie" may repeat
  std::string body;
  std::string content_type = "application/json";
  // Faults the front carries out: answer only after this many milliseconds of real time (a
  // loopback test of a round's budget), or close the connection without answering once the
  // handler has run (the request took effect, its answer is lost).
  int64_t delay_ms = 0;
  bool cut = false;
  // Send the body in chunks, its length not announced ahead.
  bool chunked = false;
};

}  // namespace tw::testing
