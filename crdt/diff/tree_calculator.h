// The history walk of a tree's diff: the history cache keeps, per tree container, every move in
// (lamport, peer) order and, per node, the moves replayed so far with whether each took effect.
// A diff first brings that record to the source version, then walks it to the target version,
// turning every visible change on the way into an item. Replaying in (lamport, peer) order and
// refusing moves that would put a node under itself keeps the tree free of cycles on every
// device alike.
//
// Both steps hold the op log's history-cache lock and the container's record lock while they
// run. Stored history that cannot be read gives its error.
#pragma once

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class Frontiers;
class OpLog;
class VersionVector;

// Brings the container's record to `vv` (whose heads are `frontiers`).
Status tree_history_checkout(OpLog& oplog, ContainerIdx tree, const VersionVector& vv, const Frontiers& frontiers);
// Walks the record from where it stands to `vv` and gives the steps that turn the tree there
// into the tree at `vv`, to be applied in order.
Result<TreeDelta> tree_history_checkout_diff(OpLog& oplog, ContainerIdx tree, const VersionVector& vv,
                                             const Frontiers& frontiers);
// Both: the steps from `from_vv` to `to_vv`.
Result<TreeDelta> tree_diff_from_history(OpLog& oplog, ContainerIdx tree, const VersionVector& from_vv,
                                         const Frontiers& from_frontiers, const VersionVector& to_vv,
                                         const Frontiers& to_frontiers);

}  // namespace vorn
