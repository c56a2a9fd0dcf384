// The calculators without a file of their own, and the choice of calculator by container kind.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/diff/diff_calculator.h"
#include "crdt/diff/list_calculator.h"
#include "crdt/diff/map_calculator.h"
#include "crdt/diff/movable_list_calculator.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/diff/tree_calculator.h"

namespace vorn {

namespace {

// A counter's diff: the increments the target version holds and the source lacks, minus those
// the source holds and the target lacks. Increments are kept from one calculation to the next:
// each calculation asks only which versions hold them.
class CounterDiffCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Counter; }
  Status start_tracking(OpLog&, const VersionVector&, DiffMode) override { return {}; }
  Status apply_change(OpLog&, const RichOp& op, const VersionVector*) override {
    const auto* future = std::get_if<FutureOp>(&op.op().content);
    check(future != nullptr && future->counter.has_value(),
          "a counter diff calculator was fed an operation that is not an increment");
    increments_.insert_or_assign(op.id(), *future->counter);
    return {};
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo& info,
                                        const NewContainerFn&) override {
    // First everything only the source holds is taken away, then everything only the target
    // holds is added, peer by peer in ascending order: floating-point sums depend on their
    // order, and every device must reach the same number (a version vector's own iteration
    // order depends on how its table grew, which differs between devices).
    double sum = 0;
    std::vector<std::pair<PeerID, Counter>> peers;
    const auto sum_beyond = [&](const VersionVector& outer, const VersionVector& inner, double sign) {
      peers.assign(outer.entries().begin(), outer.entries().end());
      std::sort(peers.begin(), peers.end());
      for (const auto& [peer, end] : peers) {
        const Counter start = std::max<Counter>(inner.counter_of(peer), 0);
        if (start >= end) continue;
        for (auto it = increments_.lower_bound(ID{peer, start}); it != increments_.end() && it->first.peer == peer &&
                                                                 it->first.counter < end;
             ++it) {
          sum += sign * it->second;
        }
      }
    };
    sum_beyond(info.from_vv, info.to_vv, -1.0);
    sum_beyond(info.to_vv, info.from_vv, 1.0);
    return CalculatedDiff{InternalDiff(CounterDiff{sum}), DiffMode::Linear};
  }

 private:
  std::map<ID, double> increments_;
};

// Containers of a kind this engine does not know: their operations are taken and dropped.
class UnknownDiffCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Unknown; }
  Status start_tracking(OpLog&, const VersionVector&, DiffMode) override { return {}; }
  Status apply_change(OpLog&, const RichOp&, const VersionVector*) override { return {}; }
  Result<CalculatedDiff> calculate_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo&,
                                        const NewContainerFn&) override {
    return CalculatedDiff{InternalDiff(UnknownDiff{}), DiffMode::Checkout};
  }
};

}  // namespace

std::unique_ptr<ContainerDiffCalculator> make_container_calculator(ContainerIdx idx) {
  switch (calculator_kind_of(idx)) {
    case CalculatorKind::Map:
      return std::make_unique<MapDiffCalculator>();
    case CalculatorKind::Counter:
      return std::make_unique<CounterDiffCalculator>();
    case CalculatorKind::Unknown:
      return std::make_unique<UnknownDiffCalculator>();
    case CalculatorKind::List:
      return std::make_unique<ListDiffCalculator>();
    case CalculatorKind::Richtext:
      return std::make_unique<RichtextDiffCalculator>();
    case CalculatorKind::Tree:
      return std::make_unique<TreeCalculator>();
    case CalculatorKind::MovableList:
      return std::make_unique<MovableListCalculator>();
  }
  return std::make_unique<UnknownDiffCalculator>();
}

}  // namespace vorn
