// Whether a file's bytes are held on this computer, standing in for the attributes that mark a
// cloud drive's placeholder (offline, recall on open, recall on data access). Linux has no such
// placeholders, so every file is held here; tests switch the answer for chosen paths.
#pragma once

#include <filesystem>
#include <functional>

namespace tw::platform {

// True unless a test's ScopedFilePresence says otherwise for the path.
bool file_is_held_here(const std::filesystem::path& path);

// While it lives, file_is_held_here gives `held(path)` for every path. Process-wide: scopes must
// not overlap or be made while other threads ask.
class ScopedFilePresence {
 public:
  explicit ScopedFilePresence(std::function<bool(const std::filesystem::path&)> held);
  ~ScopedFilePresence();
  ScopedFilePresence(const ScopedFilePresence&) = delete;
  ScopedFilePresence& operator=(const ScopedFilePresence&) = delete;
};

}  // namespace tw::platform
