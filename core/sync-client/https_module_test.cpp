// The HTTPS module's own calls against servers on 127.0.0.1 that misbehave on purpose: one that
// trickles its answer past the time limit, one that announces or sends more than the cap, and the
// way header lines, stops, redirects and the kept connection come through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sync-client/https_module_loader.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

// One write of a scripted answer, sent `repeat` times with `pause_ms` of real time after each (no
// bytes: only the pause).
// A listening socket on a free port of the given IPv4 address; the port is written to `port`.
int listen_at(const char* address_text, uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, address_text, &address.sin_addr);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 8);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return listener;
}

struct ScriptStep {
  std::string bytes;
  int pause_ms = 0;
  int repeat = 1;
};

// A TLS server on 127.0.0.1 that answers every request with the same script of writes and pauses,
// on kept connections, and notes each request's head and each connection it accepted.
class ScriptedTlsServer {
 public:
  ScriptedTlsServer(const testing::TestCa& ca, std::vector<ScriptStep> script, const char* address_text = "127.0.0.1")
      : script_(std::move(script)), address_text_(address_text) {
    // A client that hangs up mid-answer must end the write, not the test program.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, ca.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(context_, ca.key_file.c_str(), SSL_FILETYPE_PEM);
    listener_ = listen_at(address_text, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTlsServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  std::string url(std::string_view path = "/api/probe") const { return url_at(address_text_, path); }
  std::string url_at(std::string_view host, std::string_view path = "/api/probe") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::vector<std::string> request_heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Pauses in short steps, so that the server stops soon after the test is done with it.
  bool pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
    return !stop_;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) answer_requests(ssl, fd);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer_requests(SSL* ssl, int fd) {
    std::string head;
    char buffer[4096];
    for (;;) {
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return;
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return;
        head.append(buffer, size_t(got));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      head.erase(0, head.find("\r\n\r\n") + 4);
      for (const ScriptStep& step : script_) {
        for (int i = 0; i < step.repeat; ++i) {
          if (!step.bytes.empty() && SSL_write(ssl, step.bytes.data(), int(step.bytes.size())) <= 0) return;
          if (step.pause_ms > 0 && !pause(step.pause_ms)) return;
        }
      }
    }
  }

  std::vector<ScriptStep> script_;
  const char* address_text_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// What the module handed to the sinks, with a way to say stop.
struct Seen {
  std::vector<std::string> header_lines;
  std::string body;
  size_t body_calls = 0;
  std::optional<size_t> stop_at_header;  // say stop at this header line (from 0)
  bool stop_at_body = false;
};

int32_t seen_header(void* user, const char* data, size_t size) {
  auto* seen = static_cast<Seen*>(user);
  seen->header_lines.emplace_back(data, size);
  return seen->stop_at_header && *seen->stop_at_header + 1 == seen->header_lines.size() ? 0 : 1;
}

int32_t seen_body(void* user, const char* data, size_t size) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->body_calls;
  seen->body.append(data, size);
  return seen->stop_at_body ? 0 : 1;
}

class HttpsModuleCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::make_test_ca(dir_.path());
    ASSERT_TRUE(made) << made.error();
    ca_ = *made;
    const auto& module = https_module();
    ASSERT_TRUE(module) << module.error().text;
    module_ = *module;
    connection_ = module_->open_connection();
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) module_->close_connection(connection_);
  }

  int32_t get(const std::string& url, Seen& seen, int64_t timeout_ms = 10'000, uint64_t max_body = 1 << 20,
              std::optional<std::string> own_ca_file = std::nullopt) {
    const std::string ca_file = own_ca_file ? *own_ca_file : ca_.ca_file.string();
    TwkHttpsRequest call{};
    call.url = url.c_str();
    call.method = kTwkHttpsGet;
    call.user_agent = "twk/test";
    call.ca_file = ca_file.c_str();
    call.connect_timeout_ms = 5'000;
    call.timeout_ms = timeout_ms;
    call.max_body = max_body;
    call.on_header = seen_header;
    call.on_body = seen_body;
    call.user = &seen;
    return module_->perform(connection_, &call);
  }

  testing::TempDir dir_;
  testing::TestCa ca_;
  const TwkHttpsModule* module_ = nullptr;
  void* connection_ = nullptr;
};

TEST_F(HttpsModuleCalls, AServerThatTricklesItsAnswerIsCutAtTheLimit) {
  // Each trickle would take some five seconds; the limit is a tenth of that. A module that only
  // bounded each wait for a byte would read on to the end and call the answer done (the head's
  // answer has no body, so no look at the clock between chunks of a body can save it).
  struct Case {
    const char* where;
    std::vector<ScriptStep> script;
  };
  const Case cases[] = {
      {"in the head",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Slow: "}, {"a", 25, 200}, {"\r\n\r\n"}}},
      {"in the body", {{"HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n"}, {"b", 25, 200}}},
      // Silence is a time-out too, however close to the deadline the last wait gives up.
      {"silent from the start", {{"", 5'000}}},
      {"silent in the body", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 5'000}}},
  };
  for (const Case& c : cases) {
    ScriptedTlsServer server(ca_, c.script);
    Seen seen;
    EXPECT_EQ(get(server.url(), seen, 500), kTwkHttpsTimedOut) << c.where;
    EXPECT_LT(seen.body.size(), 200u) << c.where;
  }
}

TEST_F(HttpsModuleCalls, ABodyAboveTheCapIsRefusedAnnouncedBeforeReadingAndOtherwiseAtTheCap) {
  // Announced: the server sends a little of it and then holds the connection; the refusal must
  // not wait for the rest.
  {
    ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n"},
                                   {std::string(1000, 'x'), 10'000}});
    Seen seen;
    EXPECT_EQ(get(server.url(), seen, 5'000, 64 * 1024), kTwkHttpsTooBig);
    EXPECT_EQ(seen.body_calls, 0u) << "a byte of a refused body reached the sink";
    ASSERT_FALSE(seen.header_lines.empty());
    EXPECT_EQ(seen.header_lines[0], "HTTP/1.1 200 OK");
  }
  // Not announced: chunks of 1 KiB, 2 MiB in all; the read stops once the cap is passed.
  {
    std::string chunk = "400\r\n" + std::string(1024, 'y') + "\r\n";
    ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, {chunk, 0, 2048},
                                   {"0\r\n\r\n"}});
    Seen seen;
    EXPECT_EQ(get(server.url(), seen, 10'000, 64 * 1024), kTwkHttpsTooBig);
    EXPECT_LE(seen.body.size(), 64u * 1024u);
  }
  // Exactly the cap passes.
  {
    ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfour"}});
    Seen seen;
    EXPECT_EQ(get(server.url(), seen, 5'000, 4), kTwkHttpsDone);
    EXPECT_EQ(seen.body, "four");
  }
}

TEST_F(HttpsModuleCalls, HeaderLinesComeInOrderWithEveryCookieAndASinkCanStop) {
  const std::vector<ScriptStep> answer = {
      {"HTTP/1.1 201 Created\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\nSet-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok"}};
  ScriptedTlsServer server(ca_, answer);
  Seen seen;
  ASSERT_EQ(get(server.url(), seen), kTwkHttpsDone);
  ASSERT_FALSE(seen.header_lines.empty());
  EXPECT_EQ(seen.header_lines[0], "HTTP/1.1 201 Created");
  std::vector<std::string> cookies;
  for (const std::string& line : seen.header_lines)
    if (line.starts_with("Set-Cookie: ")) cookies.push_back(line);
  EXPECT_EQ(cookies, (std::vector<std::string>{"Set-Cookie: a=1; Path=/; HttpOnly", "Set-Cookie: b=2"}));
  EXPECT_EQ(seen.body, "ok");

  Seen stop_at_status;
  stop_at_status.stop_at_header = 0;
  EXPECT_EQ(get(server.url(), stop_at_status), kTwkHttpsFailed);
  EXPECT_EQ(stop_at_status.header_lines.size(), 1u);
  EXPECT_EQ(stop_at_status.body_calls, 0u);

  Seen stop_at_body;
  stop_at_body.stop_at_body = true;
  EXPECT_EQ(get(server.url(), stop_at_body), kTwkHttpsFailed);
  EXPECT_EQ(stop_at_body.body_calls, 1u);

  // Every request named the program as its agent.
  for (const std::string& head : server.request_heads()) EXPECT_NE(head.find("\r\nUser-Agent: twk/test"), std::string::npos) << head;
}

TEST_F(HttpsModuleCalls, ARedirectIsHandedBackAndTheConnectionIsKeptForTheNextRequest) {
  ScriptedTlsServer server(ca_, {{"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"}});
  for (int i = 0; i < 3; ++i) {
    Seen seen;
    ASSERT_EQ(get(server.url(), seen), kTwkHttpsDone);
    ASSERT_FALSE(seen.header_lines.empty());
    EXPECT_EQ(seen.header_lines[0], "HTTP/1.1 302 Found");
  }
  const std::vector<std::string> heads = server.request_heads();
  ASSERT_EQ(heads.size(), 3u) << "a redirect was followed";
  for (const std::string& head : heads) EXPECT_TRUE(head.starts_with("GET /api/probe HTTP/1.1")) << head;
  EXPECT_EQ(server.connections(), 1) << "each request opened a connection of its own";
}

TEST_F(HttpsModuleCalls, TheServerIsCheckedUnderTheNameTheRequestUsed) {
  // The test leaf is for "127.0.0.1" and "localhost" only.
  struct Case {
    const char* bind;
    const char* host;
    int32_t outcome;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", kTwkHttpsDone},
      {"127.0.0.1", "localhost", kTwkHttpsDone},  // a name, looked up before connecting
      {"127.0.0.2", "127.0.0.2", kTwkHttpsUntrusted},
  };
  for (const Case& c : cases) {
    ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, c.bind);
    Seen seen;
    EXPECT_EQ(get(server.url_at(c.host), seen), c.outcome) << c.host;
    if (c.outcome != kTwkHttpsDone) {
      EXPECT_TRUE(server.request_heads().empty()) << "a request went to " << c.host;
    }
  }
}

TEST_F(HttpsModuleCalls, ACaFileThatCannotBeReadIsUntrustedUntilItCanBe) {
  ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  const std::string later = (dir_.path() / "later-ca.pem").string();
  Seen missing;
  EXPECT_EQ(get(server.url(), missing, 10'000, 1 << 20, later), kTwkHttpsUntrusted);
  EXPECT_TRUE(server.request_heads().empty());
  std::filesystem::copy_file(ca_.ca_file, later);
  Seen found;
  EXPECT_EQ(get(server.url(), found, 10'000, 1 << 20, later), kTwkHttpsDone);
  EXPECT_EQ(found.body, "ok");
}

// Sets an environment variable for one scope (the proxy variables the module reads).
class EnvironmentSet {
 public:
  EnvironmentSet(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~EnvironmentSet() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvironmentSet(const EnvironmentSet&) = delete;
  EnvironmentSet& operator=(const EnvironmentSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An http proxy on 127.0.0.1 that opens the tunnels CONNECT asks for (to 127.0.0.1 only) and
// notes each CONNECT's head.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = listen_at("127.0.0.1", port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      tunnel(client);
      ::close(client);
    }
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (stop_) return;
      if (!readable(client)) continue;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, size_t(got));
    }
    head.resize(head.find("\r\n\r\n"));
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    const size_t colon = head.find(':');
    if (!head.starts_with("CONNECT ") || colon == std::string::npos) return;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(uint16_t(std::atoi(head.c_str() + colon + 1)));
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(server);
      return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    while (!stop_) {
      pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(both, 2, 20) <= 0) continue;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
        open = got > 0 && ::send(both[1 - i].fd, buffer, size_t(got), MSG_NOSIGNAL) == got;
      }
      if (!open) break;
    }
    ::close(server);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

TEST_F(HttpsModuleCalls, AnHttpProxyFromTheEnvironmentCarriesTheRequestThroughATunnel) {
  ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  ConnectProxy proxy;
  EnvironmentSet unset_lower("no_proxy", "");
  EnvironmentSet unset_upper("NO_PROXY", "");
  const std::string named = "http://me:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  EnvironmentSet through("HTTPS_PROXY", named.c_str());
  Seen seen;
  ASSERT_EQ(get(server.url(), seen), kTwkHttpsDone);
  EXPECT_EQ(seen.body, "ok");
  std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + target + " HTTP/1.1")) << heads[0];
  // "me:p@ss" in base64.
  EXPECT_NE(heads[0].find("\r\nProxy-Authorization: Basic bWU6cEBzcw=="), std::string::npos) << heads[0];
  // The tunnel carries TLS end to end: the proxy never saw the request itself.
  EXPECT_EQ(heads[0].find("/api/probe"), std::string::npos) << heads[0];

  // A host that no_proxy lists goes direct.
  EnvironmentSet direct("no_proxy", "localhost,127.0.0.1");
  Seen again;
  ASSERT_EQ(get(server.url(), again), kTwkHttpsDone);
  EXPECT_EQ(proxy.heads().size(), 1u) << "a listed host went through the proxy";
}

TEST_F(HttpsModuleCalls, AProxyThatCannotCarryTheRequestStopsItUnlessTheHostGoesDirect) {
  ScriptedTlsServer server(ca_, {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  EnvironmentSet unset_lower("no_proxy", "");
  EnvironmentSet unset_upper("NO_PROXY", "");
  {
    EnvironmentSet proxy("https_proxy", "socks5://127.0.0.1:9");
    Seen seen;
    EXPECT_EQ(get(server.url(), seen), kTwkHttpsFailed) << "the request went out past the proxy named";
    EXPECT_TRUE(server.request_heads().empty());
    EnvironmentSet direct("no_proxy", "example.org, 127.0.0.0/8");
    Seen again;
    EXPECT_EQ(get(server.url(), again), kTwkHttpsDone);
    EXPECT_EQ(again.body, "ok");
  }
}

}  // namespace
}  // namespace tw::sync_client
