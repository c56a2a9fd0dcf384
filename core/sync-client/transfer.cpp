#include "core/sync-client/transfer.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

namespace tw::sync_client {
namespace {

void transfer_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the answer as libcurl hands it over, with the cap applied frame by frame.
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

size_t transfer_on_header(char* data, size_t size, size_t count, void* user) {
  auto* read = static_cast<CappedRead*>(user);
  take_header_line(read->head, std::string_view(data, size * count));
  return size * count;
}

// read_capped_body's frame step: a frame that would take the body past the cap ends the read
// before it is kept, so an answer is never held above the cap. A body of exactly the cap passes.
size_t transfer_on_body(char* data, size_t size, size_t count, void* user) {
  auto* read = static_cast<CappedRead*>(user);
  size_t n = size * count;
  if (read->body_unwanted()) {
    read->left_unread = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (read->body.size() + n > read->cap) {
    read->too_big = true;
    return CURL_WRITEFUNC_ERROR;
  }
  read->body.append(data, n);
  return n;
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

struct Transfer::Handle {
  CURL* curl = nullptr;
  std::mutex turn;  // one request at a time on the one connection
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Transfer::Transfer(TransferOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  transfer_global_init();
  handle_->curl = curl_easy_init();
}
Transfer::~Transfer() = default;
Transfer::Transfer(Transfer&&) noexcept = default;
Transfer& Transfer::operator=(Transfer&&) noexcept = default;

std::expected<RawAnswer, std::string> Transfer::perform(const PreparedRequest& request, int64_t timeout_ms,
                                                        uint64_t cap) {
  if (!handle_ || handle_->curl == nullptr) return std::unexpected(std::string("no connection"));
  std::lock_guard lock(handle_->turn);
  CURL* curl = handle_->curl;
  // Reset clears the last request's options but keeps its live connection and TLS session.
  curl_easy_reset(curl);

  CappedRead read;
  read.cap = cap;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip before large bodies.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(kConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout_ms));
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  // An announced length above the cap is refused before any byte of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(cap));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, transfer_on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &read);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, transfer_on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);

  static const char kNoBody[] = "";
  const char* body = request.body ? request.body->data() : kNoBody;
  curl_off_t body_size = request.body ? curl_off_t(request.body->size()) : 0;
  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Post:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
      break;
    case HttpMethod::Delete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
      }
      break;
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  RawAnswer answer;
  if (read.head.status_seen) {
    answer.status = read.head.status;
    answer.headers = std::move(read.head.headers);
    if (read.body_unwanted()) return answer;
  }
  if (read.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
    answer.body_failure = "the answer was too big";
    return answer;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(std::string("timeout"));
  if (rc != CURLE_OK || !read.head.status_seen) {
    if (!read.head.status_seen) return std::unexpected(std::string("no connection"));
    answer.body_failure = "the answer was cut off";
    return answer;
  }
  answer.body = std::move(read.body);
  return answer;
}

}  // namespace tw::sync_client
