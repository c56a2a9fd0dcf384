// The proxy a request takes, read from the environment as the person set it for their other tools.
#include "core/sync-client/https_module/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tw::sync_client {
namespace {

struct ProxyCase {
  const char* what;
  std::map<std::string, std::string> environment;
  const char* scheme;
  const char* host;
  std::optional<ProxyChoice> expected;
};

ProxyChoice proxy_at(std::string host, int port, std::string user = {}, std::string password = {}) {
  return ProxyChoice{std::move(host), port, std::move(user), std::move(password), false};
}

ProxyChoice unusable_at(std::string host, int port) {
  ProxyChoice out = proxy_at(std::move(host), port);
  out.unusable = true;
  return out;
}

TEST(ProxyChoice, ReadsTheVariablesAsACommandLineToolsUserExpects) {
  const ProxyCase cases[] = {
      {"nothing set", {}, "https", "cloud.example", std::nullopt},
      {"https_proxy", {{"https_proxy", "http://proxy.local:3128"}}, "https", "cloud.example", proxy_at("proxy.local", 3128)},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://proxy.local:3128"}}, "https", "cloud.example", proxy_at("proxy.local", 3128)},
      {"lower case first", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "https", "c.example",
       proxy_at("low", 1)},
      {"all_proxy when no https_proxy", {{"all_proxy", "http://every:8080"}}, "https", "c.example", proxy_at("every", 8080)},
      {"ALL_PROXY", {{"ALL_PROXY", "every:8080"}}, "https", "c.example", proxy_at("every", 8080)},
      {"https_proxy before all_proxy", {{"all_proxy", "http://every:1"}, {"https_proxy", "http://own:2"}}, "https",
       "c.example", proxy_at("own", 2)},
      {"no scheme, no port", {{"https_proxy", "proxy.local"}}, "https", "c.example", proxy_at("proxy.local", 1080)},
      {"a path after the port", {{"https_proxy", "http://proxy.local:3128/"}}, "https", "c.example",
       proxy_at("proxy.local", 3128)},
      {"user and password, percent-encoded", {{"https_proxy", "http://me:p%40ss@proxy.local:3128"}}, "https", "c.example",
       proxy_at("proxy.local", 3128, "me", "p@ss")},
      {"an IPv6 proxy", {{"https_proxy", "http://[::1]:3128"}}, "https", "c.example", proxy_at("::1", 3128)},
      {"empty is none", {{"https_proxy", ""}}, "https", "c.example", std::nullopt},
      {"an empty https_proxy hides all_proxy", {{"https_proxy", ""}, {"all_proxy", "http://every:1"}}, "https",
       "c.example", std::nullopt},
      {"https_proxy is not for http", {{"https_proxy", "http://p:1"}}, "http", "localhost", std::nullopt},
      {"http_proxy for http", {{"http_proxy", "http://p:1"}}, "http", "localhost", proxy_at("p", 1)},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p:1"}}, "http", "localhost", std::nullopt},
      {"socks cannot carry it", {{"https_proxy", "socks5h://p:1"}}, "https", "c.example", unusable_at("p", 1)},
      {"nor TLS to the proxy", {{"https_proxy", "https://p:1"}}, "https", "c.example", unusable_at("p", 1)},
      {"a port that is no port", {{"https_proxy", "http://p:99999"}}, "https", "c.example", unusable_at("p", 1080)},
  };
  for (const ProxyCase& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_for(c.scheme, c.host, env), c.expected) << c.what;
  }
}

TEST(ProxyChoice, NoProxyListsTheHostsThatGoDirect) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"*", "cloud.example", true},
      {"cloud.example", "cloud.example", true},
      {"CLOUD.example", "cloud.EXAMPLE", true},
      {"example", "cloud.example", true},
      {".example", "cloud.example", true},
      {"*.example", "cloud.example", true},
      {"example", "notexample", false},
      {"loud.example", "cloud.example", false},
      {"other.example, cloud.example", "cloud.example", true},
      {" other.example ,cloud.example ", "cloud.example", true},
      {"cloud.example:443", "cloud.example", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"::1", "::1", true},
      {"[::1]:443", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.0/8", "localhost", false},
      {"", "cloud.example", false},
      {",,", "cloud.example", false},
  };
  for (const Case& c : cases) {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const auto env = [&](const char* asked) -> const char* {
        if (std::string_view(asked) == "https_proxy") return "http://proxy.local:3128";
        if (std::string_view(asked) == name) return c.no_proxy;
        return nullptr;
      };
      EXPECT_EQ(!proxy_for("https", c.host, env).has_value(), c.direct) << name << "=" << c.no_proxy << " " << c.host;
    }
  }
}

}  // namespace
}  // namespace tw::sync_client
