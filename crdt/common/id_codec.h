// The text and byte forms of operation ids and container ids that come back in: parsing texts
// and decoding keys. Keys arrive inside other devices' snapshots too, so a malformed one is a
// decode error, never a fault.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"

namespace vorn {

// "counter@peer": an optional sign and digits, '@', an optional '+' and digits. Anything else is
// DecodeError "Invalid ID format".
Result<ID> parse_id(std::string_view text);
// Exactly the 12 bytes of `id_to_bytes`; anything else is DecodeError "Invalid ID bytes. Expected
// 12 bytes but got {n} bytes".
Result<ID> id_from_bytes(std::span<const std::uint8_t> bytes);

// The container kinds in two fixed numberings: the byte code of keys, container tables and
// markers (Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5), and the in-memory order that
// values and compact forms use (Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5). An
// unknown kind keeps its own byte in both.
std::uint8_t kind_byte_code(ContainerType t);
ContainerType kind_from_byte_code(std::uint8_t code);
std::uint8_t kind_value_number(ContainerType t);
ContainerType kind_from_value_number(std::uint8_t n);

// "Map"/"map", …, "MovableList"/"movableList", or "Anything(k)" for an unknown kind k ≤ 255.
Result<ContainerType> parse_container_type(std::string_view text);

// Key form: a normal id is its kind byte, peer and counter little-endian (13 bytes); a root id is
// 0x80 | kind, the name's length as LEB128, then the name.
std::vector<std::uint8_t> container_id_to_bytes(const ContainerID& id);
// Every malformed input is DecodeError "Decode container id failed".
Result<ContainerID> container_id_from_bytes(std::span<const std::uint8_t> bytes);

// "cid:root-name:Kind" or "cid:counter@peer:Kind"; none for anything else.
std::optional<ContainerID> parse_container_id(std::string_view text);
inline constexpr std::string_view kContainerReferencePrefix = "\xF0\x9F\xA7\xA9:";  // 🧩:
std::optional<ContainerID> parse_container_reference(std::string_view text);

inline constexpr std::string_view kMergeablePrefix = "\xF0\x9F\xA4\x9D:";  // 🤝:
// Not empty, not a mergeable child's name, no '/' and no U+0000.
bool is_valid_root_container_name(std::string_view name);

// Debug form of a list of ids: [Root("a" Text), Normal(Map 1@2)].
std::string debug_text(const std::vector<ContainerID>& ids);

}  // namespace vorn
