#include "core/testing/fake_cloud/https_front.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace tw::testing {
namespace {

std::string front_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Chunks small enough that a chunked answer is many frames for the reader.
constexpr size_t kFrontChunkBytes = 1 << 20;

}  // namespace

struct HttpsFront::Impl {
  explicit Impl(const TestCa& ca) : server(ca.cert_file.c_str(), ca.key_file.c_str()) {}

  httplib::SSLServer server;
  std::thread serving;
  std::atomic<bool> loop_ended = false;
  uint16_t port = 0;

  mutable std::mutex mutex;  // guards handler, log and stopping
  HttpHandler handler;
  std::vector<LoggedRequest> log;
  bool stopping = false;
  std::condition_variable stop_signal;
  // One request at a time reaches the handler, so a handler needs no locks of its own.
  std::mutex handler_turn;

  void serve(const httplib::Request& req, httplib::Response& res);
  // Waits real time for a delayed answer, cut short when the front stops.
  void wait_delay(int64_t ms) {
    std::unique_lock lock(mutex);
    stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }
};

void HttpsFront::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  HttpRequest request;
  request.method = req.method;
  // The raw target, so the handler sees the path and query exactly as sent.
  const std::string& target = req.target;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(front_lower(name), value);
  request.body = req.body;

  HttpHandler current;
  {
    std::lock_guard lock(mutex);
    log.push_back({request.method, request.path, request.query, request.headers, request.body.size(), req.remote_port});
    current = handler;
  }
  HttpResponse response;
  {
    std::lock_guard turn(handler_turn);
    if (current) {
      response = current(request);
    } else {
      response.status = 404;
      response.body.clear();
    }
  }

  if (response.delay_ms > 0) wait_delay(response.delay_ms);
  if (response.cut) {
    // The request took effect; its answer never arrives whole: the status line and headers go
    // out, then the connection ends before the body. Having seen a status, the client cannot
    // mistake this for a stale kept connection and quietly send the request again.
    res.status = 200;
    size_t announced = std::max<size_t>(response.body.size(), 1);
    res.set_content_provider(announced, response.content_type.empty() ? "application/json" : response.content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }

  res.status = response.status;
  for (auto& [name, value] : response.headers) res.headers.emplace(name, value);
  if (response.chunked) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    res.set_chunked_content_provider(response.content_type, [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      size_t n = std::min(kFrontChunkBytes, body->size() - offset);
      return sink.write(body->data() + offset, n);
    });
  } else if (!response.body.empty() || !response.content_type.empty()) {
    res.set_content(std::move(response.body), response.content_type);
  }
}

std::expected<std::unique_ptr<HttpsFront>, std::string> HttpsFront::start(const TestCa& ca, HttpHandler handler) {
  // A client that hangs up while an answer is written must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>(ca);
  if (!impl->server.is_valid()) return std::unexpected(std::string("the TLS server could not load its certificate"));
  impl->handler = std::move(handler);
  Impl* raw = impl.get();
  auto route = [raw](const httplib::Request& req, httplib::Response& res) { raw->serve(req, res); };
  impl->server.Get(".*", route);
  impl->server.Post(".*", route);
  impl->server.Delete(".*", route);
  impl->server.Put(".*", route);
  // Idle connections close soon, so stopping never waits long on a client's kept connection.
  impl->server.set_keep_alive_timeout(1);
  // A client keeps its one connection for a whole run, as it would with the real cloud, so a
  // long round or a benchmark does not pay a handshake every few requests.
  impl->server.set_keep_alive_max_count(1'000'000);
  int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("no free port on 127.0.0.1"));
  impl->port = static_cast<uint16_t>(port);
  impl->serving = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->loop_ended = true;
  });
  // bind_to_any_port already listens, so a client may connect at once; wait only for the thread
  // to enter the accept loop, so stop() cannot run before it and be missed.
  while (!impl->server.is_running() && !impl->loop_ended) std::this_thread::yield();
  if (impl->loop_ended) {
    impl->serving.join();
    return std::unexpected(std::string("the TLS server did not start serving"));
  }
  return std::unique_ptr<HttpsFront>(new HttpsFront(std::move(impl)));
}

HttpsFront::HttpsFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpsFront::~HttpsFront() { stop(); }

void HttpsFront::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server.stop();
  if (impl_->serving.joinable()) impl_->serving.join();
}

uint16_t HttpsFront::port() const { return impl_->port; }

std::string HttpsFront::base() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

void HttpsFront::set_handler(HttpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<LoggedRequest> HttpsFront::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void HttpsFront::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace tw::testing
