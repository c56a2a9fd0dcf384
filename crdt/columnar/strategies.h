// The four column strategies of change blocks, each a writer (push values, then finish into the
// column's bytes) and a reader over one column's borrowed bytes:
//   RLE          groups led by a zigzag header h: h > 0 a run of h equal values (one value
//                follows), h < 0 a literal of −h values; 0 and counts above 1,000,000,000 refused.
//   delta-RLE    RLE of the saturating 128-bit differences between neighbours, starting from 0.
//   delta-of-delta  a head value, then a bit stream of prefix-coded second differences.
//   bool-RLE     varint run lengths of alternating values, the first run counting false.
// Readers hand out values one at a time (`next`: a value, or nothing at the end of the column)
// or exactly n of them (`decode_n`); they never reserve more than the input can hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "crdt/columnar/wire.h"

namespace vorn {

inline constexpr std::uint64_t kMaxRunLength = 1'000'000'000;

// How one value sits in a column: 8-bit values raw, unsigned ones as varints, signed ones zigzag.
template <class T>
struct ColumnValue {
  static void write(std::vector<std::uint8_t>& out, T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) out.push_back(v);
    else if constexpr (std::is_same_v<T, i128>) put_uleb(out, zigzag128(v));
    else if constexpr (std::is_same_v<T, bool>) out.push_back(v ? 1 : 0);
    else if constexpr (std::is_signed_v<T>) put_uleb(out, static_cast<std::uint64_t>(zigzag64(v)));
    else put_uleb(out, static_cast<std::uint64_t>(v));
  }
  static ColResult<T> read(WireReader& r);
};

// The reads of `WireReader` (u64, u32, i64, i32, i128_zz) over raw pointers, for the column
// readers: true with the value, or false with the wire error that the cursor's read would have
// given. The bytes stay unread on failure.
namespace column_raw {

inline bool u64(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out, WireError& err) {
  return uleb64(p, end, 10, 1, out, err);
}

// A varint that ends within its first nine bytes holds at most 63 bits and is read in 64: Done
// with its value in `v` and `p` past it; End when the bytes end first; Longer when the ninth byte
// goes on. `p` moves only on Done.
enum class ShortVarint : std::uint8_t { Done, End, Longer };
inline ShortVarint short_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  const std::uint8_t* q = p;
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (q == end) return ShortVarint::End;
    const std::uint8_t b = *q++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      p = q;
      return ShortVarint::Done;
    }
  }
  return ShortVarint::Longer;
}

// A zigzag 128-bit varint; the first nine bytes hold 63 bits, so shorter ones need no 128-bit work.
inline bool i128_zz(const std::uint8_t*& p, const std::uint8_t* end, i128& out, WireError& err) {
  const std::uint8_t* q = p;
  // Most differences in a column are small: one byte, no loop.
  if (q != end && *q < 0x80) {
    out = static_cast<i128>(*q >> 1) ^ -static_cast<i128>(*q & 1);
    p = q + 1;
    return true;
  }
  std::uint64_t v;
  switch (short_varint(p, end, v)) {
    case ShortVarint::Done: out = static_cast<i128>(v >> 1) ^ -static_cast<i128>(v & 1); return true;
    case ShortVarint::End: err = WireError::UnexpectedEnd; return false;
    case ShortVarint::Longer: break;
  }
  WireReader r({p, static_cast<std::size_t>(end - p)});
  auto x = r.i128_zz();
  if (!x) {
    err = x.error().wire;
    return false;
  }
  p = end - r.remaining();
  out = *x;
  return true;
}

// The difference of a delta column, read as `i128_zz` reads it: in 64 bits when its value fits
// them, and only otherwise in 128.
struct DeltaStep {
  std::int64_t narrow = 0;
  bool wide = false;
  i128 wide_value = 0;  // when `wide`

  i128 value() const { return wide ? wide_value : static_cast<i128>(narrow); }
};

// `i128_zz` into a DeltaStep: the same bytes taken and the same errors; `out` is written only on
// success. Readers take one-byte differences themselves and come here for the rest.
bool delta_step(const std::uint8_t*& p, const std::uint8_t* end, DeltaStep& out, WireError& err);

template <class T>
bool value(const std::uint8_t*& p, const std::uint8_t* end, T& out, WireError& err) {
  if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, bool>) {
    if (p == end) {
      err = WireError::UnexpectedEnd;
      return false;
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (*p > 1) {
        err = WireError::BadBool;
        return false;
      }
      out = *p++ == 1;
    } else {
      out = *p++;
    }
    return true;
  } else if constexpr (std::is_same_v<T, i128>) {
    return i128_zz(p, end, out, err);
  } else {
    std::uint64_t v;
    constexpr bool narrow = sizeof(T) == 4;
    if (!uleb64(p, end, narrow ? 5 : 10, narrow ? 15 : 1, v, err)) return false;
    if constexpr (std::is_same_v<T, std::int32_t>) out = unzigzag32(static_cast<std::uint32_t>(v));
    else if constexpr (std::is_same_v<T, std::int64_t>) out = unzigzag64(v);
    else out = static_cast<T>(v);
    return true;
  }
}

inline ColumnarError fewer_than(std::size_t n) {
  return ColumnarError::rle_decode("The elements of decoder is less than n(" + std::to_string(n) + ")");
}

// One RLE group header: false at the column's end (`end_of_column`) or on an error. Headers of
// one byte (groups of up to 64 values) and the column's end are told here; the rest, and every
// refusal, by `rle_header_long`, which reads from the same place.
bool rle_header_long(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& count, bool& literal,
                     bool& end_of_column, ColumnarError& error);
inline bool rle_header(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& count, bool& literal,
                       bool& end_of_column, ColumnarError& error) {
  // A zigzag byte h: even is a run of h / 2, odd a literal of (h + 1) / 2; 0 is refused.
  if (p != end && *p < 0x80 && *p != 0) {
    const std::uint8_t h = *p++;
    literal = (h & 1) != 0;
    count = (h >> 1) + (h & 1);
    return true;
  }
  // A column read to its end, as every column of a block is once its rows are read.
  if (p == end) {
    end_of_column = true;
    return false;
  }
  return rle_header_long(p, end, count, literal, end_of_column, error);
}

}  // namespace column_raw

// Varints go through the raw reads above, which give the same values and errors as the cursor's
// own reads without their 128-bit arithmetic; one-byte values take the cursor's read.
template <class T>
ColResult<T> ColumnValue<T>::read(WireReader& r) {
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint32_t> ||
                std::is_same_v<T, std::uint64_t> || std::is_same_v<T, i128>) {
    const std::uint8_t* p = r.rest().data();
    const std::uint8_t* const end = p + r.remaining();
    T out{};
    WireError err{};
    if (!column_raw::value(p, end, out, err)) return std::unexpected(ColumnarError::serialize(err));
    r = WireReader({p, static_cast<std::size_t>(end - p)});
    return out;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return r.u8();
  } else if constexpr (std::is_same_v<T, bool>) {
    auto b = r.u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected(ColumnarError::serialize(WireError::BadBool));
    return *b == 1;
  } else {
    return r.u64();
  }
}

// A literal's values are written as they come, after room for the longest header; when the
// literal ends its header goes in front of them and they move up to meet it.
template <class T>
class RleEncoder {
 public:
  void push(const T& v) {
    switch (state_) {
      case State::Empty:
        last_ = v;
        state_ = State::Single;
        break;
      case State::Single:
        if (v == last_) {
          run_ = 2;
          state_ = State::Run;
        } else {
          start_literal();
          add_literal(last_);
          last_ = v;
          state_ = State::Literal;
        }
        break;
      case State::Run:
        if (v == last_) {
          ++run_;
        } else {
          write_run();
          last_ = v;
          state_ = State::Single;
        }
        break;
      case State::Literal:
        if (v == last_) {
          write_literal();
          run_ = 2;
          state_ = State::Run;
        } else {
          add_literal(last_);
          last_ = v;
        }
        break;
    }
  }
  std::vector<std::uint8_t> finish() {
    switch (state_) {
      case State::Empty: break;
      case State::Single: start_literal(); add_literal(last_); write_literal(); break;
      case State::Run: write_run(); break;
      case State::Literal: add_literal(last_); write_literal(); break;
    }
    state_ = State::Empty;
    return std::move(out_);
  }

 private:
  enum class State { Empty, Single, Run, Literal };
  static constexpr std::size_t kHeaderRoom = 10;  // the longest u64 varint
  void write_run() {
    put_uleb(out_, zigzag64(static_cast<std::int64_t>(run_)));
    ColumnValue<T>::write(out_, last_);
  }
  void start_literal() {
    literal_start_ = out_.size();
    literal_count_ = 0;
    out_.resize(literal_start_ + kHeaderRoom);
  }
  void add_literal(const T& x) {
    ++literal_count_;
    ColumnValue<T>::write(out_, x);
  }
  void write_literal() {
    std::uint8_t header[kHeaderRoom];
    std::size_t h = 0;
    std::uint64_t z = zigzag64(-static_cast<std::int64_t>(literal_count_));
    while (z >= 0x80) {
      header[h++] = static_cast<std::uint8_t>(z) | 0x80;
      z >>= 7;
    }
    header[h++] = static_cast<std::uint8_t>(z);
    std::uint8_t* base = out_.data() + literal_start_;
    const std::size_t values = out_.size() - literal_start_ - kHeaderRoom;
    std::memmove(base + h, base + kHeaderRoom, values);
    std::memcpy(base, header, h);
    out_.resize(literal_start_ + h + values);
  }
  std::vector<std::uint8_t> out_;
  State state_ = State::Empty;
  T last_{};
  std::uint64_t run_ = 0;
  std::size_t literal_start_ = 0;
  std::uint64_t literal_count_ = 0;
};

// What one read of a column cursor gave.
enum class ColStep : std::uint8_t { Value, End, Error };

// One cursor read (`read(value, error)`, giving a ColStep) as a result: the value, nothing at the
// end, or the error.
template <class T, class Read>
ColResult<std::optional<T>> step_result(Read&& read) {
  T v{};
  ColumnarError error;
  switch (read(v, error)) {
    case ColStep::Value: return std::optional<T>(v);
    case ColStep::End: return std::optional<T>();
    case ColStep::Error: break;
  }
  return std::unexpected(std::move(error));
}

// Opens the next group of an RLE column for a cursor: its size goes to `left` and its kind to
// `literal`. Value when a group follows; End at the column's end (a group header cut short or
// missing); Error with the header's refusal. `left` and `literal` change only on Value.
inline ColStep open_rle_group(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& left, bool& literal,
                              ColumnarError& error) {
  std::uint64_t count;
  bool is_literal, end_of_column = false;
  if (!column_raw::rle_header(p, end, count, is_literal, end_of_column, error)) {
    return end_of_column ? ColStep::End : ColStep::Error;
  }
  literal = is_literal;
  left = count;
  return ColStep::Value;
}

// An RLE column read one value at a time over raw pointers, for readers that take every value in
// turn (the rows of a block): a value, the column's end (a group header cut short or missing, the
// bytes left unread), or an error with the text `RleDecoder` gives. Nothing is built per value.
template <class T>
class RleCursor {
  static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t> ||
                    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> ||
                    std::is_same_v<T, std::int64_t> || std::is_same_v<T, i128>,
                "a column value type the raw reads know");

 public:
  explicit RleCursor(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  ColStep next(T& out, ColumnarError& error) {
    if (left_ == 0) {
      if (const ColStep opened = open_rle_group(p_, end_, left_, literal_, error); opened != ColStep::Value) return opened;
      if (!literal_ && !read_value(value_, error)) return ColStep::Error;
    }
    --left_;
    if (!literal_) {
      out = value_;
      return ColStep::Value;
    }
    return read_value(out, error) ? ColStep::Value : ColStep::Error;
  }
  std::span<const std::uint8_t> rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }
  // Whether every byte and value of the column has been read: the next read is then End.
  bool drained() const { return left_ == 0 && p_ == end_; }

 private:
  bool read_value(T& out, ColumnarError& error) {
    WireError w{};
    if (column_raw::value(p_, end_, out, w)) return true;
    error = ColumnarError::serialize(w);
    return false;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t left_ = 0;
  bool literal_ = false;
  T value_{};
};

template <class T>
class RleDecoder {
 public:
  explicit RleDecoder(std::span<const std::uint8_t> bytes) : c_(bytes) {}

  // The next value, or nothing when the column has ended.
  ColResult<std::optional<T>> next() {
    return step_result<T>([this](T& v, ColumnarError& error) { return c_.next(v, error); });
  }
  // The same read as the cursor's, for readers that take many values.
  ColStep step(T& out, ColumnarError& error) { return c_.next(out, error); }
  std::span<const std::uint8_t> rest() const { return c_.rest(); }

 private:
  RleCursor<T> c_;
};

// Exactly `n` values of the column under `cursor` (an `RleCursor`, `DeltaRleCursor` or
// `BoolRleCursor`, or anything with their `next`) into `out`, cleared first so that a reader of
// many columns keeps its room: Value once all are read, else End or Error (its error in `error`)
// as the column gave first. Values are read with the cursor's own step, so that a column of a few
// values, as most headers hold, costs no result object per value.
template <class Cursor, class T>
ColStep read_n_steps(Cursor& cursor, std::size_t n, std::size_t input_len, std::vector<T>& out, ColumnarError& error) {
  out.clear();
  // A block's header asks for no values of several columns (no dependency beyond the previous
  // change, one change): nothing to read, nor to set up for reading.
  if (n == 0) return ColStep::Value;
  // Runs let a few bytes stand for many values, so the input's length only bounds the
  // reservation; the vector grows past it only as values really arrive.
  out.reserve(std::min(n, input_len + 1));
  for (std::size_t i = 0; i < n; ++i) {
    T v{};
    if (const ColStep step = cursor.next(v, error); step != ColStep::Value) return step;
    out.push_back(v);
  }
  return ColStep::Value;
}

// The same read through a decoder (whose `step` reads as its cursor does), or "The elements of
// decoder is less than n(n)" when the column ends first.
template <class Decoder, class T>
ColResult<void> decode_n_into(Decoder& d, std::size_t n, std::size_t input_len, std::vector<T>& out) {
  struct Steps {
    Decoder& d;
    ColStep next(T& v, ColumnarError& error) { return d.step(v, error); }
  } steps{d};
  ColumnarError error;
  switch (read_n_steps(steps, n, input_len, out, error)) {
    case ColStep::Value: return {};
    case ColStep::End: return std::unexpected(column_raw::fewer_than(n));
    case ColStep::Error: break;
  }
  return std::unexpected(std::move(error));
}

// The same read for readers that refuse any such column with an error of their own, as a block
// header does: false when the column ends or fails first, the failure's error (if any) in
// `scratch`; nothing is built per call.
template <class Cursor, class T>
bool read_n_into(Cursor& cursor, std::size_t n, std::size_t input_len, std::vector<T>& out, ColumnarError& scratch) {
  return read_n_steps(cursor, n, input_len, out, scratch) == ColStep::Value;
}

// The same values in a list of their own.
template <class Decoder>
auto decode_n(Decoder& d, std::size_t n, std::size_t input_len)
    -> ColResult<std::vector<typename std::remove_reference_t<decltype(*d.next())>::value_type>> {
  using T = typename std::remove_reference_t<decltype(*d.next())>::value_type;
  std::vector<T> out;
  if (auto read = decode_n_into(d, n, input_len, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

namespace column_raw {

// How many values the RLE groups at the front of `bytes` hold, up to `n`: a run counts only when
// its value's bytes are there, a literal only for the values present. What it counts is what a
// read of the column yields unless the read fails; the count bounds a reservation.
template <class T>
std::size_t rle_count(std::span<const std::uint8_t> bytes, std::size_t n) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  auto skip = [&]() -> bool {  // one varint
    while (p != end) {
      if (!(*p++ & 0x80)) return true;
    }
    return false;
  };
  auto skip_value = [&]() -> bool {
    if constexpr (sizeof(T) == 1) {
      if (p == end) return false;
      ++p;
      return true;
    } else {
      return skip();
    }
  };
  std::size_t total = 0;
  while (total < n) {
    std::uint64_t count;
    bool literal, end_of_column = false;
    ColumnarError error;
    if (!rle_header(p, end, count, literal, end_of_column, error)) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - total));
    if (!literal) {
      if (!skip_value()) break;
      total += take;
      continue;
    }
    for (std::size_t i = 0; i < take; ++i) {
      if (!skip_value()) return total;
      ++total;
    }
  }
  return total;
}

// The reservation for n values of an RLE column of T.
template <class T>
std::size_t rle_reservation(std::span<const std::uint8_t> bytes, std::size_t n) {
  if (n <= bytes.size() + 1) return n;
  return rle_count<T>(bytes, n);
}

}  // namespace column_raw

// Reads exactly what `RleDecoder` followed by `decode_n` reads, group by group.
template <class T>
ColResult<std::vector<T>> rle_decode_n(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::vector<T> out;
  out.reserve(column_raw::rle_reservation<T>(bytes, n));
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (out.size() < n) {
    std::uint64_t count;
    bool literal, end_of_column = false;
    ColumnarError error;
    if (!column_raw::rle_header(p, end, count, literal, end_of_column, error)) {
      return std::unexpected(end_of_column ? column_raw::fewer_than(n) : std::move(error));
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - out.size()));
    WireError w;
    T v;
    if (!literal) {
      if (!column_raw::value(p, end, v, w)) return std::unexpected(ColumnarError::serialize(w));
      out.insert(out.end(), take, v);
      continue;
    }
    for (std::size_t i = 0; i < take; ++i) {
      if (!column_raw::value(p, end, v, w)) return std::unexpected(ColumnarError::serialize(w));
      out.push_back(v);
    }
  }
  return out;
}

namespace column_raw {
// The refusal of a delta column's sum `v` that leaves its type.
ColumnarError unconvertible_i128(i128 v);
}  // namespace column_raw

// Values of the column types the delta strategies convert to.
template <class T>
ColResult<T> narrow_i128(i128 v) {
  if (v < static_cast<i128>(std::numeric_limits<T>::min()) || v > static_cast<i128>(std::numeric_limits<T>::max())) {
    return std::unexpected(column_raw::unconvertible_i128(v));
  }
  return static_cast<T>(v);
}

i128 saturating_add(i128 a, i128 b);
i128 saturating_sub(i128 a, i128 b);

template <class T>
class DeltaRleEncoder {
 public:
  void push(T v) {
    const i128 x = static_cast<i128>(v);
    rle_.push(saturating_sub(x, prev_));
    prev_ = x;
  }
  std::vector<std::uint8_t> finish() { return rle_.finish(); }

 private:
  i128 prev_ = 0;
  RleEncoder<i128> rle_;
};

// A delta-RLE column read one value at a time, as `RleCursor` reads an RLE one: the running sum
// of its 128-bit differences, refused with `narrow_i128`'s text when it leaves T. It reads the
// RLE groups of differences itself, as `RleCursor<i128>` does (a run whose difference cannot be
// read keeps the previous run's), but holds each difference in 64 bits when it fits them.
template <class T>
class DeltaRleCursor {
 public:
  explicit DeltaRleCursor(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  ColStep next(T& out, ColumnarError& error) {
    if (left_ == 0) {
      if (const ColStep opened = open_rle_group(p_, end_, left_, literal_, error); opened != ColStep::Value) return opened;
      if (!literal_ && !read_step(run_, error)) return ColStep::Error;
    }
    --left_;
    std::int64_t step;
    if (!literal_) {
      if (run_.wide) return add_wide(run_.wide_value, out, error);
      // A run of no difference, as a block's container column and its deletions' peer and length
      // columns mostly are, repeats a sum that lies in T's range.
      if (run_.narrow == 0 && !off_range_) {
        out = sum_;
        return ColStep::Value;
      }
      step = run_.narrow;
    } else if (p_ != end_ && *p_ < 0x80) {
      // Most differences of a literal are small: one zigzag byte.
      step = static_cast<std::int64_t>(*p_ >> 1) ^ -static_cast<std::int64_t>(*p_ & 1);
      ++p_;
    } else {
      column_raw::DeltaStep read;
      if (!read_step(read, error)) return ColStep::Error;
      if (read.wide) return add_wide(read.wide_value, out, error);
      step = read.narrow;
    }
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 8) {
      // While the sum lies in T's range, a difference that fits 64 bits is added in T's own
      // arithmetic: the addition's overflow is exactly the sum leaving T's range, the case the
      // wide path below reports.
      T next_sum;
      if (!off_range_ && !__builtin_add_overflow(sum_, step, &next_sum)) {
        sum_ = next_sum;
        out = next_sum;
        return ColStep::Value;
      }
    }
    return add_wide(static_cast<i128>(step), out, error);
  }
  std::span<const std::uint8_t> rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }
  // As `RleCursor::drained`.
  bool drained() const { return left_ == 0 && p_ == end_; }

 private:
  bool read_step(column_raw::DeltaStep& out, ColumnarError& error) {
    WireError w{};
    if (column_raw::delta_step(p_, end_, out, w)) return true;
    error = ColumnarError::serialize(w);
    return false;
  }

  // The sum in 128 bits, saturating; a sum outside T's range is an error and is kept in `wide_`,
  // so that reading on adds to it as before. Rare: the work is kept out of line, so that the
  // common read above stays small enough to sit in its caller.
  ColStep add_wide(i128 step, T& out, ColumnarError& error) {
    const i128 sum = saturating_add(off_range_ ? wide_ : static_cast<i128>(sum_), step);
    if (sum < static_cast<i128>(std::numeric_limits<T>::min()) || sum > static_cast<i128>(std::numeric_limits<T>::max())) {
      off_range_ = true;
      wide_ = sum;
      error = column_raw::unconvertible_i128(sum);
      return ColStep::Error;
    }
    off_range_ = false;
    sum_ = static_cast<T>(sum);
    out = sum_;
    return ColStep::Value;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t left_ = 0;
  bool literal_ = false;
  column_raw::DeltaStep run_;
  T sum_ = 0;
  bool off_range_ = false;
  i128 wide_ = 0;
};

template <class T>
class DeltaRleDecoder {
 public:
  explicit DeltaRleDecoder(std::span<const std::uint8_t> bytes) : c_(bytes) {}
  ColResult<std::optional<T>> next() {
    return step_result<T>([this](T& v, ColumnarError& error) { return c_.next(v, error); });
  }
  ColStep step(T& out, ColumnarError& error) { return c_.next(out, error); }
  std::span<const std::uint8_t> rest() const { return c_.rest(); }

 private:
  DeltaRleCursor<T> c_;
};

// Reads exactly what `DeltaRleDecoder` followed by `decode_n` reads, group by group. The running
// sum always fits T (or the read has failed), so differences that fit 64 bits need no saturation.
template <class T>
ColResult<std::vector<T>> delta_rle_decode_n(std::span<const std::uint8_t> bytes, std::size_t n) {
  if constexpr (sizeof(T) > 8 || !std::is_integral_v<T>) {
    DeltaRleDecoder<T> d(bytes);
    return decode_n(d, n, bytes.size());
  } else {
    constexpr i128 lo = static_cast<i128>(std::numeric_limits<T>::min());
    constexpr i128 hi = static_cast<i128>(std::numeric_limits<T>::max());
    constexpr i128 small_lo = static_cast<i128>(std::numeric_limits<std::int64_t>::min());
    constexpr i128 small_hi = static_cast<i128>(std::numeric_limits<std::int64_t>::max());
    std::vector<T> out;
    out.reserve(column_raw::rle_reservation<i128>(bytes, n));
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    i128 sum = 0;
    auto add = [&](i128 d) -> bool {
      sum = d >= small_lo && d <= small_hi ? sum + d : saturating_add(sum, d);
      return sum >= lo && sum <= hi;
    };
    auto out_of_range = [&] { return column_raw::unconvertible_i128(sum); };
    while (out.size() < n) {
      std::uint64_t count;
      bool literal, end_of_column = false;
      ColumnarError error;
      if (!column_raw::rle_header(p, end, count, literal, end_of_column, error)) {
        return std::unexpected(end_of_column ? column_raw::fewer_than(n) : std::move(error));
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - out.size()));
      WireError w;
      i128 d;
      if (!literal) {
        if (!column_raw::i128_zz(p, end, d, w)) return std::unexpected(ColumnarError::serialize(w));
        const bool small = d >= small_lo && d <= small_hi;
        const i128 last = small ? sum + d * static_cast<i128>(take) : 0;  // |d| < 2^63, take ≤ 10^9: exact
        if (small && last >= lo && last <= hi) {
          // Every sum of the run lies between the first and the last.
          const std::int64_t step = static_cast<std::int64_t>(d);
          std::uint64_t s = static_cast<std::uint64_t>(sum);
          for (std::size_t i = 0; i < take; ++i) {
            s += static_cast<std::uint64_t>(step);
            out.push_back(static_cast<T>(s));
          }
          sum = last;
          continue;
        }
        for (std::size_t i = 0; i < take; ++i) {
          if (!add(d)) return std::unexpected(out_of_range());
          out.push_back(static_cast<T>(sum));
        }
        continue;
      }
      for (std::size_t i = 0; i < take; ++i) {
        if (!column_raw::i128_zz(p, end, d, w)) return std::unexpected(ColumnarError::serialize(w));
        if (!add(d)) return std::unexpected(out_of_range());
        out.push_back(static_cast<T>(sum));
      }
    }
    return out;
  }
}

class DeltaOfDeltaEncoder {
 public:
  // Fails only when a difference or a second difference leaves the 64-bit range.
  ColResult<void> push(std::int64_t v);
  std::vector<std::uint8_t> finish() const;

 private:
  void write_bits(std::uint64_t value, int n);
  std::optional<std::int64_t> head_;
  std::int64_t prev_ = 0;
  std::int64_t prev_delta_ = 0;
  std::vector<std::uint64_t> words_{0};
  int used_ = 0;  // bits used in the last word
  bool wrote_ = false;
};

// Reads 64-bit values; `DeltaOfDeltaDecoder32` below converts them to u32.
class DeltaOfDeltaDecoder {
 public:
  // Fails on an empty column, a bad head flag or head, or a missing used-bits byte.
  static ColResult<DeltaOfDeltaDecoder> open(std::span<const std::uint8_t> bytes);
  ColResult<std::optional<std::int64_t>> next();
  // The unread tail after the values read so far.
  std::span<const std::uint8_t> rest() const;
  // Exactly n values (the rest of them, after any already read) as T, the u32 form failing on a
  // value outside its range; `input_len` bounds the reservation.
  template <class T>
  ColResult<std::vector<T>> decode_n_values(std::size_t n, std::size_t input_len);
  // The same values into `out`, cleared first, so that a reader of many columns keeps its room.
  // On a failure `out` holds the values read before it.
  template <class T>
  ColResult<void> decode_n_values_into(std::size_t n, std::size_t input_len, std::vector<T>& out);

 private:
  ColResult<std::uint64_t> read_bits(int n);
  std::uint64_t bits_left() const;
  std::optional<std::int64_t> head_;
  bool head_taken_ = false;
  std::int64_t prev_ = 0;
  std::int64_t prev_delta_ = 0;
  std::span<const std::uint8_t> stream_;
  std::size_t pos_ = 0;     // current byte of the stream
  int bit_ = 0;             // bits already taken from it
  int last_valid_ = 0;      // valid bits of the last byte
  std::size_t produced_ = 0;
};

ColResult<std::vector<std::int64_t>> delta_of_delta_decode_n(std::span<const std::uint8_t> bytes, std::size_t n);
ColResult<std::vector<std::uint32_t>> delta_of_delta_decode_n_u32(std::span<const std::uint8_t> bytes, std::size_t n);

class BoolRleEncoder {
 public:
  void push(bool v) {
    if (v == value_) {
      ++count_;
      return;
    }
    put_uleb(out_, count_);
    value_ = v;
    count_ = 1;
  }
  std::vector<std::uint8_t> finish() {
    if (count_) put_uleb(out_, count_);
    count_ = 0;
    value_ = false;
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  bool value_ = false;
  std::uint64_t count_ = 0;
};

// A bool-RLE column read one value at a time over raw pointers, as `RleCursor` reads an RLE one:
// a value, the column's end (a run length cut short or missing, its bytes left unread), or an
// error (a varint too long, left unread; a run too long, read).
class BoolRleCursor {
 public:
  explicit BoolRleCursor(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  ColStep next(bool& out, ColumnarError& error) {
    while (left_ == 0) {
      std::uint64_t len;
      WireError w{};
      if (!column_raw::u64(p_, end_, len, w)) {
        if (w == WireError::UnexpectedEnd) return ColStep::End;
        error = ColumnarError::serialize(w);
        return ColStep::Error;
      }
      if (len > kMaxRunLength) {
        error = ColumnarError::rle_decode("decode Rle count is too large : " + std::to_string(len));
        return ColStep::Error;
      }
      value_ = !value_;
      left_ = len;
    }
    --left_;
    out = value_;
    return ColStep::Value;
  }
  std::span<const std::uint8_t> rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t left_ = 0;
  bool value_ = true;  // flipped before the first run, which counts false values
};

class BoolRleDecoder {
 public:
  explicit BoolRleDecoder(std::span<const std::uint8_t> bytes) : c_(bytes) {}
  ColResult<std::optional<bool>> next() {
    return step_result<bool>([this](bool& v, ColumnarError& error) { return c_.next(v, error); });
  }
  ColStep step(bool& out, ColumnarError& error) { return c_.next(out, error); }
  std::span<const std::uint8_t> rest() const { return c_.rest(); }

 private:
  BoolRleCursor c_;
};

ColResult<std::vector<bool>> bool_rle_decode_n(std::span<const std::uint8_t> bytes, std::size_t n);

}  // namespace vorn
