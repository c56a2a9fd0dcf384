/*
 * Converts between ids and 12-byte keys, shifting bytes in most significant first: counter bytes
 * 0, 0, 1, 2 read back as 258.
 */
#include "crdt/oplog/change_store/block_key.h"

namespace vorn {

Bytes block_key(const ID& id) {
  const auto k = id_to_bytes(id);
  return Bytes::copy(k);
}

std::optional<ID> block_key_id(ByteSpan key) {
  if (key.size() != kBlockKeyLen) return std::nullopt;
  std::uint64_t peer = 0;
  for (int i = 0; i < 8; ++i) peer = (peer << 8) | key[i];
  std::uint32_t counter = 0;
  for (int i = 8; i < 12; ++i) counter = (counter << 8) | key[i];
  return ID{peer, static_cast<Counter>(counter)};
}

}  // namespace vorn
