// Text and bytes seen as each other without a copy: the signing, sealing and hashing calls take
// byte spans, and the records that hold their input or output are text. Each view lives no
// longer than what it looks at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::platform {

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The bytes of `text` to change in place (as a wipe does).
inline std::span<uint8_t> as_writable_bytes(std::string& text) {
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tw::platform
