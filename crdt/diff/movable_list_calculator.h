// The diff of one MovableList container between two versions: the slot layer from a list tracker
// into which inserts, deletes and moves are replayed (a move deletes the element's visible slot
// and inserts a new one), the element layer from the records of the fed operations, filled from
// the history in checkouts and ordinary imports.
#pragma once

#include <memory>

#include "crdt/diff/diff_calculator.h"
#include "crdt/diff/list_calculator.h"
#include "crdt/diff/movable_list_elements.h"

namespace vorn {

class MovableListCalculator final : public ContainerDiffCalculator {
 public:
  MovableListCalculator();

  CalculatorKind kind() const override { return CalculatorKind::MovableList; }
  Status start_tracking(OpLog& log, const VersionVector& replay_base, DiffMode mode) override;
  Status apply_change(OpLog& log, const RichOp& op, const VersionVector* version) override;
  // A MovableListInnerDelta, in the mode given to start_tracking.
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new_container) override;
  void mark_for_rebuild() override { rebuild_ = true; }

 private:
  // Replays one operation into `tracker` (checked out to the operation's version); a move is
  // also entered in `moves`.
  static Status feed(OpLog& log, ListTracker& tracker, MoveMap& moves, const RichOp& op);

  VersionVector start_vv_;
  std::unique_ptr<ListTracker> state_;
  bool rebuild_ = false;
  // Whether the tracker holds the slots at the shallow root (a trimmed history's first need).
  bool seeded_ = false;
  MovableListElements elements_;
};

}  // namespace vorn
