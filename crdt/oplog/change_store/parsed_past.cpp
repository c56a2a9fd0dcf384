// Forgetting decoded operations that name containers an undone import registered.
#include <algorithm>

#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

// A container whose position equals the checkpoint's count is already past it, as positions start
// at zero.
void ChangeStore::drop_parsed_past(const ArenaCheckpoint& checkpoint) {
  std::lock_guard inner(s_->inner_mu);
  for (auto& [key, block] : s_->inner.parsed_blocks) {
    // A block without bytes stays, since its changes are the only form it has.
    if (!block->holds_bytes() || !block->changes) continue;
    const bool past = std::any_of(block->changes->begin(), block->changes->end(), [&](const Change& c) {
      return std::any_of(c.ops.begin(), c.ops.end(),
                         [&](const ChangeOp& op) { return op.container.position() >= checkpoint.containers; });
    });
    if (!past) continue;
    // The copy takes the map's slot, so a caller holding the old block keeps its decoded
    // operations.
    auto bytes_only = std::make_shared<ChangesBlock>(*block);
    bytes_only->changes.reset();
    bytes_only->arena.reset();
    block = std::move(bytes_only);
  }
}

}  // namespace vorn
