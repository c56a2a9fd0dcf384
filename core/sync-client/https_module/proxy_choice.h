// Which proxy a request goes through, read from the environment the way a command-line tool's
// user expects: "https_proxy" (or "HTTPS_PROXY") for https addresses, "http_proxy" for plain
// http ones (lower case only: a CGI program's HTTP_PROXY comes from a request header), then
// "all_proxy" / "ALL_PROXY"; "no_proxy" / "NO_PROXY" lists the hosts that go direct. Plain
// standard C++ with no library of ours under it, so the HTTPS module compiles the same file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::sync_client {

struct ProxyChoice {
  std::string host;  // a name or an address, without brackets
  int port = 1080;   // the usual port of a proxy named without one
  std::string user;  // from "user:password@" before the host, percent-decoded; empty: none
  std::string password;
  // The variable names a proxy that cannot carry the request (socks, or TLS to the proxy):
  // the request fails rather than going out direct, past the proxy the person chose.
  bool unusable = false;
  bool operator==(const ProxyChoice&) const = default;
};

// Gives the value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The proxy for a request to `host` over `scheme` ("https" or "http"); none when no variable
// names one, when the one named is empty, or when "no_proxy" lists the host: "*" for every host,
// else names compared without case, each matching itself and the names under it (a leading "."
// or "*." is allowed), addresses exactly or by a prefix length ("10.0.0.0/8"), a ":port" on an
// entry ignored.
std::optional<ProxyChoice> proxy_for(std::string_view scheme, std::string_view host, const EnvironmentLookup& env);

}  // namespace tw::sync_client
