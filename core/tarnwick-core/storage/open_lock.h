// Opening a data folder is one process at a time. Making main.sqlite and its schema, the device
// id, vectors.sqlite, and the locked file with its key are each a look followed by a write: two
// processes started at once (an AI app that starts two servers, a command run while the app
// starts one) would both see nothing there and both make it, so that one fails ("table meta
// already exists", "database is locked") or, worse, the two keep different device ids or keys.
// The lock is `twk-open.lock` in the data folder, held only while an engine opens; the kernel
// drops it with the process, however the process ends.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/platform/file_lock.h"

namespace tw::core {

inline constexpr std::string_view kOpenLockFileName = "twk-open.lock";

class OpenLock {
 public:
  OpenLock() = default;
  explicit OpenLock(platform::FileHandle file) : file_(std::move(file)) {}
  bool held() const { return file_.is_open(); }

 private:
  platform::FileHandle file_;
};

// Takes the lock of `folder`, waiting up to `longest` for another process's open to end. A lock
// that cannot be had (a folder this user cannot write, an open that hangs elsewhere) gives an
// empty lock and the open goes on as before: the database's own locks still keep its file
// whole, and the schema steps look again inside their transaction.
OpenLock take_open_lock(const std::filesystem::path& folder,
                        std::chrono::milliseconds longest = std::chrono::seconds(10));

}  // namespace tw::core
