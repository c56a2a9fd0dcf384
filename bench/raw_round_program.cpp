// The plain side of an empty sync round in the command-line sync benchmark: the network work of
// one round by the plainest means, in a fresh process. OpenSSL directly, as the system configures
// it (its configuration file loaded by the first TLS call), trusting what the child trusts: the
// file SSL_CERT_FILE names, loaded whole, beside a folder looked up by subject hash as the chain
// needs it (SSL_CERT_DIR, else the system's folder), the peer's certificate checked against the
// host (an IP address as an address). One TCP connection, one TLS handshake, then the requests
// the benchmark captured from a round of `twk` (the same heads and bodies; the server logged the
// header names in lower case and in its own order) sent in order on that one kept connection,
// each answer read whole by its Content-Length; the bearer token of the later requests is the one
// the token answer gave. Then sync.json is written through a temporary file and a rename, in the
// form twk gives it, with this run's time.
//
// Usage: twk_raw_round <host> <port> <request folder> <state folder> <device>
// The request folder holds "1.http", "2.http", … : each one whole request, "{token}" standing for
// the token. The program fails (status 1, nothing written) on any answer but 200.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kTokenMark = "{token}";

[[noreturn]] void fail(const std::string& what) {
  std::string text = what;
  if (unsigned long e = ERR_get_error(); e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += std::string(": ") + buf;
  }
  throw std::runtime_error(text);
}

int connect_to(const char* host, const char* port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) fail(std::string("cannot look up ") + host);
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) fail(std::string("cannot connect to ") + host);
  // Each request goes out in one write; no small write waits on the peer's delayed ack.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

SSL* handshake(SSL_CTX* ctx, int fd, const char* host) {
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) fail("SSL_new");
  in6_addr ip{};
  const bool literal = inet_pton(AF_INET, host, &ip) == 1 || inet_pton(AF_INET6, host, &ip) == 1;
  if (literal) {
    // An address is checked against the certificate's IP names and never sent as a server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) != 1) fail("cannot check the address");
  } else if (SSL_set1_host(ssl, host) != 1 || SSL_set_tlsext_host_name(ssl, host) != 1) {
    fail("cannot check the host name");
  }
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) fail("the TLS handshake failed");
  if (SSL_get_verify_result(ssl) != X509_V_OK) fail("the server's certificate does not verify");
  return ssl;
}

void write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0) fail("cannot send");
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads from the connection into `buffer` (which may hold the start of the next answer already).
void read_more(SSL* ssl, std::string& buffer) {
  char chunk[16384];
  const int n = SSL_read(ssl, chunk, sizeof chunk);
  if (n <= 0) fail("the connection ended inside an answer");
  buffer.append(chunk, static_cast<size_t>(n));
}

bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0; }

struct Answer {
  int status = 0;
  std::string body;
};

// One whole answer: the head up to its blank line, then Content-Length bytes of body.
Answer read_answer(SSL* ssl, std::string& buffer) {
  size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) read_more(ssl, buffer);
  const std::string_view head(buffer.data(), end);
  Answer answer;
  if (head.size() < 12 || !head.starts_with("HTTP/1.")) fail("not an HTTP answer");
  answer.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  size_t length = 0;
  bool sized = false;
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at < head.size();) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, (next == std::string_view::npos ? head.size() : next) - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && same_name(line.substr(0, colon), "content-length")) {
      length = std::strtoull(std::string(line.substr(colon + 1)).c_str(), nullptr, 10);
      sized = true;
    }
    at = next;
  }
  if (!sized) fail("an answer without Content-Length");
  const size_t body_at = end + 4;
  while (buffer.size() < body_at + length) read_more(ssl, buffer);
  answer.body = buffer.substr(body_at, length);
  buffer.erase(0, body_at + length);
  return answer;
}

// The text of the "token" member of a token answer, or "".
std::string token_of(const std::string& body) {
  constexpr std::string_view kMember = "\"token\":\"";
  const size_t at = body.find(kMember);
  if (at == std::string::npos) return "";
  const size_t from = at + kMember.size();
  const size_t to = body.find('"', from);
  return to == std::string::npos ? "" : body.substr(from, to - from);
}

bool read_request(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

void write_state(const std::string& folder, const std::string& device) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string text = "{\n  \"device\": \"" + device +
                           "\",\n  \"paused\": false,\n  \"listOwed\": false,\n  \"snapshotOwed\": false,\n"
                           "  \"lastSyncedAt\": " + std::to_string(now.count()) +
                           ",\n  \"removed\": false,\n  \"accountName\": null,\n  \"accountEmail\": null\n}";
  const std::string target = folder + "/sync.json";
  const std::string temp = target + "." + std::to_string(getpid()) + ".part";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write " + temp);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0 || !written || rename(temp.c_str(), target.c_str()) != 0) fail("cannot write " + target);
}

void run(const char* host, const char* port, const std::string& requests, const std::string& state,
         const std::string& device) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) fail("SSL_CTX_new");
  // The system's whole bundle is not read: a folder is searched only for the issuers it needs.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* folder = std::getenv(X509_get_default_cert_dir_env());
  if (file != nullptr && *file == '\0') file = nullptr;
  if (folder == nullptr || *folder == '\0') folder = X509_get_default_cert_dir();
  if (SSL_CTX_load_verify_locations(ctx, file, folder) != 1) fail("no trusted certificates");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int fd = connect_to(host, port);
  SSL* ssl = handshake(ctx, fd, host);
  std::string buffer;
  std::string token;
  std::string request;
  for (int n = 1; read_request(requests + "/" + std::to_string(n) + ".http", request); ++n) {
    if (const size_t mark = request.find(kTokenMark); mark != std::string::npos) request.replace(mark, kTokenMark.size(), token);
    write_all(ssl, request);
    const Answer answer = read_answer(ssl, buffer);
    if (answer.status != 200) fail("request " + std::to_string(n) + " answered " + std::to_string(answer.status));
    if (std::string t = token_of(answer.body); !t.empty()) token = std::move(t);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  write_state(state, device);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: twk_raw_round <host> <port> <request folder> <state folder> <device>\n", stderr);
    return 2;
  }
  try {
    run(argv[1], argv[2], argv[3], argv[4], argv[5]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twk_raw_round: %s\n", e.what());
    return 1;
  }
  return 0;
}
