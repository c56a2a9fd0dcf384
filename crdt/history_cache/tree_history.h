// The tree part of the history cache: per Tree container, every tree operation in
// (lamport, peer) order, and per node the operations that targeted it, which the tree diff reads
// and extends. Operations are shared with the changes that hold them. Each container's record is
// guarded by its own lock ("mutex"), taken inside the history cache's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/state/tree_children.h"
#include "crdt/sync/named_lock.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// A tree operation with the id of the operation that made it.
struct TreeMoveRecord {
  std::shared_ptr<const TreeOp> op;
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;
};
// (lamport, peer), both unsigned.
struct TreeMoveOrder {
  bool operator()(const TreeMoveRecord& a, const TreeMoveRecord& b) const;
};

struct TreeMoveCache {
  struct Move {
    std::shared_ptr<const TreeOp> op;
    Counter counter = 0;
  };
  // Every operation on the container under (lamport, peer).
  std::map<std::pair<Lamport, PeerID>, Move> all_moves;
  // Per node, the operations that targeted it; a record equal in (lamport, peer) to one present
  // is not inserted.
  std::unordered_map<TreeID, std::set<TreeMoveRecord, TreeMoveOrder>, TreeIdHash> node_moves;
  // Per peer, one past the last counter folded in through the shallow root.
  VersionVector covered;
  // The greatest lamport folded in through the shallow root.
  Lamport max_lamport = 0;

  // The operations that `vv` holds, in (lamport, peer) order.
  std::vector<TreeMoveRecord> moves_in(const VersionVector& vv) const;
  // Folds one node of the state at the shallow root in: its last move as `record`.
  void fold_shallow_node(const TreeMoveRecord& record);
};

using LockedTreeMoveCache = NamedMutex<TreeMoveCache>;

}  // namespace vorn
