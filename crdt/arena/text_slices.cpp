#include "crdt/arena/text_slices.h"

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

void check_bounds(const BytesSlice& slice) {
  check(slice.start() <= slice.end(), "assertion failed: start <= end");
  check(slice.end() <= slice.max_len(), "assertion failed: end <= max_len");
}

std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) {
  // The longest prefix that is valid UTF-8 ends at a lead byte; shrink until it is.
  std::size_t n = bytes.size();
  while (n > 0 && !is_valid_utf8(bytes.first(n))) --n;
  return n;
}

}  // namespace

StringSlice string_slice_from_bytes_slice(BytesSlice slice) {
  check_bounds(slice);
  check(is_valid_utf8(slice.bytes()), "a slice of the text arena holds valid UTF-8");
  return StringSlice{std::move(slice)};
}

std::uint64_t unicode_len(const StringSlice& s) {
  if (const auto* slice = std::get_if<BytesSlice>(&s.bytes)) check_bounds(*slice);
  const std::string_view text = s.text();
  check(is_valid_utf8(text), "a text slice holds valid UTF-8");
  return count_unicode_len(text);
}

std::expected<TextChunk, Utf8Error> text_chunk_from_bytes_slice(BytesSlice slice, const IdFull& id) {
  check_bounds(slice);
  const auto bytes = slice.bytes();
  // One pass judges the bytes and counts both lengths: a difference reads every inserted run
  // here, and a check followed by two separate counts would read each run three times.
  const auto lengths = checked_utf8_lengths(bytes);
  if (!lengths) return std::unexpected(Utf8Error{valid_utf8_prefix(bytes)});
  TextChunk chunk;
  chunk.unicode_len = static_cast<std::uint32_t>(lengths->chars);
  chunk.utf16_len = static_cast<std::uint32_t>(lengths->utf16);
  chunk.peer = id.peer;
  chunk.counter = id.counter;
  chunk.lamport = id.lamport;
  chunk.text = std::move(slice);
  return chunk;
}

}  // namespace vorn
