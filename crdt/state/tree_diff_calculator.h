// What a tree diff run keeps of the tree operations fed to it. Runs that replay history in a
// straight line or import only newer updates keep each operation as a delta item; checkouts and
// ordinary imports keep nothing and ask the history cache instead: their diff walks the cache's
// record of the container's moves from one version to the other (defined beside the other diff
// calculators, which read the op log).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class Frontiers;
class OpLog;
class VornDag;
class VersionVector;

// Told of every container a diff brings into existence.
using NewContainerFn = std::function<void(const ContainerID&)>;

class TreeDiffCalculator {
 public:
  enum class Recording : std::uint8_t { Off, Linear, ImportGreaterUpdates };

  // Starts a run, dropping what the previous one recorded.
  void start_tracking(DiffApplyMode mode);
  // Keeps `op` when the run records. `peer` is its change's peer, `lamport` its own Lamport
  // time, and `slice_start` where the part of it given here begins. Anything but a tree
  // operation is a broken invariant.
  void apply_change(PeerID peer, const ChangeOp& op, Lamport lamport, Counter slice_start = 0);
  // The tree's diff from `from` to `to` and the mode it was made in. A recording run hands over
  // what it kept (sorted by the (lamport, peer) of each item's operation when it imports newer
  // updates); otherwise the history cache's record is walked, and every node the diff creates
  // has its own map container reported to `on_new_container`. Damaged stored history is an
  // error.
  Result<std::pair<TreeDelta, DiffApplyMode>> calculate_diff(ContainerIdx tree, OpLog& oplog,
                                                             const VersionVector& from_vv,
                                                             const Frontiers& from_frontiers,
                                                             const VersionVector& to_vv,
                                                             const Frontiers& to_frontiers,
                                                             const NewContainerFn& on_new_container);
  // Drops what the run kept.
  void finish_calculation();

  Recording recording() const { return recording_; }
  const std::vector<TreeDeltaItem>& recorded() const { return recorded_; }

 private:
  Recording recording_ = Recording::Off;
  std::vector<TreeDeltaItem> recorded_;
};

// The smallest Lamport time among the operations held by exactly one of `a` and `b` (counters
// below 1 read as absent); none when they hold the same operations. Only the first differing
// operation of each peer is looked up. A failing lookup of stored history is returned as its
// error; a version naming an operation the graph lacks is a broken invariant.
Result<std::optional<Lamport>> min_lamport_of_difference(const VersionVector& a, const VersionVector& b, VornDag& dag);

}  // namespace vorn
