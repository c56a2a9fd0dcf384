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
#include "crdt/diff/diff_calculator.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/tree_diff_calculator.h"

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

// A tree container's calculator: checkouts and ordinary imports walk the history record; linear
// replays and imports of newer updates hand over the operations fed, as items. Every node a
// history walk creates reports its own map container as new.
class TreeCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Tree; }
  Status start_tracking(OpLog& oplog, const VersionVector& replay_base, DiffMode mode) override;
  Status apply_change(OpLog& oplog, const RichOp& op, const VersionVector* version) override;
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new_container) override;
  void finish_calculation() override;

 private:
  TreeDiffCalculator calc_;
};

}  // namespace vorn
