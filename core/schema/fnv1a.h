// The 32-bit FNV-1a hash of a byte string. Colours and setting keys are derived from it, so the
// value must be the same on every device and in every app: offset basis 2166136261, prime
// 16777619, each byte exclusive-or'ed in before the multiplication, arithmetic modulo 2^32.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::schema {

constexpr uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace tw::schema
