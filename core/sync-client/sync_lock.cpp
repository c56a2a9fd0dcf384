#include "core/sync-client/sync_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/platform/atomic_file.h"
#include "core/platform/clock.h"
#include "core/platform/file_lock.h"
#include "core/platform/process_state.h"
#include "core/platform/rename_no_replace.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/hex.h"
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

// When this computer booted, in UTC milliseconds, from the "btime" line of /proc/stat.
std::optional<int64_t> boot_time_ms() {
  auto text = platform::read_whole_file("/proc/stat");
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  const size_t at = rest.find("\nbtime ");
  if (at == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(at + 7);
  int64_t seconds = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
  return seconds * 1000;
}

// A process's start (clock ticks since boot) as UTC milliseconds, when the system tells both.
std::optional<int64_t> process_started_ms(int64_t start_ticks) {
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0 || start_ticks < 0) return std::nullopt;
  const std::optional<int64_t> boot = boot_time_ms();
  if (!boot) return std::nullopt;
  return *boot + start_ticks / ticks_per_second * 1000 + (start_ticks % ticks_per_second) * 1000 / ticks_per_second;
}

// Whether the process named by a lock's text can no longer be its holder: no process has its id
// on this computer, or the process that has it now started after the lock was written (the id
// was given again to another process). A lock of another form, or whose holder cannot be
// asked about, is not known to be dead: the age rule alone frees it.
bool lock_holder_dead(const std::optional<std::string>& text, std::optional<int64_t> modified_ms) {
  if (!text) return false;
  const std::optional<uint32_t> pid = sync_lock_holder_pid(*text);
  if (!pid) return false;
  const platform::ProcessState state = platform::process_state(*pid);
  if (state.run == platform::ProcessRun::Gone) return true;
  if (state.run != platform::ProcessRun::RunningSince || !modified_ms) return false;
  const std::optional<int64_t> started = process_started_ms(state.start);
  return started && *started > *modified_ms + kSyncLockStartSlackMs;
}

// A lock file left behind: older than the age limit, or naming a holder that is dead.
bool lock_left_behind(const std::optional<std::string>& text, std::optional<int64_t> modified_ms, int64_t now_ms) {
  if (modified_ms && sync_lock_is_stale(*modified_ms, now_ms)) return true;
  return lock_holder_dead(text, modified_ms);
}

// Moves a lock file left behind aside and deletes it, unless its holder touched it meanwhile:
// then it is put back under its own name and false says so.
bool clear_stale_lock(const fs::path& path, const std::optional<std::string>& first, const platform::Clock& clock,
                      const std::function<void(const fs::path&)>& moved_aside) {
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
  if (same && modified && lock_left_behind(second, modified, clock.now_ms())) {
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
  return core::to_hex(bytes);
}

std::optional<uint32_t> sync_lock_holder_pid(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  while (fields.size() < 4) {
    const size_t space = text.find(' ', from);
    fields.push_back(text.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  if (fields.size() != 3 || (fields[0] != "twk" && fields[0] != "desktop")) return std::nullopt;
  if (fields[2].size() != 24 || fields[2].find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = fields[1];
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t pid = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || pid == 0) return std::nullopt;
  return pid;
}

std::optional<uint32_t> sync_lock_holder(const fs::path& app_data) {
  const std::optional<std::string> text = lock_file_text(app_data / kSyncLockFileName);
  if (!text) return std::nullopt;
  return sync_lock_holder_pid(*text);
}

std::optional<SyncLock> take_sync_lock_observed(const fs::path& app_data, bool desktop, const platform::Clock& clock,
                                                const std::function<void(const fs::path& aside)>& moved_aside) {
  const fs::path path = app_data / kSyncLockFileName;
  if (auto modified = lock_file_modified_ms(path)) {
    const std::optional<std::string> text = lock_file_text(path);
    if (lock_left_behind(text, modified, clock.now_ms()) && !clear_stale_lock(path, text, clock, moved_aside)) {
      return std::nullopt;
    }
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

std::optional<SyncLock> take_sync_lock(const fs::path& app_data, bool desktop, const platform::Clock& clock) {
  return take_sync_lock_observed(app_data, desktop, clock, {});
}

std::optional<SyncLock> take_sync_lock(const fs::path& app_data, bool desktop) {
  return take_sync_lock(app_data, desktop, platform::system_clock());
}

}  // namespace tw::sync_client
