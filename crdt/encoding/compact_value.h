// The compact byte form that stored snapshots use for values, ids and small records: unsigned
// LEB128 lengths, zigzag integers, little-endian doubles, and a variant byte in front of each
// value (Null 0, Bool 1, Double 2, I64 3, String 4, List 5, Map 6, Container 7, Binary 8). The
// state encoders and every other snapshot writer share this one codec. Writers and readers keep
// their own stacks, so nesting depth is bounded by memory alone, and readers reserve nothing on
// the strength of a count that the input merely announces.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/leb128.h"
#include "crdt/common/value.h"

namespace vorn {

enum class CompactError : std::uint8_t { End, BadVarint, BadBool, BadUtf8, Malformed, Overflow };
const char* to_text(CompactError e);
// A failed varint read as the compact codec reports it.
inline CompactError compact_error_of(Leb128Error e) { return e == Leb128Error::End ? CompactError::End : CompactError::BadVarint; }

template <class T>
using CompactResult = std::expected<T, CompactError>;

// Writers append and cannot fail.
void write_compact_value(std::vector<std::uint8_t>& out, const VornValue& v);
void write_compact_value_list(std::vector<std::uint8_t>& out, std::span<const VornValue> values);
void write_compact_value_map(std::vector<std::uint8_t>& out, const VornValue::Map& map);
void write_compact_id(std::vector<std::uint8_t>& out, const ID& id);
void write_compact_id_list(std::vector<std::uint8_t>& out, std::span<const ID> ids);
void write_compact_container_id(std::vector<std::uint8_t>& out, const ContainerID& id);
void write_compact_interned_string(std::vector<std::uint8_t>& out, const InternalString& s);
void write_compact_interned_string_list(std::vector<std::uint8_t>& out, std::span<const InternalString> list);
void write_compact_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
// A sequence of byte strings, each led by its length.
void write_compact_byte_string_list(std::vector<std::uint8_t>& out, std::span<const std::span<const std::uint8_t>> list);
void write_compact_u64_list(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> list);

CompactResult<ID> read_compact_id(ByteCursor& c);
CompactResult<ContainerID> read_compact_container_id(ByteCursor& c);
CompactResult<InternalString> read_compact_interned_string(ByteCursor& c);
// Ten bytes at most, the tenth 0 or 1; a larger tenth byte consumes the rest of the number and
// is an overflow.
CompactResult<std::uint64_t> read_leb128_u64_strict(ByteCursor& c);
// The ids after an already-read count (the frontiers body), reserving only what the input holds.
CompactResult<std::vector<ID>> read_compact_id_list_body(ByteCursor& c, std::uint64_t count);

// One value; failures are DecodeError "Decode snapshot value failed: " + the reason.
Result<VornValue> decode_state_value(ByteCursor& c);
void encode_state_value(const VornValue& v, std::vector<std::uint8_t>& out);
// A count, then that many values (or, with `map`, key and value pairs), without a tag byte:
// the value part of list and map states. Returns the value and the unread rest.
Result<std::pair<VornValue, std::span<const std::uint8_t>>> decode_list_value(std::span<const std::uint8_t> bytes,
                                                                                bool map);
// A count, then key and value pairs into a map ordered by key bytes; a repeated key keeps the
// later value.
Result<std::pair<std::map<std::string, VornValue>, std::span<const std::uint8_t>>> decode_map_value_entries(
    std::span<const std::uint8_t> bytes);

}  // namespace vorn
