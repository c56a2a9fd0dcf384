// Ed25519 signature checking, the one strict check every signed record of the system (sync
// lines, snapshots, purge requests, device lists, releases) goes through, so that every device
// agrees on which signatures hold whatever its library's own leniency. A key or signature of the
// wrong length is simply a signature that does not hold.
#pragma once

#include <cstdint>
#include <span>

namespace tw::core {

// True when `bytes` are 32 bytes encoding an acceptable point: the y-coordinate (sign bit
// cleared) is canonical (below 2^255 - 19) and not one of the five y-coordinates of the
// small-order points (0, 1, p - 1 and the two of order 8).
bool ed25519_point_ok(std::span<const uint8_t> bytes);

// True when `bytes` are an acceptable device public key: ed25519_point_ok, and the point lies on
// the curve in the prime-order subgroup. Keys of mixed order are refused, since verification
// rules differ on them and devices could split on whether a signature holds.
bool ed25519_device_key_ok(std::span<const uint8_t> bytes);

// True when `signature` is a valid Ed25519 signature (RFC 8032, pure) of `message` under
// `public_key`. In order: the signature is 64 bytes; the key passes ed25519_device_key_ok; the
// first half of the signature (R) passes ed25519_point_ok; its second half S, little-endian, is
// below the group order L; then the standard verification.
bool verify_ed25519(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature);

// verify_ed25519 for a key that has already passed ed25519_device_key_ok: every other check in
// the same order. The subgroup test of the key costs about as much as the verification itself,
// so a caller checking many signatures of one key tests the key once.
bool verify_ed25519_with_sound_key(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                                   std::span<const uint8_t> signature);

}  // namespace tw::core
