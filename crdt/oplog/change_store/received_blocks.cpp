// Comparing a store opened from received bytes with the document's own, block by block, so that
// history the document already holds is recognised by its bytes without being decoded.
#include "crdt/common/fault.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

bool ChangeStore::block_bytes_equal(const ID& id, std::span<const std::uint8_t> bytes) const {
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  if (auto it = s_->inner.parsed_blocks.find(id); it != s_->inner.parsed_blocks.end()) {
    const ChangesBlock& block = *it->second;
    return block.holds_bytes() && compare_bytes(block.bytes, bytes) == 0;
  }
  auto stored = s_->kv->get(block_key(id));
  return stored && *stored && compare_bytes(**stored, bytes) == 0;
}

Result<std::vector<std::pair<ID, Bytes>>> ChangeStore::take_blocks_unknown_to(const ChangeStore& local) {
  check(s_ != local.s_, "a store compared with another store");
  std::vector<std::pair<ID, Bytes>> out;
  std::lock_guard kv(s_->kv_mu);
  std::lock_guard inner(s_->inner_mu);
  auto scan = s_->kv->scan(Bound::unbounded(), Bound::unbounded());
  while (auto entry = scan->next()) {
    const auto key = block_key_id(entry->first);
    if (!key) continue;
    if (local.block_bytes_equal(*key, entry->second)) continue;
    s_->inner.parsed_blocks.erase(*key);
    out.emplace_back(*key, entry->second);
  }
  if (auto damaged = scan->error()) return fail(*damaged);
  return out;
}

}  // namespace vorn
