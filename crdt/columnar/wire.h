// The integer forms under every column: LEB128 varints (u64 at most 10 bytes, the 10th 0 or 1;
// u32 at most 5, the 5th at most 15; 128-bit at most 19, the 19th at most 3), zigzag for signed
// values, raw bytes for 8-bit values; and `ColumnarError`, what the column readers and writers
// report. A reader never reads past its input.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vorn {

class VornError;

// The wire serialiser's error kinds used here.
enum class WireError : std::uint8_t {
  UnexpectedEnd = 4,
  BadVarint = 5,
  BadBool = 6,
  BadOption = 9,
  SerializeFailed = 13,
  MissingField = 14,
};

// The display text of a wire error kind, as it follows "wire format error: " or a reader's own
// context in messages.
const char* wire_error_text(WireError w);

struct ColumnarError {
  enum class Kind : std::uint8_t {
    SerializeError,
    ColumnarEncodeError,
    ColumnarDecodeError,
    RleEncodeError,
    RleDecodeError,
    InvalidStrategy,
    IOError,
    OverflowError,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  WireError wire = WireError::UnexpectedEnd;  // SerializeError only
  std::string text;                           // the texts of the encode and decode kinds

  static ColumnarError serialize(WireError w) { return {Kind::SerializeError, w, {}}; }
  static ColumnarError rle_decode(std::string t) { return {Kind::RleDecodeError, {}, std::move(t)}; }
  static ColumnarError rle_encode(std::string t) { return {Kind::RleEncodeError, {}, std::move(t)}; }

  // e.g. "`Invalid count` during rle decoding".
  std::string to_string() const;
};

template <class T>
using ColResult = std::expected<T, ColumnarError>;

// The engine error a column failure becomes: the decode-side kinds as DecodeError
// "Failed to decode Columnar: …", the others as Unknown.
VornError to_vorn_error(const ColumnarError& e);

using u128 = unsigned __int128;
using i128 = __int128;

std::string to_decimal(i128 v);

inline std::uint64_t zigzag64(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag64(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }
inline std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline std::int32_t unzigzag32(std::uint32_t v) { return static_cast<std::int32_t>(v >> 1) ^ -static_cast<std::int32_t>(v & 1); }
inline u128 zigzag128(i128 v) { return (static_cast<u128>(v) << 1) ^ static_cast<u128>(v >> 127); }
inline i128 unzigzag128(u128 v) { return static_cast<i128>(v >> 1) ^ -static_cast<i128>(v & 1); }

inline void put_uleb(std::vector<std::uint8_t>& out, u128 v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// An unsigned varint of at most `max_bytes` bytes whose last byte is at most `last_max`, read over
// raw pointers: true with the value, or false with the wire error kind; the bytes stay unread on
// failure. The cursor below and the column readers both read through it.
namespace column_raw {

inline bool uleb64(const std::uint8_t*& p, const std::uint8_t* end, int max_bytes, std::uint8_t last_max,
                   std::uint64_t& out, WireError& err) {
  const std::uint8_t* q = p;
  if (q != end && *q < 0x80) {
    out = *q;
    p = q + 1;
    return true;
  }
  std::uint64_t v = 0;
  if (end - q >= max_bytes) {  // no bounds check per byte
    for (int i = 0; i < max_bytes; ++i) {
      const std::uint8_t b = q[i];
      if (i == max_bytes - 1 && b > last_max) break;
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        p = q + i + 1;
        out = v;
        return true;
      }
    }
    err = WireError::BadVarint;
    return false;
  }
  for (int i = 0; i < max_bytes; ++i) {
    if (q == end) {
      err = WireError::UnexpectedEnd;
      return false;
    }
    const std::uint8_t b = *q++;
    if (i == max_bytes - 1 && b > last_max) {
      err = WireError::BadVarint;
      return false;
    }
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      p = q;
      out = v;
      return true;
    }
  }
  err = WireError::BadVarint;
  return false;
}

}  // namespace column_raw

// A cursor over borrowed bytes.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool empty() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  std::span<const std::uint8_t> rest() const { return {p_, remaining()}; }

  ColResult<std::uint8_t> u8() {
    if (p_ == end_) return std::unexpected(ColumnarError::serialize(WireError::UnexpectedEnd));
    return *p_++;
  }
  // An unsigned varint of at most `max_bytes` bytes whose last byte is at most `last_max`.
  ColResult<u128> uleb(int max_bytes, std::uint8_t last_max) {
    u128 v = 0;
    const std::uint8_t* p = p_;
    for (int i = 0; i < max_bytes; ++i) {
      if (p == end_) return std::unexpected(ColumnarError::serialize(WireError::UnexpectedEnd));
      const std::uint8_t b = *p++;
      if (i == max_bytes - 1 && b > last_max) return std::unexpected(ColumnarError::serialize(WireError::BadVarint));
      v |= static_cast<u128>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        p_ = p;
        return v;
      }
    }
    return std::unexpected(ColumnarError::serialize(WireError::BadVarint));
  }
  // The same read for a value of at most 64 bits (`max_bytes` at most 10, a tenth byte at most
  // 1), without a result object: false with the wire error kind in `error`, the position kept.
  bool varint(int max_bytes, std::uint8_t last_max, std::uint64_t& out, WireError& error) {
    return column_raw::uleb64(p_, end_, max_bytes, last_max, out, error);
  }
  bool u64(std::uint64_t& out, WireError& error) { return varint(10, 1, out, error); }
  bool u32(std::uint32_t& out, WireError& error) {
    std::uint64_t v;
    if (!varint(5, 15, v, error)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  ColResult<std::uint64_t> u64() {
    std::uint64_t v;
    WireError error;
    if (!u64(v, error)) return std::unexpected(ColumnarError::serialize(error));
    return v;
  }
  ColResult<std::uint32_t> u32() {
    std::uint32_t v;
    WireError error;
    if (!u32(v, error)) return std::unexpected(ColumnarError::serialize(error));
    return v;
  }
  ColResult<std::int64_t> i64() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    return unzigzag64(*v);
  }
  ColResult<std::int32_t> i32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return unzigzag32(*v);
  }
  ColResult<i128> i128_zz() {
    auto v = uleb(19, 3);
    if (!v) return std::unexpected(v.error());
    return unzigzag128(*v);
  }
  // The next `n` bytes, or false (UnexpectedEnd) when fewer remain.
  bool take(std::uint64_t n, std::span<const std::uint8_t>& out, WireError& error) {
    if (n > remaining()) {
      error = WireError::UnexpectedEnd;
      return false;
    }
    out = {p_, static_cast<std::size_t>(n)};
    p_ += n;
    return true;
  }
  ColResult<std::span<const std::uint8_t>> take(std::uint64_t n) {
    if (n > remaining()) return std::unexpected(ColumnarError::serialize(WireError::UnexpectedEnd));
    std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(n));
    p_ += n;
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// A table of columns: [field count 1,] column count, then each column as a length and bytes.
// The reader needs `needed` columns and reads no more; fewer is a missing-field error, and so is
// a field count of 0.
ColResult<std::vector<std::span<const std::uint8_t>>> read_column_table(std::span<const std::uint8_t> bytes,
                                                                        std::size_t needed, bool with_field_count);
// The same into `columns`, one for each column needed, without a list made for them.
ColResult<void> read_column_table_into(std::span<const std::uint8_t> bytes, std::span<std::span<const std::uint8_t>> columns,
                                       bool with_field_count);
std::vector<std::uint8_t> write_column_table(const std::vector<std::vector<std::uint8_t>>& columns,
                                             bool with_field_count);

}  // namespace vorn
