// The calculators without a file of their own, and the choice of calculator by container kind.
#include <map>
#include <memory>

#include "crdt/common/fault.h"
#include "crdt/diff/diff_calculator.h"
#include "crdt/diff/list_calculator.h"
#include "crdt/diff/map_calculator.h"
#include "crdt/diff/richtext_calculator.h"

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
    const auto* future = std::get_if<FutureOp>(&op.op->content);
    check(future != nullptr && future->counter.has_value(),
          "a counter diff calculator was fed an operation that is not an increment");
    increments_.insert_or_assign(ID{op.peer, op.op->counter}, *future->counter);
    return {};
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo& info,
                                        const OnNewContainer&) override {
    double sum = 0;
    for (const auto& [id, amount] : increments_) {
      const bool in_from = info.from_vv.includes(id);
      const bool in_to = info.to_vv.includes(id);
      if (in_to && !in_from) sum += amount;
      else if (in_from && !in_to) sum -= amount;
    }
    return CalculatedDiff{InternalDiff(CounterDiff{sum}), DiffMode::Linear};
  }

 private:
  std::map<ID, double> increments_;
};

class ListCalculatorKind final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::List; }
  Status start_tracking(OpLog&, const VersionVector& replay_base, DiffMode) override {
    calc_.start_tracking(replay_base);
    return {};
  }
  Status apply_change(OpLog&, const RichOp& op, const VersionVector* version) override {
    return calc_.apply_change(op, version);
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                        const OnNewContainer& on_new_container) override {
    auto got = calc_.calculate_diff(idx, oplog, info, on_new_container);
    if (!got) return fail(got.error());
    return CalculatedDiff{InternalDiff(std::move(got->first)), got->second};
  }
  void finish_calculation() override { calc_.finish_calculation(); }
  void mark_for_rebuild() override { calc_.set_rebuild_mark(); }

 private:
  ListDiffCalculator calc_;
};

class RichtextCalculatorKind final : public ContainerDiffCalculator {
 public:
  explicit RichtextCalculatorKind(ContainerIdx idx) : calc_(idx) {}
  CalculatorKind kind() const override { return CalculatorKind::Richtext; }
  Status start_tracking(OpLog& oplog, const VersionVector& replay_base, DiffMode mode) override {
    return calc_.start_tracking(oplog, replay_base, mode);
  }
  Status apply_change(OpLog& oplog, const RichOp& op, const VersionVector* version) override {
    return calc_.apply_change(oplog, op, version);
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                        const OnNewContainer&) override {
    auto got = calc_.calculate_diff(idx, oplog, info);
    if (!got) return fail(got.error());
    return CalculatedDiff{TextInternalDiff{std::move(got->first)}, got->second};
  }
  void finish_calculation() override { calc_.finish_calculation(); }
  void mark_for_rebuild() override { calc_.set_rebuild_mark(); }

 private:
  RichtextDiffCalculator calc_;
};

// Containers of a kind this engine does not know: their operations are taken and dropped.
class UnknownDiffCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Unknown; }
  Status start_tracking(OpLog&, const VersionVector&, DiffMode) override { return {}; }
  Status apply_change(OpLog&, const RichOp&, const VersionVector*) override { return {}; }
  Result<CalculatedDiff> calculate_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo&,
                                        const OnNewContainer&) override {
    return CalculatedDiff{InternalDiff(UnknownDiff{}), DiffMode::Checkout};
  }
};

// A known kind whose calculator this build does not have: every calculation touching it is
// refused rather than answered with a diff that leaves the container out.
class MissingDiffCalculator final : public ContainerDiffCalculator {
 public:
  explicit MissingDiffCalculator(CalculatorKind kind) : kind_(kind) {}
  CalculatorKind kind() const override { return kind_; }
  Status start_tracking(OpLog&, const VersionVector&, DiffMode) override { return refuse(); }
  Status apply_change(OpLog&, const RichOp&, const VersionVector*) override { return refuse(); }
  Result<CalculatedDiff> calculate_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo&,
                                        const OnNewContainer&) override {
    return fail(refuse().error());
  }

 private:
  Status refuse() const {
    return fail(VornError(err::NotImplemented{"diff calculation of tree and movable-list containers"}));
  }
  CalculatorKind kind_;
};

}  // namespace

std::unique_ptr<ContainerDiffCalculator> make_container_calculator(ContainerIdx idx) {
  switch (const CalculatorKind kind = calculator_kind_of(idx)) {
    case CalculatorKind::Map:
      return std::make_unique<MapDiffCalculator>();
    case CalculatorKind::Counter:
      return std::make_unique<CounterDiffCalculator>();
    case CalculatorKind::Unknown:
      return std::make_unique<UnknownDiffCalculator>();
    case CalculatorKind::List:
      return std::make_unique<ListCalculatorKind>();
    case CalculatorKind::Richtext:
      return std::make_unique<RichtextCalculatorKind>(idx);
    case CalculatorKind::Tree:
    case CalculatorKind::MovableList:
      return std::make_unique<MissingDiffCalculator>(kind);
  }
  return std::make_unique<UnknownDiffCalculator>();
}

}  // namespace vorn
