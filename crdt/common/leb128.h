// LEB128 numbers as the engine's byte forms write them: unsigned (7 bits a byte, lowest group
// first), zigzag-signed over it, and the two's-complement signed form of the op value codec.
// Readers work on a cursor over borrowed bytes, never read past its end, and leave the cursor
// where it was when they fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorn {

enum class Leb128Error : std::uint8_t { End, TooLong };

// A read position over borrowed bytes.
struct ByteCursor {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;

  ByteCursor() = default;
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : p(bytes.data()), end(bytes.data() + bytes.size()) {}
  std::size_t remaining() const { return static_cast<std::size_t>(end - p); }
  bool empty() const { return p == end; }
  std::span<const std::uint8_t> rest() const { return {p, remaining()}; }
};

struct Leb128Read {
  std::uint64_t value = 0;
  std::optional<Leb128Error> error;
  bool ok() const { return !error; }
};

// An unsigned LEB128 of at most `max_bytes` bytes whose last byte is at most `last_max`: 10 and 1
// for 64-bit values, 5 and 15 for 32-bit ones.
inline Leb128Read read_uleb(ByteCursor& c, int max_bytes = 10, std::uint8_t last_max = 1) {
  std::uint64_t v = 0;
  const std::uint8_t* q = c.p;
  for (int i = 0; i < max_bytes; ++i) {
    if (q == c.end) return {0, Leb128Error::End};
    const std::uint8_t b = *q++;
    if (i == max_bytes - 1 && b > last_max) return {0, Leb128Error::TooLong};
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      c.p = q;
      return {v, std::nullopt};
    }
  }
  return {0, Leb128Error::TooLong};
}
inline Leb128Read read_uleb32(ByteCursor& c) { return read_uleb(c, 5, 15); }

// Two's-complement signed LEB128 of at most 10 bytes, the 10th 0x00 or 0x7F.
inline Leb128Read read_sleb(ByteCursor& c) {
  std::uint64_t v = 0;
  const std::uint8_t* q = c.p;
  for (int i = 0; i < 10; ++i) {
    if (q == c.end) return {0, Leb128Error::End};
    const std::uint8_t b = *q++;
    if (i == 9 && b != 0x00 && b != 0x7F) return {0, Leb128Error::TooLong};
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      const int shift = 7 * (i + 1);
      if (shift < 64 && (b & 0x40)) v |= ~static_cast<std::uint64_t>(0) << shift;
      c.p = q;
      return {v, std::nullopt};
    }
  }
  return {0, Leb128Error::TooLong};
}

inline void write_uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void write_sleb(std::vector<std::uint8_t>& out, std::int64_t v) {
  for (;;) {
    const std::uint8_t b = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;  // arithmetic
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

inline std::uint64_t zigzag_encode64(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t zigzag_decode64(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
inline std::uint32_t zigzag_encode32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline std::int32_t zigzag_decode32(std::uint32_t v) {
  return static_cast<std::int32_t>(v >> 1) ^ -static_cast<std::int32_t>(v & 1);
}

// Bytes led by their length as unsigned LEB128.
inline void write_bytes_with_length(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  write_uleb(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void write_bytes_with_length(std::vector<std::uint8_t>& out, std::string_view text) {
  write_bytes_with_length(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vorn
