// What a tree diff run keeps of the tree operations fed to it. Runs that replay history in a
// straight line or import only newer updates keep each operation as a delta item; checkouts and
// ordinary imports keep nothing and ask the history cache instead: their diff walks the cache's
// record of the container's moves from one version to the other (the tree calculator beside the
// other diff calculators does that).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class VornDag;
class VersionVector;

class TreeDiffCalculator {
 public:
  enum class Recording : std::uint8_t { Off, Linear, ImportGreaterUpdates };

  // Starts a run, dropping what the previous one recorded.
  void start_tracking(DiffApplyMode mode);
  // Keeps `op` when the run records. `peer` is its change's peer, `lamport` its own Lamport
  // time, and `slice_start` where the part of it given here begins. Anything but a tree
  // operation is a broken invariant.
  void apply_change(PeerID peer, const ChangeOp& op, Lamport lamport, Counter slice_start = 0);
  // What a recording run kept and the mode it was made in: as fed when the run is linear,
  // sorted by the (lamport, peer) of each item's operation (stable) when it imports newer
  // updates. The calculator keeps nothing afterwards. None when the run does not record.
  std::optional<std::pair<TreeDelta, DiffApplyMode>> take_recorded();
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
