// The folder seal: how files of locked items that live outside the databases (in the visible
// folder, in restore copies) are encrypted with the account's locked key and read back.
//
// A sealed value is "TWE1", a 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte
// tag, so always 32 bytes longer than the plain bytes; the four magic bytes are authenticated
// with it. The seal key is derived from the locked key with HKDF-SHA-256 under fixed labels, so
// every process of the same account reads every other's seals, and a value sealed under another
// account's key, or changed in any byte, does not open.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/locked_key.h"

namespace tw::core {

inline constexpr size_t kSealOverhead = 4 + 12 + 16;

// The 32-byte AES key of the seal, derived from the locked key.
Result<LockedKey> folder_seal_key(const LockedKey& locked_key);

Result<std::vector<uint8_t>> seal_locked_bytes(const LockedKey& locked_key, std::span<const uint8_t> plain);
// The invalid error "This locked file cannot be opened: ..." for anything that is not a sealed
// value of this key.
Result<std::vector<uint8_t>> open_locked_bytes(const LockedKey& locked_key, std::span<const uint8_t> sealed);

// The seal with the key an engine opened with (Engine::locked()); while locked items are off,
// both fail with the notAllowed error "Locked items are not available: {reason}".
Result<std::vector<uint8_t>> seal_locked(const LockedKeyState& state, std::span<const uint8_t> plain);
Result<std::vector<uint8_t>> require_locked(const LockedKeyState& state, std::span<const uint8_t> sealed);

}  // namespace tw::core
