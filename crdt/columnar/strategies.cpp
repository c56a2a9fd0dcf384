/*
 * Packs 64-bit integers as differences of differences, unpacks those and bool runs, and frames
 * finished columns into one table, with the error texts and 128-bit sums the codecs share. The
 * encoder gathers bits in 64-bit words that `finish` lays out as bytes; `open` parses the bytes
 * ahead of the bits, after which `next` goes value by value and `decode_n_values_into` in bulk
 * over the same head, position and running difference. The two readers must stay in step, down to
 * the error texts. Failures travel as `ColumnarError`, and `to_vorn_error` maps them to the wider
 * error type.
 */
#include "crdt/columnar/strategies.h"

#include <algorithm>
#include <cstring>

#include "crdt/common/error.h"
#include "crdt/common/fault.h"

namespace vorn {
namespace {

// All 128 bits set, shifted right once, leaves 2^127 - 1. The minimum lies one further from zero
// than the maximum, so it is built as -max - 1 and not by negating a literal that would not fit.
constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
constexpr i128 kI128Min = -kI128Max - 1;

}  // namespace

const char* wire_error_text(WireError w) {
  switch (w) {
    case WireError::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case WireError::BadVarint: return "Found a varint that didn't terminate. Is the usize too big for this platform?";
    case WireError::BadBool: return "Found a bool that wasn't 0 or 1";
    case WireError::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case WireError::SerializeFailed: return "Serialization failed: a column could not be encoded";
    case WireError::MissingField: return "Deserialization failed: the record holds fewer fields than it needs";
  }
  return "Unknown wire error";
}

std::string ColumnarError::to_string() const {
  switch (kind) {
    case Kind::SerializeError: return std::string("wire format error: ") + wire_error_text(wire);
    case Kind::ColumnarEncodeError: return "`" + text + "` during columnar encoding";
    case Kind::ColumnarDecodeError: return "`" + text + "` during columnar decoding";
    case Kind::RleEncodeError: return "`" + text + "` during rle encoding";
    case Kind::RleDecodeError: return "`" + text + "` during rle decoding";
    case Kind::InvalidStrategy: return "invalid strategy code `" + text + "`";
    case Kind::IOError: return "io error: " + text;
    case Kind::OverflowError: return "overflow error";
    case Kind::Unknown: break;
  }
  return "unknown data store error";
}

// Four kinds, `RleEncodeError` among them, become decode errors with a prefix. The rest, wire
// errors included, become unknown errors that carry only their own text.
VornError to_vorn_error(const ColumnarError& e) {
  switch (e.kind) {
    case ColumnarError::Kind::ColumnarDecodeError:
    case ColumnarError::Kind::RleEncodeError:
    case ColumnarError::Kind::RleDecodeError:
    case ColumnarError::Kind::OverflowError:
      return VornError::decode("Failed to decode Columnar: " + e.to_string());
    default: return VornError::unknown(e.to_string());
  }
}

std::string to_decimal(i128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The magnitude is taken in unsigned arithmetic because the smallest i128 has no positive
  // counterpart. Digits then come out lowest first: -120 gathers "021-" and is reversed.
  u128 m = negative ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  std::string digits;
  while (m) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

i128 saturating_add(i128 a, i128 b) {
  i128 r;
  // A sum can overflow only when both operands have the same sign, so the sign of b tells which
  // end was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI128Max : kI128Min;
  return r;
}

i128 saturating_sub(i128 a, i128 b) {
  i128 r;
  // A difference overflows only when the signs differ: taking away a negative b passes the top, a
  // positive b the bottom.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI128Max : kI128Min;
  return r;
}

namespace column_raw {

// Reads one difference, by the 64-bit path when the varint is short and by the 128-bit path
// otherwise. The short path leaves `wide_value` untouched, so callers must look at `wide` before
// using it.
bool delta_step(const std::uint8_t*& p, const std::uint8_t* end, DeltaStep& out, WireError& err) {
  std::uint64_t v;
  switch (short_varint(p, end, v)) {
    case ShortVarint::Done:
      out.narrow = unzigzag64(v);
      out.wide = false;
      return true;
    case ShortVarint::End: err = WireError::UnexpectedEnd; return false;
    case ShortVarint::Longer: break;
  }
  i128 x;
  if (!i128_zz(p, end, x, err)) return false;
  // Cutting to 64 bits and widening again gives x back exactly when x fits. A small value written
  // in more bytes than it needs, such as +1 in ten bytes, therefore still comes out as narrow.
  const auto narrow = static_cast<std::int64_t>(x);
  out.wide = static_cast<i128>(narrow) != x;
  out.narrow = out.wide ? 0 : narrow;
  out.wide_value = out.wide ? x : 0;
  return true;
}

ColumnarError unconvertible_i128(i128 v) {
  return ColumnarError::rle_decode(to_decimal(v) + " cannot be safely converted from i128");
}

bool rle_header_long(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& count, bool& literal,
                     bool& end_of_column, ColumnarError& error) {
  std::uint64_t h;
  WireError w;
  if (!u64(p, end, h, w)) {
    // Running out of bytes marks the end of the column and sets no error; other varint failures
    // are real errors. This function writes `end_of_column` only here, so the refusals further
    // down leave it as the caller passed it.
    end_of_column = w == WireError::UnexpectedEnd;
    if (!end_of_column) error = ColumnarError::serialize(w);
    return false;
  }
  // The sign picks the group kind and the size gives the count: byte 6 unzigzags to 3, a run of
  // three, and byte 3 to -2, a literal of two values.
  const std::int64_t header = unzigzag64(h);
  if (header == 0) {
    error = ColumnarError::rle_decode("Invalid count");
    return false;
  }
  // Subtracting from unsigned zero gives the right magnitude even for the smallest 64-bit header,
  // which has no positive int64 form.
  count = header > 0 ? static_cast<std::uint64_t>(header) : 0 - static_cast<std::uint64_t>(header);
  if (count > kMaxRunLength) {
    error = ColumnarError::rle_decode("decode Rle count is too large : " + std::to_string(count));
    return false;
  }
  literal = header < 0;
  return true;
}

}  // namespace column_raw

// ---- delta of delta -------------------------------------------------------------------------

ColResult<void> DeltaOfDeltaEncoder::push(std::int64_t v) {
  // The first value is kept whole in `head_` and takes no bits. Later values cost by how much the
  // step changes: after 100 and 110, the value 120 repeats the step of 10 and takes a single 0
  // bit.
  if (!head_) {
    head_ = v;
    prev_ = v;
    return {};
  }
  wrote_ = true;
  std::int64_t delta, dod;
  // Both differences are checked before `prev_` and `prev_delta_` move, so a refused value leaves
  // them at the last accepted one.
  if (__builtin_sub_overflow(v, prev_, &delta)) return std::unexpected(ColumnarError::rle_encode("delta overflow 64 bits"));
  if (__builtin_sub_overflow(delta, prev_delta_, &dod)) {
    return std::unexpected(ColumnarError::rle_encode("delta of delta overflow 64 bits"));
  }
  prev_ = v;
  prev_delta_ = delta;
  if (dod == 0) {
    write_bits(0, 1);
  } else if (dod >= -63 && dod <= 64) {
    // The prefix names the width, and the bias moves the range onto unsigned numbers: -63..64
    // becomes 0..127, exactly 7 bits. A change of -5 is written as 10 and then 58. Prefixes,
    // widths and biases must match `kWidths` and `kBias` in both decoders.
    write_bits(0b10, 2);
    write_bits(static_cast<std::uint64_t>(dod + 63), 7);
  } else if (dod >= -255 && dod <= 256) {
    write_bits(0b110, 3);
    write_bits(static_cast<std::uint64_t>(dod + 255), 9);
  } else if (dod >= -2047 && dod <= 2048) {
    write_bits(0b1110, 4);
    write_bits(static_cast<std::uint64_t>(dod + 2047), 12);
  } else if (dod >= -1048575 && dod <= 1048576) {
    write_bits(0b11110, 5);
    write_bits(static_cast<std::uint64_t>(dod + 1048575), 21);
  } else {
    write_bits(0b11111, 5);
    // The full 64-bit pattern goes out without a bias, which is why the last entry of `kBias` is
    // 0.
    write_bits(static_cast<std::uint64_t>(dod), 64);
  }
  return {};
}

// Appends the low n bits of `value`, highest first. `used_` counts the bits taken in the last
// word, from the top down, and 64 means that a new word must be started.
void DeltaOfDeltaEncoder::write_bits(std::uint64_t value, int n) {
  // Clears bits above n, which would otherwise be ORed over bits already written. Shifting by 64
  // is undefined, so a full-width value skips the mask.
  if (n < 64) value &= (std::uint64_t{1} << n) - 1;
  if (used_ == 64) {
    words_.push_back(n == 64 ? value : value << (64 - n));
    used_ = n;
    return;
  }
  const int free = 64 - used_;
  if (n <= free) {
    words_.back() |= n == 64 ? value : value << (free - n);
    used_ += n;
    return;
  }
  // The field straddles two words. With 60 bits used and n = 7, the top 4 bits fill the old word,
  // the low 3 open the next, and `used_` becomes 3. Here `free` is at least 1, so both shifts stay
  // below 64.
  const int spill = n - free;
  words_.back() |= value >> spill;
  words_.push_back(value << (64 - spill));
  used_ = spill;
}

// Lays out a head flag, the head as a zigzag varint if there is one, the count of valid bits in
// the last byte, then the bit stream. The encoder itself is not changed.
std::vector<std::uint8_t> DeltaOfDeltaEncoder::finish() const {
  std::vector<std::uint8_t> out;
  out.reserve(words_.size() * 8 + 12);
  if (head_) {
    out.push_back(1);
    put_uleb(out, zigzag64(*head_));
  } else {
    out.push_back(0);
  }
  const int u = wrote_ ? used_ : 0;
  // A full last byte is written as 8, and 0 is kept for no bits at all: 13 used bits give 5, 64
  // give 8.
  out.push_back(static_cast<std::uint8_t>(u % 8 != 0 ? u % 8 : (u != 0 ? 8 : 0)));
  if (!wrote_) return out;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    // Words before the last are full and give 8 bytes each. The last gives only the bytes its bits
    // reach, so 13 used bits give 2. Going from the top byte down keeps the bit order the same on
    // every host.
    const int bytes = w + 1 < words_.size() ? 8 : (u + 7) / 8;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(words_[w] >> (56 - 8 * i)));
  }
  return out;
}

ColResult<DeltaOfDeltaDecoder> DeltaOfDeltaDecoder::open(std::span<const std::uint8_t> bytes) {
  // Every block header and change meta section opens three of these: the flag, head and
  // used-bits byte are read over raw pointers, with the errors the cursor's reads give.
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (p == end) return std::unexpected(ColumnarError::serialize(WireError::UnexpectedEnd));
  const std::uint8_t flag = *p++;
  std::optional<std::int64_t> head;
  if (flag == 1) {
    std::int64_t v;
    WireError w{};
    if (!column_raw::value(p, end, v, w)) return std::unexpected(ColumnarError::serialize(w));
    head = v;
  } else if (flag != 0) {
    return std::unexpected(ColumnarError::serialize(WireError::BadOption));
  }
  // More than 8 valid bits in one byte cannot be honoured without reading past the input.
  if (p == end || *p > 8) return std::unexpected(ColumnarError::rle_decode("Invalid DeltaOfDelta input"));
  ColResult<DeltaOfDeltaDecoder> out(std::in_place);
  out->head_ = head;
  out->last_valid_ = *p++;
  // The decoder keeps a view into the caller's bytes, which must outlive it.
  out->stream_ = {p, static_cast<std::size_t>(end - p)};
  return out;
}

// Counts the readable bits, leaving out the padding of the last byte. With 3 bytes left, 5 valid
// bits in the last and 2 bits already taken, that is 16 + 5 - 2 = 19. The comparison stops the
// unsigned subtraction from wrapping.
std::uint64_t DeltaOfDeltaDecoder::bits_left() const {
  if (pos_ >= stream_.size()) return 0;
  const std::uint64_t total = 8 * static_cast<std::uint64_t>(stream_.size() - pos_ - 1) + static_cast<std::uint64_t>(last_valid_);
  return total > static_cast<std::uint64_t>(bit_) ? total - static_cast<std::uint64_t>(bit_) : 0;
}

ColResult<std::uint64_t> DeltaOfDeltaDecoder::read_bits(int n) {
  // Checked for the whole field before any bit is taken, so a short read does not move the
  // position. The number in the text is the value being decoded, counted from 1.
  if (bits_left() < static_cast<std::uint64_t>(n)) {
    return std::unexpected(
        ColumnarError::rle_decode("The elements of decoder is less than n (" + std::to_string(produced_ + 1) + ")"));
  }
  std::uint64_t v = 0;
  while (n > 0) {
    // Takes at most what is left of the current byte: at bit 6, a 7-bit field is read as 2 bits
    // and then 5.
    const int take = std::min(n, 8 - bit_);
    const std::uint8_t byte = stream_[pos_];
    const std::uint64_t part = (byte >> (8 - bit_ - take)) & ((1u << take) - 1);
    v = (take == 64 ? 0 : v << take) | part;
    bit_ += take;
    n -= take;
    if (bit_ == 8) {
      bit_ = 0;
      ++pos_;
    }
  }
  return v;
}

ColResult<std::optional<std::int64_t>> DeltaOfDeltaDecoder::next() {
  if (head_ && !head_taken_) {
    head_taken_ = true;
    prev_ = *head_;
    ++produced_;
    return std::optional<std::int64_t>(*head_);
  }
  // No bits left between two values is the normal end, given as an empty optional. Running out
  // inside a code is an error from `read_bits`.
  if (bits_left() == 0) return std::optional<std::int64_t>();
  std::int64_t dod = 0;
  auto first = read_bits(1);
  if (!first) return std::unexpected(first.error());
  if (*first == 1) {
    static constexpr int kWidths[] = {7, 9, 12, 21, 64};
    static constexpr std::int64_t kBias[] = {63, 255, 2047, 1048575, 0};
    int code = 0;
    // Counts the ones after the first, up to four. Prefix 1110 stops at code 2, which means 12
    // bits and bias 2047; 11111 is the longest prefix and has no closing 0 to read.
    while (code < 4) {
      auto b = read_bits(1);
      if (!b) return std::unexpected(b.error());
      if (*b == 0) break;
      ++code;
    }
    auto field = read_bits(kWidths[code]);
    if (!field) return std::unexpected(field.error());
    dod = static_cast<std::int64_t>(*field) - kBias[code];
  }
  // The sums run in unsigned arithmetic because a damaged column can carry them past 64 bits: they
  // then wrap, where signed overflow would be undefined.
  prev_delta_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_delta_) + static_cast<std::uint64_t>(dod));
  prev_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_) + static_cast<std::uint64_t>(prev_delta_));
  ++produced_;
  return std::optional<std::int64_t>(prev_);
}

std::span<const std::uint8_t> DeltaOfDeltaDecoder::rest() const {
  // A byte that was read in part counts as used, so the tail starts at the next whole byte.
  const std::size_t at = std::min(stream_.size(), pos_ + (bit_ ? 1 : 0));
  return stream_.subspan(at);
}

// What `next` and `decode_n` read, over a bit position in the stream: the same values, the same
// errors at the same values.
template <class T>
ColResult<std::vector<T>> DeltaOfDeltaDecoder::decode_n_values(std::size_t n, std::size_t input_len) {
  std::vector<T> out;
  if (auto read = decode_n_values_into(n, input_len, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

template <class T>
ColResult<void> DeltaOfDeltaDecoder::decode_n_values_into(std::size_t n, std::size_t input_len, std::vector<T>& out) {
  out.clear();
  if (n == 0) return {};
  // After the head, each value costs at least one bit, so the input length bounds how many there
  // can be. A huge n with little input thus reserves little memory.
  out.reserve(std::min(n, input_len * 8 + 1));
  auto put = [&](std::int64_t v) -> bool {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      out.push_back(v);
      return true;
    } else {
      // The bounds are compared as int64 before the cast, so a value outside T is refused and not
      // cut down.
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return false;
      }
      out.push_back(static_cast<T>(v));
      return true;
    }
  };
  auto narrow_error = [](std::int64_t v) {
    return column_raw::unconvertible_i128(static_cast<i128>(v));
  };
  if (head_ && !head_taken_) {
    // The head is marked as taken before its range check, so a head that does not fit T is not
    // handed out again.
    head_taken_ = true;
    prev_ = *head_;
    ++produced_;
    if (!put(*head_)) return std::unexpected(narrow_error(*head_));
  }
  const std::uint8_t* const s = stream_.data();
  const std::size_t size = stream_.size();
  // Bits [at, limit) of the stream are readable; `at` is pos_ * 8 + bit_.
  const std::uint64_t limit = size == 0 ? 0 : 8 * static_cast<std::uint64_t>(size - 1) + static_cast<std::uint64_t>(last_valid_);
  std::uint64_t at = 8 * static_cast<std::uint64_t>(pos_) + static_cast<std::uint64_t>(bit_);
  auto left = [&]() -> std::uint64_t { return limit > at ? limit - at : 0; };
  // Up to 56 bits starting at bit `at`; the caller has checked that they are readable.
  auto peek = [&](int k) -> std::uint64_t {
    const std::size_t byte = static_cast<std::size_t>(at >> 3);
    const int shift = static_cast<int>(at & 7);
    std::uint64_t w = 0;
    // With eight bytes available, one load and a byte swap put the first stream byte on top on a
    // little-endian host. Nearer the end the bytes are gathered one by one, and places past the
    // stream stay 0.
    if (byte + 8 <= size) {
      std::uint64_t raw;
      std::memcpy(&raw, s + byte, 8);
      w = __builtin_bswap64(raw);
    } else {
      for (std::size_t i = 0; byte + i < size; ++i) w |= static_cast<std::uint64_t>(s[byte + i]) << (56 - 8 * i);
    }
    // The left shift drops the bits before `at`, the right shift those after the field. A shift of
    // up to 7 plus 56 bits still fits the 64-bit word. k must be at least 1, as a shift by 64 is
    // undefined.
    return (w << shift) >> (64 - k);
  };
  auto fail_short = [&] {
    return ColumnarError::rle_decode("The elements of decoder is less than n (" + std::to_string(produced_ + 1) + ")");
  };
  static constexpr int kWidths[] = {7, 9, 12, 21, 64};
  static constexpr std::int64_t kBias[] = {63, 255, 2047, 1048575, 0};
  while (out.size() < n) {
    if (left() == 0) {
      // A stream that ends between values names the n asked for; one cut inside a code names the
      // value being read, through `fail_short`.
      return std::unexpected(ColumnarError::rle_decode("The elements of decoder is less than n (" + std::to_string(n) + ")"));
    }
    std::int64_t dod = 0;
    // Only int64 takes this shortcut: narrower types need a range check on each sum, which the
    // general path below makes through `put`.
    if constexpr (std::is_same_v<T, std::int64_t>) {
      // A row of 0 bits is a row of values with an unchanged difference.
      const std::uint64_t avail = std::min<std::uint64_t>(left(), 56);
      // Moving the window to the top lets the leading-zero count start at the next unread bit:
      // 00010... gives 3 more values with the same step. An all-zero window is handled apart,
      // since the builtin is undefined for 0.
      const std::uint64_t window = peek(static_cast<int>(avail)) << (64 - avail);
      std::uint64_t zeros = window == 0 ? avail : static_cast<std::uint64_t>(__builtin_clzll(window));
      // Stops at the n-th value, so that zeros belonging to later values stay unread.
      zeros = std::min<std::uint64_t>(zeros, n - out.size());
      if (zeros > 1) {
        for (std::uint64_t i = 0; i < zeros; ++i) {
          prev_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_) + static_cast<std::uint64_t>(prev_delta_));
          out.push_back(prev_);
        }
        produced_ += zeros;
        at += zeros;
        continue;
      }
    }
    const std::uint64_t first = peek(1);
    at += 1;
    if (first == 1) {
      int code = 0;
      while (code < 4) {
        if (left() < 1) return std::unexpected(fail_short());
        const std::uint64_t b = peek(1);
        at += 1;
        if (b == 0) break;
        ++code;
      }
      const int width = kWidths[code];
      if (left() < static_cast<std::uint64_t>(width)) return std::unexpected(fail_short());
      std::uint64_t field;
      // `peek` gives at most 56 bits, so a 64-bit field is read as two halves, the high one first.
      if (width == 64) {
        field = peek(32) << 32;
        at += 32;
        field |= peek(32);
        at += 32;
      } else {
        field = peek(width);
        at += static_cast<std::uint64_t>(width);
      }
      dod = static_cast<std::int64_t>(field) - kBias[code];
    }
    prev_delta_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_delta_) + static_cast<std::uint64_t>(dod));
    prev_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_) + static_cast<std::uint64_t>(prev_delta_));
    ++produced_;
    if (!put(prev_)) return std::unexpected(narrow_error(prev_));
  }
  // The loop works on `at` alone. Writing it back lets `next`, `rest` or another bulk read go on
  // right after the n-th value.
  pos_ = static_cast<std::size_t>(at >> 3);
  bit_ = static_cast<int>(at & 7);
  return {};
}

// Readers that chain columns take the tail after exactly n values, so both forms are exported.
template ColResult<std::vector<std::int64_t>> DeltaOfDeltaDecoder::decode_n_values<std::int64_t>(std::size_t, std::size_t);
// The template bodies live in this source file, so each T used from elsewhere needs its own
// instantiation here or the program does not link.
template ColResult<std::vector<std::uint32_t>> DeltaOfDeltaDecoder::decode_n_values<std::uint32_t>(std::size_t, std::size_t);
template ColResult<void> DeltaOfDeltaDecoder::decode_n_values_into<std::int64_t>(std::size_t, std::size_t,
                                                                                 std::vector<std::int64_t>&);
template ColResult<void> DeltaOfDeltaDecoder::decode_n_values_into<std::uint32_t>(std::size_t, std::size_t,
                                                                                  std::vector<std::uint32_t>&);

ColResult<std::vector<std::int64_t>> delta_of_delta_decode_n(std::span<const std::uint8_t> bytes, std::size_t n) {
  auto d = DeltaOfDeltaDecoder::open(bytes);
  if (!d) return std::unexpected(d.error());
  return d->decode_n_values<std::int64_t>(n, bytes.size());
}
ColResult<std::vector<std::uint32_t>> delta_of_delta_decode_n_u32(std::span<const std::uint8_t> bytes, std::size_t n) {
  auto d = DeltaOfDeltaDecoder::open(bytes);
  if (!d) return std::unexpected(d.error());
  return d->decode_n_values<std::uint32_t>(n, bytes.size());
}

// ---- bool RLE -------------------------------------------------------------------------------

// Reads exactly what `BoolRleDecoder` followed by `decode_n` reads, run by run.
ColResult<std::vector<bool>> bool_rle_decode_n(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::vector<bool> out;
  out.reserve(std::min(n, bytes.size() + 1));
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  // Only run lengths are stored, and the value flips before each run, so the first run is false. A
  // column that starts with true opens with a run of length 0: lengths 0, 3, 2 with n = 4 give
  // true, true, true, false.
  bool value = true;
  while (out.size() < n) {
    std::uint64_t len;
    WireError w;
    if (!column_raw::u64(p, end, len, w)) {
      if (w == WireError::UnexpectedEnd) return std::unexpected(column_raw::fewer_than(n));
      return std::unexpected(ColumnarError::serialize(w));
    }
    // The limit applies to the announced length, even when fewer values are still wanted.
    if (len > kMaxRunLength) {
      return std::unexpected(ColumnarError::rle_decode("decode Rle count is too large : " + std::to_string(len)));
    }
    value = !value;
    // The last run is cut to what n still needs, so the output never grows past n.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len, n - out.size()));
    if (take == 1) out.push_back(value);
    else out.insert(out.end(), take, value);
  }
  return out;
}

// ---- tables of columns ----------------------------------------------------------------------

ColResult<void> read_column_table_into(std::span<const std::uint8_t> bytes, std::span<std::span<const std::uint8_t>> columns,
                                       bool with_field_count) {
  WireReader r(bytes);
  WireError error{};
  std::uint64_t v;
  if (with_field_count) {
    if (!r.u64(v, error)) return std::unexpected(ColumnarError::serialize(error));
    // Only a field count of 0 is refused here; larger counts are accepted and not used further.
    if (v == 0) return std::unexpected(ColumnarError::serialize(WireError::MissingField));
  }
  if (!r.u64(v, error)) return std::unexpected(ColumnarError::serialize(error));
  // Too few columns is an error. Extra ones are accepted and stay unread, as the loop stops after
  // the columns asked for.
  if (v < columns.size()) return std::unexpected(ColumnarError::serialize(WireError::MissingField));
  for (std::span<const std::uint8_t>& column : columns) {
    // The length is read before the bytes it covers, and `||` stops at the first failure, so
    // `error` describes that one.
    if (!r.u64(v, error) || !r.take(v, column, error)) return std::unexpected(ColumnarError::serialize(error));
  }
  return {};
}

// Allocating form of `read_column_table_into`: `needed` fixes both how many columns must be
// present and how many are returned.
ColResult<std::vector<std::span<const std::uint8_t>>> read_column_table(std::span<const std::uint8_t> bytes,
                                                                        std::size_t needed, bool with_field_count) {
  std::vector<std::span<const std::uint8_t>> columns(needed);
  if (auto read = read_column_table_into(bytes, columns, with_field_count); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return columns;
}

std::vector<std::uint8_t> write_column_table(const std::vector<std::vector<std::uint8_t>>& columns, bool with_field_count) {
  std::vector<std::uint8_t> out;
  // The byte 1 is a field count of one in varint form. Reader and writer must agree on
  // `with_field_count`, since nothing in the bytes tells the two layouts apart.
  if (with_field_count) out.push_back(1);
  put_uleb(out, static_cast<std::uint64_t>(columns.size()));
  for (const auto& c : columns) {
    put_uleb(out, static_cast<std::uint64_t>(c.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

}  // namespace vorn
