/*
 * Measures node slices by their last operation and ranks them for the walks.
 */
#include "crdt/dag/dag_node_slice.h"

#include <algorithm>
#include <limits>

namespace vorn {

DagNodeSlice DagNodeSlice::of(const DagNode& node, Counter last) {
  // Both ends count, in 64 bits: cnt 5 and last 7 give length 3.
  return DagNodeSlice{node.deps, node.peer, node.cnt, static_cast<std::size_t>(std::int64_t{last} - node.cnt + 1), node.lamport};
}

ID DagNodeSlice::last_id() const {
  const std::int64_t last = std::int64_t{cnt} + static_cast<std::int64_t>(len) - 1;
  return {peer, static_cast<Counter>(std::min<std::int64_t>(last, std::numeric_limits<Counter>::max()))};
}

Lamport DagNodeSlice::last_lamport() const { return lamport + static_cast<Lamport>(len) - 1; }

std::strong_ordering compare_slices(const DagNodeSlice& a, const DagNodeSlice& b) {
  if (auto c = a.last_lamport() <=> b.last_lamport(); c != 0) return c;
  if (auto c = a.peer <=> b.peer; c != 0) return c;
  // The operands are swapped so that, on equal Lamport time and peer, the shorter slice compares
  // greater.
  return b.len <=> a.len;
}

}  // namespace vorn
