/*
 * Answers from a process-wide override function when one is installed and says true otherwise; one
 * mutex guards the installing, clearing and copying of it.
 */
#include "core/platform/file_presence.h"

#include <mutex>
#include <utility>

namespace tw::platform {
namespace {

std::mutex& presence_mutex() {
  static std::mutex m;
  return m;
}

// Set only by tests, through ScopedFilePresence.
std::function<bool(const std::filesystem::path&)>& presence_override() {
  static std::function<bool(const std::filesystem::path&)> held;
  return held;
}

}  // namespace

bool file_is_held_here(const std::filesystem::path& path) {
  std::function<bool(const std::filesystem::path&)> held;
  {
    // Only the copy is made under the mutex, so `held` runs unlocked and may itself call
    // file_is_held_here without deadlocking.
    std::lock_guard lock(presence_mutex());
    held = presence_override();
  }
  return held ? held(path) : true;
}

ScopedFilePresence::ScopedFilePresence(std::function<bool(const std::filesystem::path&)> held) {
  std::lock_guard lock(presence_mutex());
  presence_override() = std::move(held);
}

ScopedFilePresence::~ScopedFilePresence() {
  std::lock_guard lock(presence_mutex());
  presence_override() = nullptr;
}

}  // namespace tw::platform
