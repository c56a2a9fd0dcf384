// Which container diffs take a document from one version to another. The changes between the
// two are replayed, in causal order, into one calculator per touched container; each calculator
// then gives its container's diff, parents before children, so that a container created inside
// another is seen after its creator.
//
// Callers hold the document's locks for the whole calculation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/diff/diff_calculator.h"

namespace vorn {

class DiffCalculator {
 public:
  // `Once` serves one calculation (an import); `Keep` keeps its calculators, and what they
  // replayed, from one calculation to the next (a document's checkouts).
  enum class RetainMode : std::uint8_t { Once, Keep };
  // Answers true for a container to be calculated.
  using ContainerFilter = std::function<bool(ContainerIdx)>;

  struct Calculation {
    // In the order they were calculated: by depth, parents before children, then the containers
    // brought back without changes of their own.
    std::vector<InternalContainerDiff> diffs;
    // The calculation's, as the walk chose it; `Import` for a forward step that one kept
    // calculator answered without a walk.
    DiffMode mode = DiffMode::Linear;
  };

  // A calculation's diffs as the entries the document state applies: what `to_state_entries`
  // makes of `Calculation::diffs`, made as the diffs are calculated.
  struct StateCalculation {
    std::vector<StateDiffEntry> entries;
    DiffMode mode = DiffMode::Linear;
  };

  // Makes the calculator of a container met for the first time.
  using CalculatorMaker = std::function<std::unique_ptr<ContainerDiffCalculator>(ContainerIdx)>;

  explicit DiffCalculator(RetainMode mode, CalculatorMaker maker = make_container_calculator)
      : maker_(std::move(maker)), retain_(mode) {}

  // The diffs from (from_vv, from_frontiers) to (to_vv, to_frontiers). Equal versions give
  // nothing, in `Linear`, without reading the log. Errors of the log (damaged history, unknown
  // versions) are returned as they come. A second calculation of a `Once` calculator is a fault.
  Result<Calculation> calc_diff(OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                const VersionVector& to_vv, const Frontiers& to_frontiers,
                                const ContainerFilter& filter = {});
  // The same calculation, its diffs given as state entries; a caller that applies them to the
  // document state is spared a second pass over the diffs and a second list.
  Result<StateCalculation> calc_state_diff(OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                           const VersionVector& to_vv, const Frontiers& to_frontiers,
                                           const ContainerFilter& filter = {});

  // The containers that the changes between the versions of the next calculation touch, when the
  // caller knows them without reading the history (an import that took exactly those changes).
  // The next calculation uses them instead of reading the changes from the change store, and
  // drops them. A wrong set gives a wrong diff: give only what the changes' operations name.
  void know_touched_between(std::unordered_set<ContainerIdx> touched) { touched_hint_ = std::move(touched); }

  // Every container a calculation of this calculator has made a calculator for (fed operations
  // to), in no order.
  std::vector<ContainerIdx> touched_containers() const;

  // The container's calculator, when a calculation has made one.
  ContainerDiffCalculator* calculator(ContainerIdx idx) const;

 private:
  struct Entry {
    ContainerIdx idx;
    std::uint16_t depth = 0;
    // The number of the calculation that started this calculator, and of the one it gave a
    // result in: a calculation tells its own containers apart without a set built for it.
    std::uint32_t started_in = 0;
    std::uint32_t result_in = 0;
    std::unique_ptr<ContainerDiffCalculator> calc;
  };
  // Most calculations touch one container or a few, found by a scan of the entries; from this
  // many on, an index finds them.
  static constexpr std::size_t kIndexedFrom = 16;

  // Where a calculation puts its diffs: one of the two lists, the other null.
  struct ResultList {
    std::vector<InternalContainerDiff>* diffs = nullptr;
    std::vector<StateDiffEntry>* entries = nullptr;
  };
  // The calculation behind both faces: its diffs go to `out` in the order they were calculated;
  // answers the calculation's mode.
  Result<DiffMode> calculate_into(OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                  const VersionVector& to_vv, const Frontiers& to_frontiers,
                                  const ContainerFilter& filter, ResultList out);

  // The container's entry, made with its calculator when absent. Valid until another is made.
  Entry& entry_of(ContainerIdx idx);
  // Where the container's entry is in `entries_`; its size when there is none.
  std::size_t position_of(ContainerIdx idx) const;

  std::vector<Entry> entries_;  // in the order they were made
  std::unordered_map<ContainerIdx, std::uint32_t> index_;  // only from kIndexedFrom entries on
  std::uint32_t calculation_ = 0;  // the number of the current (or last) calculation
  CalculatorMaker maker_;
  RetainMode retain_;
  bool used_ = false;
  std::optional<std::unordered_set<ContainerIdx>> touched_hint_;
};

// A calculation's diffs as the entries the document state applies, in the same order: a
// container brought back without changes of its own comes with no payload, and is rebuilt whole.
std::vector<StateDiffEntry> to_state_entries(std::vector<InternalContainerDiff> diffs);

}  // namespace vorn
