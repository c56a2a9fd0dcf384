// What an older block of the change store looked like before new history first extended it,
// kept per block by whoever may have to undo that history (an import that can still fail). A
// block is journaled once, the first time it is extended, and only when it starts below the
// journal's version for its peer: blocks that begin inside the new history are simply dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/version/version_vector.h"

namespace vorn {

struct SavedBlockState {
  enum class Kind : std::uint8_t { Flushed, NoChanges, NoOps, LastOp };
  Kind kind = Kind::Flushed;
  std::optional<OpContent> last_op;  // the content of the last change's last operation (LastOp)
  std::size_t last_change_ops = 0;
  std::size_t estimated_size = 0;
  std::size_t changes = 0;
  Counter counter_end = 0;  // the only field a flushed block records besides its kind
  Lamport lamport_end = 0;
};

struct BlockJournal {
  VersionVector version;
  // By the block's first id, each block once. Only a peer's last block can be extended, so an
  // import journals at most one block per peer: a short list, searched in order.
  std::vector<std::pair<ID, SavedBlockState>> saved;

  // The saved state of the block whose first id is `key`; null when it was not journaled.
  const SavedBlockState* find(const ID& key) const {
    auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& entry) { return entry.first == key; });
    return it == saved.end() ? nullptr : &it->second;
  }
};

}  // namespace vorn
