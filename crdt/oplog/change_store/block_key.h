// Keys of the history key-value store. A block lives under the 12 bytes of its first id (peer
// then counter, both big-endian), so that for the non-negative counters of real history the byte
// order of keys is the order of ids. The store's own entries use 2-byte names; readers tell the
// two apart by length alone.
#pragma once

#include <optional>
#include <span>

#include "crdt/common/ids.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

inline constexpr std::size_t kBlockKeyLen = 12;
inline constexpr std::string_view kVvKey = "vv";
inline constexpr std::string_view kFrontiersKey = "fr";
inline constexpr std::string_view kStartVvKey = "sv";
inline constexpr std::string_view kStartFrontiersKey = "sf";

Bytes block_key(const ID& id);
// None for a key of another length.
std::optional<ID> block_key_id(ByteSpan key);

}  // namespace vorn
