#include "core/sync-client/sync_lock.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/platform/atomic_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/rename_no_replace.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::sync_client {

namespace fs = std::filesystem;

namespace {

// The file's last-modified time in UTC milliseconds; nothing when its metadata cannot be read.
std::optional<int64_t> lock_file_modified_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<int64_t>(st.st_mtim.tv_nsec / 1'000'000);
}

std::optional<std::string> lock_file_text(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Moves a stale lock file aside and deletes it, unless its holder touched it meanwhile: then it
// is put back under its own name and false says so.
bool clear_stale_lock(const fs::path& path, const Clock& clock,
                      const std::function<void(const fs::path&)>& moved_aside) {
  const std::optional<std::string> first = lock_file_text(path);
  fs::path aside = path;
  aside += fmt::format(".{}.stale", sync_lock_token());
  std::error_code ec;
  // Only one of two processes that found the same stale file can move it; the other goes on to
  // the exclusive creation, which then fails while the winner holds its new lock.
  fs::rename(path, aside, ec);
  if (ec) return true;
  if (moved_aside) moved_aside(aside);
  const std::optional<std::string> second = lock_file_text(aside);
  const bool same = first.has_value() == second.has_value() && (!first || *first == *second);
  const std::optional<int64_t> modified = lock_file_modified_ms(aside);
  if (same && modified && sync_lock_is_stale(*modified, clock.now_ms())) {
    fs::remove(aside, ec);
    return true;
  }
  // Never over a lock someone took in the meantime: that holder keeps it.
  (void)platform::rename_no_replace(aside, path);
  fs::remove(aside, ec);
  return false;
}

}  // namespace

SyncLock::SyncLock(fs::path path, std::string content) : path_(std::move(path)), content_(std::move(content)) {}

SyncLock::SyncLock(SyncLock&& other) noexcept : path_(std::move(other.path_)), content_(std::move(other.content_)) {
  other.path_.clear();
  other.content_.clear();
}

SyncLock& SyncLock::operator=(SyncLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    content_ = std::move(other.content_);
    other.path_.clear();
    other.content_.clear();
  }
  return *this;
}

SyncLock::~SyncLock() { release(); }

bool SyncLock::is_ours() const {
  if (path_.empty()) return false;
  auto text = lock_file_text(path_);
  return text && *text == content_;
}

void SyncLock::release() noexcept {
  if (path_.empty()) return;
  // A lock that went stale and was taken over belongs to its new holder now.
  if (is_ours()) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  path_.clear();
}

bool sync_lock_is_stale(int64_t modified_ms, int64_t now_ms) {
  if (modified_ms > now_ms) return false;
  return now_ms - modified_ms > kSyncLockStaleMs;
}

std::string sync_lock_token() {
  std::array<uint8_t, 12> bytes{};
  core::random_bytes(bytes);
  std::string token;
  token.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) fmt::format_to(std::back_inserter(token), "{:02x}", b);
  return token;
}

std::optional<SyncLock> take_sync_lock_observed(const fs::path& app_data, bool desktop, const Clock& clock,
                                                const std::function<void(const fs::path& aside)>& moved_aside) {
  const fs::path path = app_data / kSyncLockFileName;
  if (auto modified = lock_file_modified_ms(path); modified && sync_lock_is_stale(*modified, clock.now_ms())) {
    if (!clear_stale_lock(path, clock, moved_aside)) return std::nullopt;
  }
  auto file = platform::create_new_read_write(path);
  if (!file) return std::nullopt;
  const std::string content =
      fmt::format("{} {} {}", desktop ? "desktop" : "twk", platform::current_process_id(), sync_lock_token());
  // A partly written file stays and goes stale within a minute, as the lock of a dead process.
  if (!platform::write_all(file->fd(), content)) return std::nullopt;
  file->close();
  return SyncLock(path, content);
}

std::optional<SyncLock> take_sync_lock(const fs::path& app_data, bool desktop, const Clock& clock) {
  return take_sync_lock_observed(app_data, desktop, clock, {});
}

std::optional<SyncLock> take_sync_lock(const fs::path& app_data, bool desktop) {
  return take_sync_lock(app_data, desktop, system_clock());
}

}  // namespace tw::sync_client
