#include "core/tarnwick-core/storage/open_lock.h"

#include <fcntl.h>

#include <thread>

namespace tw::core {

OpenLock take_open_lock(const std::filesystem::path& folder, std::chrono::milliseconds longest) {
  const std::filesystem::path path = folder / kOpenLockFileName;
  platform::FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.is_open()) return {};
  const auto until = std::chrono::steady_clock::now() + longest;
  for (;;) {
    switch (platform::try_lock_exclusive(file)) {
      case platform::TryLockResult::Acquired:
        return OpenLock(std::move(file));
      case platform::TryLockResult::Failed:
        return {};
      case platform::TryLockResult::HeldElsewhere:
        break;
    }
    // Another process is opening: its open takes milliseconds, so a short poll keeps this one's
    // wait close to that, and the bound keeps a hung opener from hanging this one.
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tw::core
