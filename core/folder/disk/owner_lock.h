// The visible folder's ownership lock, `.tarnwick/owner.lock`: one program at a time writes a
// folder, and it says so in this file, renewing a heartbeat while it runs. A lock counts only
// while its heartbeat is fresh and its process has not been seen gone or replaced, so a holder
// that dies frees the folder within a minute, and at once when its process is seen to be gone.
//
// Several processes may run these operations on one file at once. The file is always replaced
// whole, so a reader sees an old or a new record; two takers of a free lock may both succeed,
// and the one whose token is no longer in the file learns it at its next beat. Failures to write
// or remove the file are ignored: the next beat tries again.
//
// Time is given by the caller (ms since 1970) and the process check is injectable, so the rules
// can be shown without waiting a minute.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/records.h"
#include "core/platform/process_state.h"

namespace tw::folder {

inline constexpr std::string_view kOwnerLockFile = "owner.lock";
// A heartbeat this old still counts; one millisecond more and the lock is dead.
inline constexpr int64_t kOwnerLockFreshMs = 59'999;
// The holder renews its heartbeat once more than this has passed since the last renewal.
inline constexpr int64_t kOwnerLockBeatAfterMs = 14'999;

// What the system says of a process id; empty means platform::process_state.
using ProcessQuery = std::function<platform::ProcessState(uint32_t pid)>;

// Whether the lock still holds the folder at `now_ms`: its heartbeat is at most 59,999 ms old,
// and its process is not gone nor running with a start time other than the lock's `procStart`.
// A process that cannot be asked, or whose start time is unknown, counts as the holder; so does
// any process when the lock has no `procStart`.
bool lock_is_live(const OwnerLock& lock, int64_t now_ms, const ProcessQuery& ask = {});

// Who takes or holds a lock: its kind, its process id and its token, a text made once per worker
// start and kept for the worker's life.
struct LockTaker {
  OwnerKind kind = OwnerKind::Twk;
  uint32_t pid = 0;
  std::string token;
};

// A lock taken: the lock now in the file and, when the file held a dead lock of another
// holder, that lock (the worker notes the take-over).
struct OwnerLockTaken {
  OwnerLock lock;
  std::optional<OwnerLock> taken_over;
  bool operator==(const OwnerLockTaken&) const = default;
};

// Taken, or the live lock of another holder that keeps the folder.
using TakeOwnerLockResult = std::expected<OwnerLockTaken, OwnerLock>;

// The decision alone, over the lock found in the file (none when missing or unreadable): a lock
// with the taker's token or process id is simply replaced; a live lock of another holder keeps
// the folder unless the taker is the desktop app and the holder is not; anything else is
// replaced, a dead lock of another holder being handed back as taken over. The new lock has the
// taker's kind, pid and token, `now_ms` as its start and heartbeat, and `own_start` as its
// `procStart`.
TakeOwnerLockResult decide_owner_lock(const std::optional<OwnerLock>& found, const LockTaker& taker, int64_t now_ms,
                                      std::optional<int64_t> own_start, const ProcessQuery& ask = {});

// The lock in the file; nothing when the file is missing, unreadable or not a valid record.
std::optional<OwnerLock> read_owner_lock_file(const std::filesystem::path& lock_path);

// Takes the folder for this process (its own pid, and its start time when the system gives it)
// as `kind` with `token`, writing the new lock with write_file_atomic when taken.
TakeOwnerLockResult take_owner_lock(const std::filesystem::path& lock_path, OwnerKind kind, std::string_view token,
                                    int64_t now_ms, const ProcessQuery& ask = {});

// Renews the heartbeat to `now_ms` when the file holds `token`. True while the lock is still the
// caller's (also when there is no readable lock: nothing is written then); false when another
// holder's token is in the file, which is left alone.
bool beat_owner_lock(const std::filesystem::path& lock_path, std::string_view token, int64_t now_ms);

// Removes the file when it holds `token`; a lock of another holder stays. Failures are ignored.
void release_owner_lock(const std::filesystem::path& lock_path, std::string_view token,
                        const RetrySleep& sleep = {});

}  // namespace tw::folder
