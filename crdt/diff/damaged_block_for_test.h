// For tests: stored history with one block's operations damaged while its header still reads,
// so that the damage shows only when the operations are decoded.
#pragma once

#include <memory>
#include <optional>

#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/change_store/changes_block.h"

namespace vorn {

// `stored` with one byte of the block starting at `block` changed; bytes are tried from the end
// of the block. None when no byte does it.
inline std::optional<Bytes> with_damaged_operations(const Bytes& stored, const ID& block) {
  const Bytes key = block_key(block);
  for (std::size_t back = 1; back < 256; ++back) {
    MemKvStore kv;
    if (!kv.import_all(stored).has_value()) return std::nullopt;
    auto value = kv.get(key);
    if (!value || !*value) return std::nullopt;
    auto bytes = (*value)->to_vector();
    if (back >= bytes.size()) break;
    bytes[bytes.size() - back] ^= 0x5A;
    auto opened = ChangesBlock::from_bytes(Bytes::copy(bytes));
    if (!opened) continue;
    auto copy = std::make_shared<ChangesBlock>(**opened);
    if (!copy->parse().has_value()) continue;
    if (copy->decode_ops(SharedArena()).has_value()) continue;
    kv.set(key, Bytes::take(std::move(bytes)));
    auto out = kv.export_all();
    if (!out) return std::nullopt;
    return *out;
  }
  return std::nullopt;
}

}  // namespace vorn
