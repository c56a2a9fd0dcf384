// Envelope writing and reading, and the four-field range reader the change store uses on every
// stored block it considers.
#include "crdt/change/encoded_block.h"

#include <limits>

#include "crdt/columnar/wire.h"

namespace vorn {

const char* leb_error_text(Leb128Error e) { return e == Leb128Error::End ? kLebEndText : kLebTooLongText; }

Leb128Read read_leb64(ByteCursor& c) {
  std::uint64_t v = 0;
  const std::uint8_t* q = c.p;
  for (int i = 0; i < 10; ++i) {
    if (q == c.end) return {0, Leb128Error::End};
    const std::uint8_t b = *q++;
    if (i == 9 && b > 1) {
      bool more = (b & 0x80) != 0;
      while (more) {
        if (q == c.end) return {0, Leb128Error::End};
        more = (*q++ & 0x80) != 0;
      }
      return {0, Leb128Error::TooLong};
    }
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      c.p = q;
      return {v, std::nullopt};
    }
  }
  return {0, Leb128Error::TooLong};
}

std::vector<std::uint8_t> write_encoded_block(const EncodedBlock& b) {
  std::vector<std::uint8_t> out;
  out.reserve(25 + 8 * 5 + b.header.size() + b.change_meta.size() + b.cids.size() + b.keys.size() +
              b.positions.size() + b.ops.size() + b.delete_id_starts.size() + b.values.size());
  write_uleb(out, b.counter_start);
  write_uleb(out, b.counter_len);
  write_uleb(out, b.lamport_start);
  write_uleb(out, b.lamport_len);
  write_uleb(out, b.n_changes);
  for (auto s : {b.header, b.change_meta, b.cids, b.keys, b.positions, b.ops, b.delete_id_starts, b.values}) {
    write_bytes_with_length(out, s);
  }
  return out;
}

namespace {

// The envelope's five fields and eight sections: false with the wire error kind of the first
// that cannot be read. The cursor's result-free reads build no result object per field.
bool read_envelope(std::span<const std::uint8_t> bytes, std::uint32_t (&fields)[5],
                   std::span<const std::uint8_t> (&sections)[8], WireError& error) {
  WireReader r(bytes);
  for (std::uint32_t& field : fields) {
    if (!r.u32(field, error)) return false;
  }
  for (std::span<const std::uint8_t>& section : sections) {
    std::uint64_t len;
    if (!r.u64(len, error) || !r.take(len, section, error)) return false;
  }
  return true;
}

}  // namespace

Result<EncodedBlock> read_encoded_block(std::span<const std::uint8_t> bytes) {
  // The envelope is a record of wire fields, so a broken one is told by its wire error kind. Every
  // block delivered or loaded passes here: the fields are read into plain arrays, and the result
  // is made in its place.
  std::uint32_t f[5];
  std::span<const std::uint8_t> s[8];
  WireError error{};
  if (!read_envelope(bytes, f, s, error)) {
    return std::unexpected(VornError::decode(std::string("Decode block error: ") + wire_error_text(error)));
  }
  return Result<EncodedBlock>(std::in_place, f[0], f[1], f[2], f[3], f[4], s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
}

Result<BlockRanges> decode_block_ranges(std::span<const std::uint8_t> bytes) {
  static constexpr const char* kNames[4] = {"Failed to read counter start: ", "Failed to read counter length: ",
                                            "Failed to read lamport start: ", "Failed to read lamport length: "};
  static constexpr std::uint64_t kLimits[4] = {std::numeric_limits<Counter>::max(), std::numeric_limits<Counter>::max(),
                                               std::numeric_limits<Lamport>::max(), std::numeric_limits<Lamport>::max()};
  ByteCursor c(bytes);
  std::uint64_t f[4];
  for (int i = 0; i < 4; ++i) {
    const Leb128Read r = read_leb64(c);
    if (!r.ok()) return std::unexpected(VornError::decode(std::string(kNames[i]) + leb_error_text(*r.error)));
    if (r.value > kLimits[i]) return std::unexpected(VornError(err::DecodeDataCorruptionError{}));
    f[i] = r.value;
  }
  if (f[0] + f[1] > kLimits[0] || f[2] + f[3] > kLimits[2]) {
    return std::unexpected(VornError(err::DecodeDataCorruptionError{}));
  }
  return BlockRanges{static_cast<Counter>(f[0]), static_cast<Counter>(f[0] + f[1]), static_cast<Lamport>(f[2]),
                     static_cast<Lamport>(f[2] + f[3])};
}

}  // namespace vorn
