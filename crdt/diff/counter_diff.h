// What a counter container changed between two versions: the increments that only the target
// version holds minus those that only the source version holds. Increments are kept by the id
// of their operation, so that any two versions of the replayed history can be compared.
#pragma once

#include <map>

#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class VersionVector;

class CounterDiffCalculator {
 public:
  // Counters keep nothing that depends on where the replay starts.
  void start_tracking(DiffApplyMode) {}
  // Keeps the increment of `op`, an operation of change peer `peer`; anything but a counter
  // increment is a broken invariant.
  void apply_change(PeerID peer, const ChangeOp& op);
  // The increments in `to` and not in `from`, minus those in `from` and not in `to`; computed
  // from the operations alone, so the mode is Linear.
  std::pair<CounterDiff, DiffApplyMode> calculate_diff(const VersionVector& from, const VersionVector& to) const;
  void finish_calculation() {}

 private:
  std::map<ID, double> increments_;
};

}  // namespace vorn
