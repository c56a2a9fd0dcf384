// twk-sync.lock: only one process on a computer runs a sync round for an account at a time (the
// desktop app, a twk command, or twk mcp's live thread). The lock is the file created
// exclusively in the app-data folder, holding "<kind> <pid> <24 hex digits>" with no line end,
// and released by deleting it while it still holds the holder's own text. A file left by a
// process that died is taken over: at once when the process it names is not running on this
// computer (or its id now belongs to a process started after the file was written), and in any
// case once it was last modified more than 60 seconds ago (the only rule for a file whose holder
// cannot be asked about, as one written on another computer). It is moved aside under a random
// name, checked unchanged and still left behind, deleted, and the lock is taken. Nobody waits
// for the lock; a process that does not get it skips its round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"

namespace tw::sync_client {

inline constexpr std::string_view kSyncLockFileName = "twk-sync.lock";
// A lock file older than this (strictly) is stale.
inline constexpr int64_t kSyncLockStaleMs = 60'000;
// A live process whose start lies more than this after the lock file was written cannot have
// written it: its id was reused. The slack covers the boot time's whole seconds.
inline constexpr int64_t kSyncLockStartSlackMs = 2'000;

// A held lock; dropping it deletes the file when it still holds `content`. Move-only.
class SyncLock {
 public:
  SyncLock(std::filesystem::path path, std::string content);
  SyncLock(SyncLock&& other) noexcept;
  SyncLock& operator=(SyncLock&& other) noexcept;
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;
  ~SyncLock();

  const std::filesystem::path& path() const { return path_; }
  const std::string& content() const { return content_; }
  // The file can be read and its text equals content().
  bool is_ours() const;

 private:
  void release() noexcept;

  std::filesystem::path path_;
  std::string content_;
};

// Whether a file last modified at `modified_ms` is stale at `now_ms`: more than 60 s old; a time
// in the future has no age and is not stale.
bool sync_lock_is_stale(int64_t modified_ms, int64_t now_ms);
// The holder's process id in a lock's text "<twk|desktop> <pid> <24 hex digits>"; nothing for a
// text of another form.
std::optional<uint32_t> sync_lock_holder_pid(std::string_view text);
// The process id named by the folder's lock file, when there is one of that form.
std::optional<uint32_t> sync_lock_holder(const std::filesystem::path& app_data);
// 12 random bytes as 24 lower-case hexadecimal digits.
std::string sync_lock_token();

// The lock of the folder, or nothing when another process holds it or it could not be created
// or written. `desktop` selects the holder kind "desktop"; twk passes false. "Now" comes from
// `clock`.
std::optional<SyncLock> take_sync_lock(const std::filesystem::path& app_data, bool desktop,
                                       const platform::Clock& clock);
std::optional<SyncLock> take_sync_lock(const std::filesystem::path& app_data, bool desktop);

// take_sync_lock with a call made right after a stale file was moved aside (before its second
// reading), so tests can play another process that touches the lock at that moment.
std::optional<SyncLock> take_sync_lock_observed(const std::filesystem::path& app_data, bool desktop,
                                                const platform::Clock& clock,
                                                const std::function<void(const std::filesystem::path& aside)>& moved_aside);

}  // namespace tw::sync_client
