// The HTTPS module: the transport's requests made with cpp-httplib's client over OpenSSL. It
// holds no rules of its own: what to send, the cap on the body and how an answer is judged stay
// with the transport (core/sync-client/transfer.cpp); this file only turns a TwkHttpsRequest into
// a request of the client library and the library's result into a TwkHttpsOutcome. The library
// is HTTP/1.1 only, which is all one request at a time needs, and it brings in a handful of
// shared libraries where a general client brought thirty.
#include "core/sync-client/https_module/https_module.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync-client/https_module/proxy_choice.h"

namespace {

using HttpsClock = std::chrono::steady_clock;

// The deadline of the request under way on a connection, as OpenSSL's read and write path sees
// it. The transport starts no threads, so nothing can cut a request from outside: each read and
// write of the TLS connection looks at the deadline first, refuses to start once it has passed,
// and otherwise waits at most the time that is left (the socket's own receive and send limits).
// The library's wait for a socket to become readable (and, for the handshake, writable) is the
// one wait this cannot shorten: it is set to the whole request's limit when the request starts,
// so a server that falls silent just before the deadline holds the request at worst one such
// limit past it: twice the limit in all, never more. A server that keeps trickling bytes is cut
// at its first read past the deadline, within a few milliseconds of it. Over plain http (a loopback test
// cloud only) the deadline is looked at per chunk of the body and the same one wait applies to
// each read of the head.
struct RequestWatch {
  bool active = false;
  HttpsClock::time_point deadline;
  bool cut = false;  // a read or write was refused because the deadline had passed
};

void limit_socket_waits(int fd, HttpsClock::duration left) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (us < 1000) us = 1000;  // zero would mean no limit at all
  timeval limit{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

long https_watch_io(BIO* bio, int oper, const char*, size_t, int, long, int ret, size_t*) {
  const int op = oper & ~BIO_CB_RETURN;
  if (op != BIO_CB_READ && op != BIO_CB_WRITE) return ret;
  auto* watch = reinterpret_cast<RequestWatch*>(BIO_get_callback_arg(bio));
  if (watch == nullptr || !watch->active) return ret;
  const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  // Once the deadline has passed the connection is shut, so that the library's next wait for it
  // ends at once instead of running its full length, and the failure is a hard one: a read that
  // may be tried again sends the library round its retry loop (a thousand waits of a millisecond).
  const auto cut = [&] {
    watch->cut = true;
    ::shutdown(fd, SHUT_RDWR);
    BIO_clear_retry_flags(bio);
  };
  if ((oper & BIO_CB_RETURN) != 0) {
    // A blocking socket that gave nothing within its limit ran into the deadline (the limit is
    // what was left of it, set below), however close to it the clock reads now; a non-blocking
    // one (during the handshake) merely had nothing yet.
    const int saved = errno;
    if (ret <= 0 && (saved == EAGAIN || saved == EWOULDBLOCK)) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) == 0) cut();
    }
    errno = saved;
    return ret;
  }
  const HttpsClock::time_point now = HttpsClock::now();
  if (now >= watch->deadline) {
    cut();
    return -1;
  }
  limit_socket_waits(fd, watch->deadline - now);
  return ret;
}

// Every new TLS connection of the client passes here with its first handshake message, before
// it reads anything: that is where its socket's reads and writes get the deadline check.
//
// The library turns OpenSSL's automatic retry off, so a read that meets only the server's
// session tickets (two of them after every TLS 1.3 handshake) comes back empty and the library
// sleeps a millisecond before reading again; with the retry on, the read goes on to the answer,
// still bounded by the deadline below.
void https_watch_messages(int, int, int, const void*, size_t, SSL* ssl, void* arg) {
  if ((SSL_get_mode(ssl) & SSL_MODE_AUTO_RETRY) == 0) SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  for (BIO* bio : {SSL_get_rbio(ssl), SSL_get_wbio(ssl)}) {
    if (bio == nullptr || BIO_get_callback_ex(bio) == https_watch_io) continue;
    BIO_set_callback_arg(bio, static_cast<char*>(arg));
    BIO_set_callback_ex(bio, https_watch_io);
  }
}

// A write to a connection the server has closed raises SIGPIPE, which would end the program;
// the signal is held back on this thread for the call and dropped if the call raised it.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

struct HttpsAddress {
  bool secure = false;
  std::string host;  // without brackets
  int port = 0;
  std::string target;  // path and query, as the request line carries them
};

std::optional<HttpsAddress> split_address(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  HttpsAddress out;
  if (scheme == "https") {
    out.secure = true;
    out.port = 443;
  } else if (scheme == "http") {
    out.port = 80;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  target = target.substr(0, target.find('#'));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (!port.empty()) {
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 65535) return std::nullopt;
    out.port = value;
  }
  // A target of a query alone still starts with the root path.
  std::string path;
  path.reserve(target.size() + 1);
  if (target.empty() || target.starts_with('?')) path.push_back('/');
  path.append(target.data(), target.size());
  out.target = std::move(path);
  return out;
}

// The system's trusted CAs as OpenSSL was built to find them: a folder of certificates named by
// the hash of their subjects, and the same certificates as one bundle file. Loading the bundle
// parses every certificate in it (some 150: tens of milliseconds on every command's round), while
// the folder gives the verifier only the issuers a chain names, looked up by that hash when the
// chain is checked. Both are made from the same list, so the folder alone is the same trust; the
// bundle stays the way in for a system whose folder lacks a certificate.
const char* system_ca_folder() {
  const char* folder = X509_get_default_cert_dir();
  struct stat st {};
  if (folder != nullptr && ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  return nullptr;
}

bool nonempty(const char* text) { return text != nullptr && text[0] != '\0'; }

// A look-up of a host name that the request may leave behind: the system's resolver can wait far
// longer than a request may (a network whose name server does not answer is the usual "offline"
// of a laptop), so the look-up runs in the C library's own background look-up and the request
// waits for it only as long as it has left.
struct NameLookUp {
  std::string name;
  addrinfo hints{};
  gaicb call{};
};

enum class Resolved { Found, NotFound, TimedOut };

// The address to connect to for `host`: the host itself when it is an address, else the first
// IPv4 address found (reachable wherever the network is), else the first of any family.
Resolved resolve_within(const std::string& host, HttpsClock::time_point deadline, std::string& address) {
  unsigned char probe[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, host.c_str(), probe) == 1 || ::inet_pton(AF_INET6, host.c_str(), probe) == 1) {
    address = host;
    return Resolved::Found;
  }
  auto look_up = std::make_unique<NameLookUp>();
  look_up->name = host;
  look_up->hints.ai_family = AF_UNSPEC;
  look_up->hints.ai_socktype = SOCK_STREAM;
  look_up->call.ar_name = look_up->name.c_str();
  look_up->call.ar_request = &look_up->hints;
  gaicb* calls[] = {&look_up->call};
  if (::getaddrinfo_a(GAI_NOWAIT, calls, 1, nullptr) != 0) return Resolved::NotFound;
  for (;;) {
    const auto left = deadline - HttpsClock::now();
    if (left <= HttpsClock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const gaicb* waiting[] = {&look_up->call};
    const int rc = ::gai_suspend(waiting, 1, &wait);
    if (rc == EAI_AGAIN) break;  // the time is up
    if (::gai_error(&look_up->call) != EAI_INPROGRESS) break;
  }
  const int outcome = ::gai_error(&look_up->call);
  if (outcome == EAI_INPROGRESS) {
    // The look-up still holds the record: it is left to end on its own (a few hundred bytes,
    // once per request that ran out of time while looking a name up).
    if (::gai_cancel(&look_up->call) != EAI_CANCELED) (void)look_up.release();
    return Resolved::TimedOut;
  }
  if (outcome != 0 || look_up->call.ar_result == nullptr) return Resolved::NotFound;
  const addrinfo* chosen = look_up->call.ar_result;
  for (const addrinfo* at = chosen; at != nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET) {
      chosen = at;
      break;
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = chosen->ai_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
  const bool written = ::inet_ntop(chosen->ai_family, raw, text, sizeof text) != nullptr;
  ::freeaddrinfo(look_up->call.ar_result);
  if (!written) return Resolved::NotFound;
  address = text;
  return Resolved::Found;
}

// One client of the library, kept for as long as requests go to the same place the same way, so
// that its live connection and TLS session serve the next request.
struct HttpsConnection {
  std::string made_for;  // the origin, proxy and trust the client was set up with
  std::unique_ptr<httplib::ClientImpl> client;
  bool proxy_unusable = false;
  bool trust_unreadable = false;    // the caller's CA file could not be read
  bool system_folder_only = false;  // trust is the system's folder alone
  bool bundle_added = false;
  std::string resolved;  // the address the client connects to (the proxy's, with a proxy)
  RequestWatch watch;
};

const char* environment_value(const char* name) { return std::getenv(name); }

std::string client_key(const HttpsAddress& address, const std::optional<tw::sync_client::ProxyChoice>& proxy,
                       const TwkHttpsRequest& request) {
  std::string key = address.secure ? "https://" : "http://";
  key += address.host + '\n' + std::to_string(address.port) + '\n';
  if (proxy) key += proxy->host + '\n' + std::to_string(proxy->port) + '\n' + proxy->user + '\n' + proxy->password + '\n';
  key += '\n';
  if (nonempty(request.ca_file)) key += request.ca_file;
  key += '\n';
  if (nonempty(request.ca_folder)) key += request.ca_folder;
  return key;
}

void set_up_client(HttpsConnection& connection, const HttpsAddress& address,
                   const std::optional<tw::sync_client::ProxyChoice>& proxy, const TwkHttpsRequest& request) {
  connection.proxy_unusable = proxy && proxy->unusable;
  connection.trust_unreadable = false;
  connection.system_folder_only = false;
  connection.bundle_added = false;
  connection.resolved.clear();
  if (address.secure) {
    auto client = std::make_unique<httplib::SSLClient>(address.host, address.port);
    SSL_CTX* context = client->ssl_context();
    const bool own_file = nonempty(request.ca_file);
    const bool own_folder = nonempty(request.ca_folder);
    const char* folder = own_folder ? request.ca_folder : system_ca_folder();
    client->enable_server_certificate_verification(true);
    // Without a CA file of the caller's, the folder alone; with one, that file beside the
    // folder. Only the system's own folder falls back on the system's bundle: a folder the
    // caller named is all the trust it asked for.
    client->set_ca_cert_path(std::string(), folder != nullptr ? folder : "");
    connection.system_folder_only = !own_file && !own_folder && folder != nullptr;
    if (own_file && (context == nullptr || SSL_CTX_load_verify_locations(context, request.ca_file, nullptr) != 1))
      connection.trust_unreadable = true;
    if (context != nullptr) {
      SSL_CTX_set_msg_callback(context, https_watch_messages);
      SSL_CTX_set_msg_callback_arg(context, &connection.watch);
    }
    connection.client = std::move(client);
  } else {
    connection.client = std::make_unique<httplib::ClientImpl>(address.host, address.port);
  }
  httplib::ClientImpl& client = *connection.client;
  client.set_keep_alive(true);
  // A request goes out in more than one write (head, then body); with Nagle's delay the second
  // waits for the server's delayed acknowledgement of the first, some 40 ms a request.
  client.set_tcp_nodelay(true);
  client.set_follow_location(false);
  client.set_url_encode(false);  // the transport's addresses are sent as they are
  client.set_compress(false);
  client.set_decompress(false);
  if (proxy && !proxy->unusable && !proxy->user.empty()) client.set_proxy_basic_auth(proxy->user, proxy->password);
}

void* https_open_connection() {
  try {
    return new HttpsConnection();
  } catch (...) {
    return nullptr;
  }
}

void https_close_connection(void* connection) {
  try {
    delete static_cast<HttpsConnection*>(connection);
  } catch (...) {
  }
}

bool header_named(const httplib::Headers& headers, const char* name) { return headers.find(name) != headers.end(); }

// What one request saw besides the library's error.
struct RequestTally {
  bool stopped = false;  // a sink said stop
  bool too_big = false;
  bool timed_out = false;
  uint64_t received = 0;
};

int32_t perform_once(HttpsConnection& connection, const HttpsAddress& address,
                     const std::optional<tw::sync_client::ProxyChoice>& proxy, const TwkHttpsRequest& request,
                     HttpsClock::time_point deadline) {
  httplib::ClientImpl& client = *connection.client;
  // A name is looked up only when a new connection is to be made; the library connects to the
  // address found, while the request and the certificate check keep the name.
  if (connection.resolved.empty() || client.is_socket_open() == 0) {
    const std::string& name = proxy ? proxy->host : address.host;
    std::string found;
    switch (resolve_within(name, deadline, found)) {
      case Resolved::Found: break;
      case Resolved::NotFound: return kTwkHttpsFailed;
      case Resolved::TimedOut: return kTwkHttpsTimedOut;
    }
    connection.resolved = found;
    if (proxy) client.set_proxy(found, proxy->port);
    else client.set_hostname_addr_map({{address.host, found}});
  }
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - HttpsClock::now());
  if (left.count() <= 0) return kTwkHttpsTimedOut;
  const auto connect = request.connect_timeout_ms > 0
                           ? std::min(left, std::chrono::microseconds(std::chrono::milliseconds(request.connect_timeout_ms)))
                           : left;
  client.set_connection_timeout(connect);
  // The library's waits count in whole milliseconds, cut down: a millisecond more keeps a wait
  // that ends the request from ending it before the deadline.
  const auto wait = left + std::chrono::milliseconds(1);
  client.set_read_timeout(wait);
  client.set_write_timeout(wait);

  httplib::Request call;
  switch (request.method) {
    case kTwkHttpsGet: call.method = "GET"; break;
    case kTwkHttpsPost: call.method = "POST"; break;
    case kTwkHttpsDelete: call.method = "DELETE"; break;
    default: return kTwkHttpsFailed;
  }
  call.path = address.target;
  for (size_t i = 0; i < request.header_count; ++i) {
    std::string_view line = request.header_lines[i];
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    call.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  if (!header_named(call.headers, "User-Agent") && nonempty(request.user_agent))
    call.headers.emplace("User-Agent", request.user_agent);
  // The body comes as it was stored, never compressed on the way.
  if (!header_named(call.headers, "Accept-Encoding")) call.headers.emplace("Accept-Encoding", "identity");
  if (request.body != nullptr) {
    call.body.assign(request.body, request.body_size);
    // An empty body still says so, as the request carries one (the library does so for POST).
    if (request.body_size == 0 && request.method == kTwkHttpsDelete && !header_named(call.headers, "Content-Length"))
      call.headers.emplace("Content-Length", "0");
  }

  RequestTally tally;
  call.response_handler = [&](const httplib::Response& response) {
    std::string line = response.version + ' ' + std::to_string(response.status) + ' ' + response.reason;
    if (request.on_header(request.user, line.data(), line.size()) == 0) {
      tally.stopped = true;
      return false;
    }
    for (const auto& [name, value] : response.headers) {
      line = name + ": " + value;
      if (request.on_header(request.user, line.data(), line.size()) == 0) {
        tally.stopped = true;
        return false;
      }
    }
    // An announced length above the cap is refused before a byte of the body is read.
    const auto length = response.headers.find("Content-Length");
    if (length != response.headers.end()) {
      char* end = nullptr;
      const unsigned long long announced = std::strtoull(length->second.c_str(), &end, 10);
      if (end != length->second.c_str() && announced > request.max_body) {
        tally.too_big = true;
        return false;
      }
    }
    return true;
  };
  call.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    if (HttpsClock::now() >= deadline) {
      tally.timed_out = true;
      return false;
    }
    tally.received += size;
    if (tally.received > request.max_body) {
      tally.too_big = true;
      return false;
    }
    if (request.on_body(request.user, data, size) == 0) {
      tally.stopped = true;
      return false;
    }
    return true;
  };

  connection.watch.deadline = deadline;
  connection.watch.cut = false;
  connection.watch.active = true;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  bool sent = false;
  {
    SigpipeHeld held;
    sent = client.send(call, response, error);
  }
  connection.watch.active = false;

  if (tally.too_big) return kTwkHttpsTooBig;
  if (sent && error == httplib::Error::Success) return kTwkHttpsDone;
  if (tally.stopped) return kTwkHttpsFailed;
  switch (error) {
    // The connection came up but the server's certificate chain (or the CA file naming whom to
    // trust) did not hold: the person must hear that, not "no connection".
    case httplib::Error::SSLServerVerification:
    case httplib::Error::SSLLoadingCerts: return kTwkHttpsUntrusted;
    case httplib::Error::ConnectionTimeout: return kTwkHttpsTimedOut;
    default: break;
  }
  if (tally.timed_out || connection.watch.cut || HttpsClock::now() >= deadline) return kTwkHttpsTimedOut;
  return kTwkHttpsFailed;
}

int32_t https_perform(void* opened, const TwkHttpsRequest* request) {
  auto* connection = static_cast<HttpsConnection*>(opened);
  if (connection == nullptr || request == nullptr || request->url == nullptr || request->on_header == nullptr ||
      request->on_body == nullptr)
    return kTwkHttpsFailed;
  try {
    // No limit (zero) is a day, as is any longer one: the deadline must stay a time the clock can hold.
    constexpr int64_t kLongestMs = 24 * 60 * 60 * 1000;
    const int64_t limit_ms = request->timeout_ms > 0 ? std::min(request->timeout_ms, kLongestMs) : kLongestMs;
    const HttpsClock::time_point deadline = HttpsClock::now() + std::chrono::milliseconds(limit_ms);
    const std::optional<HttpsAddress> address = split_address(request->url);
    if (!address) return kTwkHttpsFailed;
    const std::optional<tw::sync_client::ProxyChoice> proxy =
        tw::sync_client::proxy_for(address->secure ? "https" : "http", address->host, environment_value);
    const std::string key = client_key(*address, proxy, *request);
    if (connection->client == nullptr || connection->made_for != key) {
      connection->client.reset();
      connection->made_for.clear();
      set_up_client(*connection, *address, proxy, *request);
      connection->made_for = key;
    }
    if (connection->proxy_unusable) return kTwkHttpsFailed;
    if (connection->trust_unreadable) {
      connection->made_for.clear();  // the next request reads the file again
      return kTwkHttpsUntrusted;
    }
    int32_t outcome = perform_once(*connection, *address, proxy, *request, deadline);
    // A chain the folder could not complete is checked once more against the whole bundle before
    // it counts as untrusted; nothing of the request went out before the server was verified.
    if (outcome == kTwkHttpsUntrusted && connection->system_folder_only && !connection->bundle_added) {
      auto* secure = static_cast<httplib::SSLClient*>(connection->client.get());
      const char* bundle = X509_get_default_cert_file();
      connection->bundle_added = true;
      if (bundle != nullptr && SSL_CTX_load_verify_locations(secure->ssl_context(), bundle, nullptr) == 1)
        outcome = perform_once(*connection, *address, proxy, *request, deadline);
    }
    return outcome;
  } catch (...) {
    return kTwkHttpsFailed;
  }
}

constexpr TwkHttpsModule kModule{https_open_connection, https_close_connection, https_perform};

}  // namespace

extern "C" const TwkHttpsModule* twk_https_module_v3(void) { return &kModule; }
