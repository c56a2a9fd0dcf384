#include "crdt/common/utf8.h"

#include "crdt/common/fault.h"

namespace vorn {

namespace {

// Walks well-formed UTF-8, calling `each(len)` with the byte length of every character; false at
// the first byte that breaks it.
template <class Each>
bool walk_utf8(std::span<const std::uint8_t> b, Each&& each) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      each(1);
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    each(len);
    i += len;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> b) {
  return walk_utf8(b, [](std::size_t) {});
}

std::optional<Utf8Lengths> checked_utf8_lengths(std::span<const std::uint8_t> bytes) {
  Utf8Lengths out;
  // Characters past U+FFFF, the four-byte ones, take two UTF-16 units.
  if (!walk_utf8(bytes, [&](std::size_t len) {
        ++out.chars;
        out.utf16 += len == 4 ? 2 : 1;
      }))
    return std::nullopt;
  return out;
}

std::size_t count_unicode_len(std::span<const std::uint8_t> bytes) {
  check(is_valid_utf8(bytes), "called `Result::unwrap()` on an `Err` value: Utf8Error");
  std::size_t count = 0;
  for (std::uint8_t c : bytes)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::size_t count_utf16_len(std::span<const std::uint8_t> b) {
  std::size_t units = 0, i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++units;
      ++i;
    } else if ((c & 0xE0) == 0xC0) {
      ++units;
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      ++units;
      i += 3;
    } else if ((c & 0xF8) == 0xF0) {
      check(i + 1 < b.size(), "invalid utf-8 lead byte");
      const bool astral = (c & 0x07) != 0 || (b[i + 1] & 0x30) != 0;
      units += astral ? 2 : 1;
      i += 4;
    } else {
      fault("invalid utf-8 lead byte");
    }
  }
  return units;
}

}  // namespace vorn
