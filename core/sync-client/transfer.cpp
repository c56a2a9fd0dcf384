#include "core/sync-client/transfer.h"

#include <cctype>
#include <mutex>
#include <string_view>

#include "core/platform/environment.h"
#include "core/sync-client/https_module_loader.h"

namespace tw::sync_client {
namespace {

// Collects the answer as the HTTPS module hands it over, with the cap applied frame by frame.
struct CappedRead {
  uint64_t cap = 0;
  AnswerHead head;
  std::string body;
  bool too_big = false;
  bool left_unread = false;

  bool body_unwanted() const { return head.status == 429 || head.status >= 500; }
};

std::string_view transfer_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

int32_t transfer_on_header(void* user, const char* data, size_t size) {
  auto* read = static_cast<CappedRead*>(user);
  take_header_line(read->head, std::string_view(data, size));
  return 1;
}

// read_capped_body's frame step: a frame that would take the body past the cap ends the read
// before it is kept, so an answer is never held above the cap. A body of exactly the cap passes.
int32_t transfer_on_body(void* user, const char* data, size_t size) {
  auto* read = static_cast<CappedRead*>(user);
  if (read->body_unwanted()) {
    read->left_unread = true;
    return 0;
  }
  if (read->body.size() + size > read->cap) {
    read->too_big = true;
    return 0;
  }
  read->body.append(data, size);
  return 1;
}

}  // namespace

void take_header_line(AnswerHead& head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    size_t space = line.find(' ');
    unsigned status = 0;
    if (space != std::string_view::npos) {
      // Three digits at most: a longer run is no status.
      for (size_t i = space + 1; i < line.size() && i < space + 5 && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + unsigned(line[i] - '0');
    }
    head.status = static_cast<uint16_t>(status > 999 ? 0 : status);
    head.status_seen = head.status >= 200;
    head.headers.clear();
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(transfer_trim(line.substr(0, colon)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  head.headers.emplace_back(std::move(name), std::string(transfer_trim(line.substr(colon + 1))));
}

// The connection is opened on the first request, so that making a transport (every cloud client
// and the update feed make one) loads nothing: a process that sends nothing never maps the HTTP
// client library.
struct Transfer::Handle {
  const TwkHttpsModule* module = nullptr;
  void* connection = nullptr;
  std::mutex turn;  // one request at a time on the one connection
  ~Handle() {
    if (module != nullptr) module->close_connection(connection);
  }
};

std::string trusted_ca_folder() {
  if (auto named = platform::env_var_nonempty("SSL_CERT_DIR")) return std::string(*named);
  return {};
}

std::string trusted_ca_file(std::string given) {
  if (!given.empty()) return given;
  if (auto named = platform::env_var_nonempty("SSL_CERT_FILE")) return std::string(*named);
  return {};
}

Transfer::Transfer(TransferOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  options_.ca_file = trusted_ca_file(std::move(options_.ca_file));
  ca_folder_ = trusted_ca_folder();
}
Transfer::~Transfer() = default;
Transfer::Transfer(Transfer&&) noexcept = default;
Transfer& Transfer::operator=(Transfer&&) noexcept = default;

std::expected<RawAnswer, TransferFailure> Transfer::perform(const PreparedRequest& request, int64_t timeout_ms,
                                                            uint64_t cap) {
  if (!handle_) return std::unexpected(TransferFailure::network("no connection"));
  std::lock_guard lock(handle_->turn);
  if (handle_->module == nullptr) {
    const HttpsModuleLoad& module = options_.module != nullptr ? *options_.module : https_module();
    if (!module) return std::unexpected(module.error());
    handle_->module = *module;
    handle_->connection = handle_->module->open_connection();
  }
  if (handle_->connection == nullptr) return std::unexpected(TransferFailure::network("no connection"));

  CappedRead read;
  read.cap = cap;
  std::vector<std::string> header_texts;
  header_texts.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) header_texts.push_back(name + ": " + value);
  std::vector<const char*> header_lines;
  header_lines.reserve(header_texts.size());
  for (const std::string& line : header_texts) header_lines.push_back(line.c_str());

  TwkHttpsRequest call{};
  call.url = request.url.c_str();
  switch (request.method) {
    case HttpMethod::Get: call.method = kTwkHttpsGet; break;
    case HttpMethod::Post: call.method = kTwkHttpsPost; break;
    case HttpMethod::Delete: call.method = kTwkHttpsDelete; break;
  }
  call.header_lines = header_lines.data();
  call.header_count = header_lines.size();
  call.body = request.body ? request.body->data() : nullptr;
  call.body_size = request.body ? request.body->size() : 0;
  call.user_agent = options_.user_agent.c_str();
  call.ca_file = options_.ca_file.c_str();
  call.ca_folder = ca_folder_.c_str();
  call.connect_timeout_ms = kConnectTimeoutMs;
  call.timeout_ms = timeout_ms;
  // An announced length above the cap is refused before any byte of the body is read.
  call.max_body = cap;
  call.on_header = transfer_on_header;
  call.on_body = transfer_on_body;
  call.user = &read;
  const int32_t outcome = handle_->module->perform(handle_->connection, &call);

  RawAnswer answer;
  if (read.head.status_seen) {
    answer.status = read.head.status;
    answer.headers = std::move(read.head.headers);
    if (read.body_unwanted()) return answer;
  }
  if (read.too_big || outcome == kTwkHttpsTooBig) {
    answer.body_failure = "the answer was too big";
    answer.too_big = true;
    return answer;
  }
  if (outcome == kTwkHttpsTimedOut) return std::unexpected(TransferFailure::timed_out());
  if (outcome == kTwkHttpsUntrusted) return std::unexpected(TransferFailure::untrusted());
  if (outcome != kTwkHttpsDone || !read.head.status_seen) {
    if (!read.head.status_seen) return std::unexpected(TransferFailure::network("no connection"));
    answer.body_failure = "the answer was cut off";
    return answer;
  }
  answer.body = std::move(read.body);
  return answer;
}

}  // namespace tw::sync_client
