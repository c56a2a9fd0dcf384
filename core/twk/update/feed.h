// The update feed: one small signed JSON document on the downloads server naming the newest
// version and, per platform, the file with its size, digest and release signatures. This file
// reads it (the records' own rules: unknown keys skipped, a key twice fails, an array form
// accepted), fetches it with the update client, and picks this build's entry and version.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/sync-client/transfer_failure.h"
#include "core/twk/update/update_settings.h"

namespace tw::update {

inline constexpr std::string_view kFeedPath = "/cli/latest.json";
// A feed is small; an answer past this is no feed (a hostile server could stream until the
// time-out otherwise).
inline constexpr uint64_t kFeedCap = 1 << 20;

struct FileRef {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> signature;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> signatureV2;
  bool operator==(const FileRef&) const = default;
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> minSupported;
  std::map<std::string, FileRef, std::less<>> files;  // sorted; a repeated key keeps the later
  bool operator==(const Feed&) const = default;
};

json::JsonResult<Feed> parse_feed(std::string_view text);
json::JsonResult<FileRef> parse_file_ref(std::string_view text);
// The writing form inside the update state: url, sha256, size, signature, version (both null
// when absent), then notes and signatureV2 only when present. Compact.
std::string file_ref_json(const FileRef& file);

// "404 Not Found": the status and its standard reason phrase (the code alone when it has none).
std::string status_text(uint16_t status);

struct HttpAnswer {
  uint16_t status = 0;
  std::string body;
  bool too_big = false;  // the body went past the cap and was not kept
  // Why a good answer's body could not be had whole ("the answer was cut off"); none when it was.
  std::optional<std::string> read_failure;
};

// The blocking HTTPS client of every self-update request: the whole request within the time-out,
// redirects returned as they are, User-Agent "twk/<version>", the settings' CA file trusted.
class UpdateClient {
 public:
  explicit UpdateClient(int timeout_seconds);
  ~UpdateClient();
  UpdateClient(UpdateClient&&) noexcept;
  UpdateClient& operator=(UpdateClient&&) noexcept;

  // GET, the body read up to `cap` bytes. A transport failure gives its cause and text
  // ("timeout", "no connection", ...).
  std::expected<HttpAnswer, sync_client::TransferFailure> get(const std::string& url, uint64_t cap);
  // POST of `body` with the given content type; the answer's body is not kept.
  std::expected<uint16_t, sync_client::TransferFailure> post(const std::string& url, std::string_view body,
                                                             std::string_view content_type);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

UpdateResult<UpdateClient> make_update_client(int timeout_seconds);

// A transport failure as an update error: `message` ("Could not reach {}", "Could not download
// {}") with the transport's text as the cause. An HTTPS module that could not be loaded is a
// damaged install instead, told in the cloud client's words ("twk could not load its HTTPS
// module ({why}). twk is damaged: reinstall it."), since no waiting or network mends it.
UpdateError transport_error(std::string message, sync_client::TransferFailure failure);

// The settings' origin followed by kFeedPath.
std::string feed_address();
// GET and read: "Could not reach {}" (or a damaged install, see transport_error), "{} answered
// {}." or "{} is not a twk feed.".
UpdateResult<Feed> check_feed(int timeout_seconds);
// The entry's version when this platform has an entry with one, else the feed's; must be plain:
// else "The twk feed names no valid version. Nothing was changed.".
UpdateResult<std::string> feed_version(const Feed& feed);
// The entry under kPlatformName (exact key), or null.
const FileRef* platform_file(const Feed& feed);

}  // namespace tw::update
