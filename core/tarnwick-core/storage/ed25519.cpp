/*
 * Accepts or refuses Ed25519 keys and signatures by testing their encodings byte by byte before
 * libsodium sees them. Points are checked for a canonical y-coordinate outside a short list of
 * refused values, keys also for their subgroup, and the scalar half of a signature for its range.
 * The full verification tests the key and then hands over to the variant for keys already tested,
 * so both end in the same checks.
 */
#include "core/tarnwick-core/storage/ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/tarnwick-core/storage/sodium_ready.h"

namespace tw::core {
namespace {

// The y-coordinates (little-endian, sign bit clear) of the points of small order besides 0, 1
// and p - 1: the two points of order 8.
constexpr std::array<std::array<uint8_t, 32>, 2> kOrderEightY = {{
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<uint8_t, 32> kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether the little-endian numbers a and b satisfy a < b, compared from the top byte down.
bool little_endian_below(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  // The top byte weighs most, so the first difference found decides. Testing before decrementing
  // runs i from 31 down to 0 without wrapping the unsigned index.
  for (size_t i = 32; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  // Equal numbers are not below, so y = p and S = L are both refused.
  return false;
}

// The y-coordinates that are refused besides those of order 8: 0, 1 and p - 1.
constexpr std::array<uint8_t, 32> little_endian_of_small(uint8_t low) {
  std::array<uint8_t, 32> y{};
  y[0] = low;
  return y;
}
constexpr std::array<uint8_t, 32> kPMinusOne = {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr std::array<std::array<uint8_t, 32>, 3> kLowSmallOrderY = {little_endian_of_small(0),
                                                                    little_endian_of_small(1), kPMinusOne};

// The field prime p = 2^255 - 19, little-endian.
constexpr std::array<uint8_t, 32> kFieldPrime = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

}  // namespace

bool ed25519_point_ok(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return false;
  std::array<uint8_t, 32> y{};
  std::copy(bytes.begin(), bytes.end(), y.begin());
  // The top bit is the sign of x, not part of y. Clearing it lets one table entry match both
  // points that have that y.
  y[31] &= 0x7f;
  // Values such as p and p + 1 would be second encodings of 0 and 1. Refusing them here lets the
  // tables hold canonical forms only.
  if (!little_endian_below(y, kFieldPrime)) return false;
  const auto same = [&](const std::array<uint8_t, 32>& v) { return v == y; };
  return std::none_of(kLowSmallOrderY.begin(), kLowSmallOrderY.end(), same) &&
         std::none_of(kOrderEightY.begin(), kOrderEightY.end(), same);
}

bool ed25519_device_key_ok(std::span<const uint8_t> bytes) {
  // The point test comes first because it ensures 32 bytes, and libsodium's call below takes a
  // bare pointer without a length.
  if (!ed25519_point_ok(bytes) || !sodium_ready()) return false;
  // Also decodes the point and checks that it lies in the prime-order subgroup.
  return crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
}

bool verify_ed25519(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature) {
  if (signature.size() != crypto_sign_BYTES) return false;
  if (!ed25519_device_key_ok(public_key)) return false;
  return verify_ed25519_with_sound_key(public_key, message, signature);
}

bool verify_ed25519_with_sound_key(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                                   std::span<const uint8_t> signature) {
  // The lengths come first: the spans cut below need 64 bytes, and libsodium reads the key through
  // a bare pointer.
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (!ed25519_point_ok(signature.first(32))) return false;
  // S and S + L would satisfy the same equation, so without this bound one signature could be
  // rewritten into a second valid one.
  if (!little_endian_below(signature.subspan<32, 32>(), kGroupOrder)) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace tw::core
