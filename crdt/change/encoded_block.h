// The envelope of an encoded change block: five small numbers (counter and Lamport ranges, change
// count) and eight length-led sections. The ranges come first so that a store can place a block
// by reading four varints, without touching the sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/leb128.h"

namespace vorn {

// The texts of a failed varint read, as they appear inside decode messages.
inline constexpr const char* kLebEndText = "failed to fill whole buffer";
inline constexpr const char* kLebTooLongText = "The number being read is larger than can be represented";
const char* leb_error_text(Leb128Error e);

// A 64-bit unsigned LEB128 read. On a tenth byte above 1 the bytes that follow are skipped while
// their high bit is set, and running out of input while skipping is End rather than TooLong.
Leb128Read read_leb64(ByteCursor& c);

// Sections borrow the bytes the envelope was decoded from.
struct EncodedBlock {
  std::uint32_t counter_start = 0;
  std::uint32_t counter_len = 0;
  std::uint32_t lamport_start = 0;
  std::uint32_t lamport_len = 0;
  std::uint32_t n_changes = 0;
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> change_meta;
  std::span<const std::uint8_t> cids;
  std::span<const std::uint8_t> keys;
  std::span<const std::uint8_t> positions;
  std::span<const std::uint8_t> ops;
  std::span<const std::uint8_t> delete_id_starts;
  std::span<const std::uint8_t> values;
};

std::vector<std::uint8_t> write_encoded_block(const EncodedBlock& block);
// Range fields are 32-bit varints of at most five bytes. Failures are DecodeError
// "Decode block error: " + the text of the wire error kind (the input ending inside a field or a
// section running past it, or a varint too long for its type); bytes after the last section are
// ignored.
Result<EncodedBlock> read_encoded_block(std::span<const std::uint8_t> bytes);

// Half-open counter and Lamport ranges of a block.
struct BlockRanges {
  Counter counter_start = 0;
  Counter counter_end = 0;
  Lamport lamport_start = 0;
  Lamport lamport_end = 0;
  friend bool operator==(const BlockRanges&, const BlockRanges&) = default;
};

// Reads only the first four fields. An unreadable field is DecodeError "Failed to read <field>: "
// + the read's text; a value or range end outside its type is DecodeDataCorruptionError.
Result<BlockRanges> decode_block_ranges(std::span<const std::uint8_t> bytes);

}  // namespace vorn
