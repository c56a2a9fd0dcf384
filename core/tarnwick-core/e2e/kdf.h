// The one key derivation of the end-to-end seals, HKDF-SHA256, and the key ids of derived keys.
// Derived keys live in WipedKey, which overwrites itself with zeros whenever it goes away, so a
// caller that keeps a derived key in one cannot leave it behind in freed memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/tarnwick-core/e2e/e2e_error.h"

namespace tw::core {

// Overwrites the bytes with zeros in a way the compiler does not drop.
void wipe_bytes(std::span<uint8_t> bytes);

// 32 bytes of key material that are wiped when destroyed.
struct WipedKey {
  std::array<uint8_t, 32> bytes{};

  WipedKey() = default;
  explicit WipedKey(std::span<const uint8_t, 32> from);
  WipedKey(const WipedKey& other) = default;
  WipedKey& operator=(const WipedKey& other) = default;
  ~WipedKey() { wipe_bytes(bytes); }

  std::span<const uint8_t, 32> span() const { return bytes; }
  uint8_t* data() { return bytes.data(); }
  bool operator==(const WipedKey&) const = default;
};

// HKDF-SHA256: extract with the salt as HMAC key, expand with the info parts joined without
// separators, 32 bytes out. The working buffers are wiped; it cannot fail for this length.
WipedKey derive_key(std::span<const uint8_t> salt, std::span<const uint8_t> key_material,
                    std::initializer_list<std::span<const uint8_t>> info = {});

// The id of a derived key: HKDF-SHA256 with the key-id label as salt, the key as input and empty
// info, 16 bytes out.
KeyId key_id(std::span<const uint8_t, 32> key);

}  // namespace tw::core
