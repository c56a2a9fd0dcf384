// What changed in one Map container between two versions. A checkout or an ordinary import only
// notes the keys the fed writes touch and asks the history for each key's winner at both
// versions; a straight-line replay or an import of newer updates keeps, per key, the winning fed
// write and hands those back as they are.
#pragma once

#include <optional>
#include <unordered_map>

#include "crdt/common/hashing.h"
#include "crdt/common/internal_string.h"
#include "crdt/diff/diff_calculator.h"

namespace vorn {

class MapDiffCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Map; }
  Status start_tracking(OpLog& oplog, const VersionVector& replay_base, DiffMode mode) override;
  // Anything but a map write is a broken invariant.
  Status apply_change(OpLog& oplog, const RichOp& op, const VersionVector* version) override;
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new_container) override;
  void finish_calculation() override;

  DiffMode mode() const { return mode_; }

 private:
  bool reads_history() const { return mode_ == DiffMode::Checkout || mode_ == DiffMode::Import; }

  // Per key: nothing while only noted, else the winning fed write.
  std::unordered_map<InternalString, std::optional<MapValue>, InternalStringHash> changed_;
  DiffMode mode_ = DiffMode::Checkout;
};

}  // namespace vorn
