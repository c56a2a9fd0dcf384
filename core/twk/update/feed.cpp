/*
 * Fetches the update feed and picks what it offers this build. check_feed sends one GET through
 * UpdateClient, sorts the outcome into transport failure, bad status, cut body, oversized body or
 * unreadable JSON, and returns the parsed Feed. platform_file and feed_version then work on that
 * Feed without touching the network. The client and transport_error are shared with the other
 * update requests, such as the program download, so their failures are worded alike.
 */
#include "core/twk/update/feed.h"

#include <fmt/format.h>

#include "core/sync-client/cloud_error.h"
#include "core/sync-client/transfer.h"
#include "core/twk/version/version.h"
#include "core/twk/update/release_version.h"
#include "core/twk/update/update_records_json.h"

namespace tw::update {
namespace {

// An empty result means the code has no phrase here; status_text then shows the bare number, as
// for 599.
std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

json::JsonResult<Feed> parse_feed(std::string_view text) { return json::from_text<Feed>(text); }
json::JsonResult<FileRef> parse_file_ref(std::string_view text) { return json::from_text<FileRef>(text); }
std::string file_ref_json(const FileRef& file) { return json::to_json(file); }

std::string status_text(uint16_t status) {
  const std::string_view reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Holds the time-out beside the transfer because both get and post pass it twice, in the request
// and to perform.
struct UpdateClient::Impl {
  sync_client::Transfer transfer;
  int64_t timeout_ms = 0;
};

// The seconds are widened to 64 bits before the multiplication, so a large time-out does not
// overflow int; 600 becomes 600000 ms. The CA file and the HTTPS module are read from the settings
// once, when the client is made.
UpdateClient::UpdateClient(int timeout_seconds)
    : impl_(std::make_unique<Impl>(
          Impl{sync_client::Transfer(sync_client::TransferOptions{
                   fmt::format("twk/{}", cli::kVersion), update_settings().ca_file, update_settings().https_module}),
               int64_t(timeout_seconds) * 1000})) {}
// The destructor and the moves are defaulted here and not in the header, since unique_ptr can
// delete an Impl only where the type is complete.
UpdateClient::~UpdateClient() = default;
UpdateClient::UpdateClient(UpdateClient&&) noexcept = default;
UpdateClient& UpdateClient::operator=(UpdateClient&&) noexcept = default;

// An unexpected result means perform itself failed. Once a status has arrived the result is an
// HttpAnswer, even if the body was lost, so callers look at status, read_failure and too_big
// before they use the body.
std::expected<HttpAnswer, sync_client::TransferFailure> UpdateClient::get(const std::string& url, uint64_t cap) {
  sync_client::PreparedRequest request;
  request.method = sync_client::HttpMethod::Get;
  request.url = url;
  request.timeout_ms = impl_->timeout_ms;
  auto raw = impl_->transfer.perform(request, impl_->timeout_ms, cap);
  if (!raw) return std::unexpected(std::move(raw.error()));
  HttpAnswer answer;
  answer.status = raw->status;
  if (raw->body_failure) {
    // A status outside 2xx fails the caller whatever its body; a cut or oversized body of a
    // good answer is a failed read.
    if (raw->status < 200 || raw->status > 299) return answer;
    // An oversized body also arrives as a body failure. It is reported by the flag alone, so that
    // a caller can tell "too long" from "cut off" and word it differently.
    if (raw->too_big) {
      answer.too_big = true;
      return answer;
    }
    answer.read_failure = std::move(raw->body_failure);
    return answer;
  }
  answer.body = std::move(raw->body);
  return answer;
}

// Only the status is returned. A body failure is not looked at, so an answer whose body is cut or
// passes the 64 KiB cap still counts as answered.
std::expected<uint16_t, sync_client::TransferFailure> UpdateClient::post(const std::string& url, std::string_view body,
                                                                         std::string_view content_type) {
  sync_client::PreparedRequest request;
  request.method = sync_client::HttpMethod::Post;
  request.url = url;
  request.headers.emplace_back("content-type", std::string(content_type));
  request.body = std::string(body);
  request.timeout_ms = impl_->timeout_ms;
  auto raw = impl_->transfer.perform(request, impl_->timeout_ms, 64 * 1024);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return raw->status;
}

UpdateResult<UpdateClient> make_update_client(int timeout_seconds) { return UpdateClient(timeout_seconds); }

// Takes the failure by value and moves its texts out. When the module is missing, `message` is not
// used at all, because naming an address would point the user at the network.
UpdateError transport_error(std::string message, sync_client::TransferFailure failure) {
  if (failure.cause == sync_client::TransferFailure::Cause::ModuleMissing) {
    auto [damaged, fix] =
        sync_client::cloud_error_text(sync_client::CloudError::damaged(std::move(failure.module_fault)));
    return UpdateError{fmt::format("{} {}", damaged, fix), {}};
  }
  return UpdateError{std::move(message), {std::move(failure.text)}};
}

std::string feed_address() { return update_settings().origin + std::string(kFeedPath); }

UpdateResult<Feed> check_feed(int timeout_seconds) {
  const std::string address = feed_address();
  auto client = make_update_client(timeout_seconds);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = client->get(address, kFeedCap);
  if (!answer)
    return std::unexpected(transport_error(fmt::format("Could not reach {}", address), std::move(answer.error())));
  // The status is judged before the body, since get returns a bad status with neither body flag
  // set. A 404 whose body was cut therefore reads "answered 404 Not Found." and not "Could not
  // reach".
  if (answer->status < 200 || answer->status > 299) {
    return update_fail(fmt::format("{} answered {}.", address, status_text(answer->status)));
  }
  if (answer->read_failure) {
    return std::unexpected(UpdateError{fmt::format("Could not reach {}", address), {*answer->read_failure}});
  }
  const std::string not_feed = fmt::format("{} is not a twk feed.", address);
  if (answer->too_big) {
    return std::unexpected(UpdateError{not_feed, {fmt::format("the answer is longer than {} bytes", kFeedCap)}});
  }
  auto feed = parse_feed(answer->body);
  if (!feed) return std::unexpected(UpdateError{not_feed, {feed.error().text()}});
  return std::move(*feed);
}

// The pointer leads into the feed's own map, so it holds only while that Feed lives and the entry
// stays in it.
const FileRef* platform_file(const Feed& feed) {
  auto it = feed.files.find(kPlatformName);
  return it == feed.files.end() ? nullptr : &it->second;
}

UpdateResult<std::string> feed_version(const Feed& feed) {
  const FileRef* file = platform_file(feed);
  // Both branches are strings inside the feed, so this binds without a copy. An entry version that
  // is not plain fails the call; there is no fall back to the feed's version. With 0.1.7 in the
  // feed and 0.1.8 in the entry, 0.1.8 is offered, and that is also the version the signature
  // check uses.
  const std::string& offered = file && file->version ? *file->version : feed.version;
  if (!is_plain_version(offered)) return update_fail("The twk feed names no valid version. Nothing was changed.");
  return offered;
}

}  // namespace tw::update
