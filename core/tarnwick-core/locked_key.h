// The key of locked.sqlite, the encrypted file that holds every entry closed to AI or hidden,
// as an engine opened with it: ready with the key and where it was found, or off with the one
// sentence that tells the person why locked items are unavailable.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/schema/error.h"
#include "core/tarnwick-core/sqlite.h"

namespace tw::core {

using LockedKey = std::array<uint8_t, 32>;

enum class LockedKeySource { Keychain, File, Env };

struct LockedReady {
  LockedKey key{};
  LockedKeySource source = LockedKeySource::Env;
};

struct LockedOff {
  std::string reason;  // shown after "Locked items are not available: "
};

// The key bytes are overwritten with zeros when the state goes.
class LockedKeyState {
 public:
  LockedKeyState() : v_(LockedOff{}) {}
  LockedKeyState(LockedReady r) : v_(std::move(r)) {}
  LockedKeyState(LockedOff o) : v_(std::move(o)) {}
  LockedKeyState(const LockedKeyState&) = default;
  LockedKeyState(LockedKeyState&&) noexcept = default;
  LockedKeyState& operator=(const LockedKeyState&) = default;
  LockedKeyState& operator=(LockedKeyState&&) noexcept = default;
  ~LockedKeyState();

  bool ready() const { return std::holds_alternative<LockedReady>(v_); }
  const LockedReady* ready_state() const { return std::get_if<LockedReady>(&v_); }
  const LockedOff* off_state() const { return std::get_if<LockedOff>(&v_); }

 private:
  std::variant<LockedReady, LockedOff> v_;
};

// How an engine is to find the key: look it up for its own folder, for another folder's
// locked.sqlite (restoring a copy), or take the given key.
struct LockedFind {};
struct LockedForFolder {
  std::filesystem::path folder;
};
struct LockedGiven {
  LockedKey key{};
};
using LockedKeyRequest = std::variant<LockedFind, LockedForFolder, LockedGiven>;

// Settles the locked key for an engine opening `folder` on `conn` (main.sqlite, upgraded).
Result<LockedKeyState> settle_locked_key(Connection& conn, const std::filesystem::path& folder,
                                         const LockedKeyRequest& request);

}  // namespace tw::core
