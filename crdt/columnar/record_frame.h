// Records stored column by column: a row type's fields each become one column, written with the
// field's strategy, framed as the column count and then each column as a length and its bytes.
// These helpers write a whole column from a field's values and read one back to its end; the
// frame itself is `write_column_table` / `read_column_table` (fewer columns than fields is wire
// kind 14, a column past the input wire kind 4). Rows are as many as the shortest column holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crdt/columnar/strategies.h"

namespace vorn {

// SerializeError(UnexpectedEnd), RleDecodeError("Invalid count"), InvalidStrategy(3),
// OverflowError, Unknown.
std::string debug_text(const ColumnarError& e);

template <class T>
std::vector<std::uint8_t> rle_column(std::span<const T> values) {
  RleEncoder<T> e;
  for (const T& v : values) e.push(v);
  return e.finish();
}

template <class T>
std::vector<std::uint8_t> delta_rle_column(std::span<const T> values) {
  DeltaRleEncoder<T> e;
  for (const T& v : values) e.push(v);
  return e.finish();
}

inline std::vector<std::uint8_t> bool_rle_column(const std::vector<bool>& values) {
  BoolRleEncoder e;
  for (bool v : values) e.push(v);
  return e.finish();
}

inline ColResult<std::vector<std::uint8_t>> delta_of_delta_column(std::span<const std::int64_t> values) {
  DeltaOfDeltaEncoder e;
  for (auto v : values) {
    auto r = e.push(v);
    if (!r) return std::unexpected(r.error());
  }
  return e.finish();
}

// Every value of a column, read with `Decoder` until the column ends. A few bytes can announce a
// billion values, so outside bytes are read with `decode_n` or value by value instead.
template <class T, class Decoder>
ColResult<std::vector<T>> read_whole_column(Decoder d) {
  std::vector<T> out;
  for (;;) {
    auto v = d.next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return out;
    out.push_back(**v);
  }
}

template <class T>
ColResult<std::vector<T>> read_rle_column(std::span<const std::uint8_t> bytes) {
  return read_whole_column<T>(RleDecoder<T>(bytes));
}
template <class T>
ColResult<std::vector<T>> read_delta_rle_column(std::span<const std::uint8_t> bytes) {
  return read_whole_column<T>(DeltaRleDecoder<T>(bytes));
}
inline ColResult<std::vector<bool>> read_bool_rle_column(std::span<const std::uint8_t> bytes) {
  return read_whole_column<bool>(BoolRleDecoder(bytes));
}
inline ColResult<std::vector<std::int64_t>> read_delta_of_delta_column(std::span<const std::uint8_t> bytes) {
  auto d = DeltaOfDeltaDecoder::open(bytes);
  if (!d) return std::unexpected(d.error());
  return read_whole_column<std::int64_t>(std::move(*d));
}

}  // namespace vorn
