/*
 * Marks a database folder as in use through an exclusively locked file, and learns from left-over
 * files whether an earlier engine ended without closing. take_session_lock first sweeps out the
 * dead lock files, then creates its own; the SessionLock it hands back deletes that file on
 * release.
 */
#include "core/tarnwick-core/storage/session_lock.h"

#include <system_error>

#include "core/tarnwick-core/storage/ids.h"

namespace tw::core {

SessionLock& SessionLock::operator=(SessionLock&& o) noexcept {
  if (this != &o) {
    // Our own file is closed and removed while path_ still names it; once the new path is moved
    // in, the old file could no longer be found.
    release();
    file_ = std::move(o.file_);
    path_ = std::move(o.path_);
  }
  return *this;
}

SessionLock::~SessionLock() { release(); }

void SessionLock::release() {
  if (!file_.is_open()) return;
  file_.close();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

SessionLockTaken take_session_lock(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path sessions = folder / "sessions";
  std::error_code ec;
  // Asked before create_directories below makes the folder, or a first run would look like a clean
  // earlier one.
  const bool existed = fs::is_directory(sessions, ec);
  bool stale_found = false;

  for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".lock") continue;
    auto file = platform::open_existing_read_write(p);
    if (!file) continue;
    if (platform::try_lock_exclusive(*file) != platform::TryLockResult::Acquired) continue;
    file->close();
    std::error_code rm;
    fs::remove(p, rm);
    stale_found = true;
  }

  fs::create_directories(sessions, ec);

  // The file is locked under a name that no newcomer looks at, then renamed into place: a
  // newcomer listing the folder in between can never take our fresh file for a dead one.
  const std::string id = new_uuid_v4_text();
  const fs::path pending = sessions / (id + ".new");
  const fs::path final_path = sessions / (id + ".lock");
  SessionLock lock;
  if (auto file = platform::create_new_read_write(pending)) {
    if (platform::lock_exclusive(*file)) {
      std::error_code mv;
      fs::rename(pending, final_path, mv);
      if (!mv) lock = SessionLock(std::move(*file), final_path);
    }
    // After a failed lock or rename the file still has its .new name, which the sweep above passes
    // over, so it is removed here.
    if (!lock.held()) {
      std::error_code rm;
      fs::remove(pending, rm);
    }
  }

  SessionLockTaken out;
  out.needs_check = !(existed && !stale_found && lock.held());
  out.lock = std::move(lock);
  return out;
}

}  // namespace tw::core
