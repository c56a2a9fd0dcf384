// The end-to-end state every engine holds: the locked key kept for the person's other devices
// and the database folders it has seen. Shared between threads behind its own mutex.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/locked/locked_key.h"

namespace tw::core {

struct LockedKeyRecord {
  std::string key_id;
  LockedKey key{};
  std::string device_id;
  std::filesystem::path folder;

  LockedKeyRecord() = default;
  LockedKeyRecord(const LockedKeyRecord&) = default;
  LockedKeyRecord& operator=(const LockedKeyRecord&) = default;
  ~LockedKeyRecord();
};

class E2eState {
 public:
  E2eState() = default;
  E2eState(const E2eState&) = delete;
  E2eState& operator=(const E2eState&) = delete;

  // Replaces the kept locked-key record.
  void set_locked_key(LockedKeyRecord record);
  // Adds a database folder unless one with the same path text is there already.
  void add_folder(const std::filesystem::path& folder);

  std::optional<LockedKeyRecord> locked_key() const;
  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mu_;
  std::optional<LockedKeyRecord> locked_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tw::core
