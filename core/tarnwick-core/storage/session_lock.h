// The proof that an engine is running on a database folder: an exclusively locked file
// `sessions/<uuid>.lock`. A lock file that a newcomer can lock belongs to an engine that ended
// without closing, which is the sign that main.sqlite deserves a quick check.
#pragma once

#include <filesystem>

#include "core/platform/file_lock.h"

namespace tw::core {

class SessionLock {
 public:
  SessionLock() = default;
  SessionLock(platform::FileHandle file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  SessionLock(SessionLock&&) noexcept = default;
  SessionLock& operator=(SessionLock&& o) noexcept;
  ~SessionLock();

  bool held() const { return file_.is_open(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  void release();

  platform::FileHandle file_;
  std::filesystem::path path_;
};

struct SessionLockTaken {
  SessionLock lock;
  // True unless the sessions folder existed, no stale lock was found and ours is held.
  bool needs_check = true;
};

// Clears the lock files of engines that are gone and takes a new lock for this engine.
// Never fails: without a lock the engine runs on, and the next open checks the file.
SessionLockTaken take_session_lock(const std::filesystem::path& folder);

}  // namespace tw::core
