#include "core/folder/disk/owner_lock.h"

#include <chrono>

#include "core/platform/atomic_file.h"

namespace tw::folder {

namespace {

platform::ProcessState ask_about_process(const ProcessQuery& ask, uint32_t pid) {
  return ask ? ask(pid) : platform::process_state(pid);
}

void write_owner_lock_file(const std::filesystem::path& lock_path, const OwnerLock& lock) {
  // Ignored on failure: the holder still holds the folder, and its next beat writes again.
  (void)write_file_atomic(lock_path, write_owner_lock_json(lock));
}

}  // namespace

bool lock_is_live(const OwnerLock& lock, int64_t now_ms, const ProcessQuery& ask) {
  // Compared this way round so that no heartbeat read from the file can overflow the
  // subtraction (now is never negative).
  if (lock.heartbeat_at < now_ms - kOwnerLockFreshMs) return false;
  const platform::ProcessState state = ask_about_process(ask, lock.pid);
  switch (state.run) {
    case platform::ProcessRun::Gone:
      return false;
    case platform::ProcessRun::RunningSince:
      // The id now belongs to another process than the one that took the lock.
      return !lock.proc_start || *lock.proc_start == state.start;
    case platform::ProcessRun::Running:
    case platform::ProcessRun::Unknown:
      break;
  }
  return true;
}

TakeOwnerLockResult decide_owner_lock(const std::optional<OwnerLock>& found, const LockTaker& taker, int64_t now_ms,
                                      std::optional<int64_t> own_start, const ProcessQuery& ask) {
  std::optional<OwnerLock> taken_over;
  if (found && found->token != taker.token && found->pid != taker.pid) {
    if (lock_is_live(*found, now_ms, ask)) {
      // The desktop app takes a folder over from any live holder but another desktop app.
      const bool desktop_over_other = taker.kind == OwnerKind::Desktop && found->owner != OwnerKind::Desktop;
      if (!desktop_over_other) return std::unexpected(*found);
    } else {
      taken_over = *found;
    }
  }
  OwnerLock lock{taker.kind, taker.pid, taker.token, now_ms, now_ms, own_start};
  return OwnerLockTaken{std::move(lock), std::move(taken_over)};
}

std::optional<OwnerLock> read_owner_lock_file(const std::filesystem::path& lock_path) {
  // Read as a folder file: never through a link, and a pipe or device planted at the name is no
  // lock rather than a wait. No .tarnwick means no lock.
  auto dot_folder = canonical_folder_root(lock_path.parent_path());
  if (!dot_folder) return std::nullopt;
  auto bytes = read_folder_bytes(*dot_folder, lock_path.filename().string());
  if (!bytes) return std::nullopt;
  auto lock = owner_lock_from_json(*bytes);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

TakeOwnerLockResult take_owner_lock(const std::filesystem::path& lock_path, OwnerKind kind, std::string_view token,
                                    int64_t now_ms, const ProcessQuery& ask) {
  LockTaker taker{kind, static_cast<uint32_t>(platform::current_process_id()), std::string(token)};
  const platform::ProcessState self = ask_about_process(ask, taker.pid);
  std::optional<int64_t> own_start;
  if (self.run == platform::ProcessRun::RunningSince) own_start = self.start;
  TakeOwnerLockResult result = decide_owner_lock(read_owner_lock_file(lock_path), taker, now_ms, own_start, ask);
  if (result) write_owner_lock_file(lock_path, result->lock);
  return result;
}

bool beat_owner_lock(const std::filesystem::path& lock_path, std::string_view token, int64_t now_ms) {
  std::optional<OwnerLock> lock = read_owner_lock_file(lock_path);
  // A lock that is gone or does not read is not written again: the holder has nothing to renew,
  // and writing would bring back a lock that someone removed.
  if (!lock) return true;
  if (lock->token != token) return false;
  lock->heartbeat_at = now_ms;
  write_owner_lock_file(lock_path, *lock);
  return true;
}

void release_owner_lock(const std::filesystem::path& lock_path, std::string_view token, const RetrySleep& sleep) {
  std::optional<OwnerLock> lock = read_owner_lock_file(lock_path);
  if (!lock || lock->token != token) return;
  (void)remove_file_with_retry(lock_path, sleep);
}

}  // namespace tw::folder
