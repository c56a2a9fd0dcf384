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
#include "crdt/state/internal_diff.h"
#include "crdt/state/tree_children.h"
#include "crdt/sync/named_lock.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// A tree operation with the id of the operation that made it, and whether it took effect when it
// was replayed: a move that would put a node under itself or one of its descendants does not.
struct TreeMoveRecord {
  std::shared_ptr<const TreeOp> op;
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;
  bool effective = false;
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

  // The version whose operations `node_moves` holds replayed, once the tree diff has used it.
  VersionVector current;
  bool initialised = false;

  // The operations that `vv` holds, in (lamport, peer) order.
  std::vector<TreeMoveRecord> moves_in(const VersionVector& vv) const;
  // Folds one node of the state at the shallow root in: its last move as `record`, in effect.
  void fold_shallow_node(const TreeMoveRecord& record);

  // Where a node hangs after its newest effective operation: the parent, the position (null for
  // a delete) and the operation's id. A node without one is Unexist, with no position and the
  // id (peer u64 max, lamport 0, counter 0).
  struct Placement {
    TreeParent parent;
    FractionalIndex position;
    IdFull id;
  };
  Placement parent_of(TreeID node) const;
  // The newest effective record of `node`; null when it has none.
  const TreeMoveRecord* last_effective(TreeID node) const;
  // Whether the chain of parents from `parent` ends in the deleted area.
  bool is_deleted(const TreeParent& parent) const;
  // Whether `parent` is `target` or lies below it.
  bool is_ancestor_of(TreeID target, const TreeParent& parent) const;
  // Replays one operation on top of what is held and says whether it took effect; `current`
  // grows to hold it.
  bool apply(TreeMoveRecord record);
  // Takes the record of `op` made by (peer, lamport) out of its node's set; none when absent.
  std::optional<TreeMoveRecord> take_record(PeerID peer, Lamport lamport, const TreeOp& op);
};

// The parent a tree operation gives its target.
TreeParent parent_given_by(const TreeOp& op);
// The position an operation gives, sharing the operation; null for a delete.
FractionalIndex position_given_by(const std::shared_ptr<const TreeOp>& op);

using LockedTreeMoveCache = NamedMutex<TreeMoveCache>;

}  // namespace vorn
