// Ed25519 signature checking, the one primitive every signed record of the system is checked
// with. A key or signature of the wrong length is simply a signature that does not hold.
#pragma once

#include <cstdint>
#include <span>

namespace tw::core {

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under
// `public_key` (32 bytes).
bool verify_ed25519(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature);

}  // namespace tw::core
