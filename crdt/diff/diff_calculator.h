// The shared face of the per-container diff calculators and the driver that feeds them.
//
// To find the diffs that take a document from one version to another, the driver replays the
// changes between them, in causal order, into one calculator per touched container, then asks
// each calculator for its container's diff. Every calculator goes through the same four calls
// per calculation: `start_tracking` (once, before the container's first operation),
// `apply_change` (once per operation, in replay order), `calculate_diff` and
// `finish_calculation`. A calculator may outlive one calculation: a document's checkout keeps
// its calculators from one checkout to the next, and `start_tracking` decides what of the kept
// state serves the new replay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/diff/diff_calc_types.h"
#include "crdt/diff/history_replay.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/state_diff.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class OpLog;

// "Checkout", "Import", "ImportGreaterUpdates" or "Linear".
std::string debug_text(DiffMode mode);

// The mode in which the container states take a diff calculated in `mode`: the same variant.
inline DiffApplyMode apply_mode_of(DiffMode mode) { return static_cast<DiffApplyMode>(static_cast<std::uint8_t>(mode)); }

// DiffCalcVersionInfo { from_vv: .., to_vv: .., .. } with every field in order.
std::string debug_text(const DiffCalcVersionInfo& info);

// A container's diff as a calculator gives it: texts in their own form, every other kind as an
// `InternalDiff`.
using ContainerDiff = std::variant<InternalDiff, TextInternalDiff>;

// Whether the diff changes nothing: no list, slot, tree or text item, no updated key or element,
// a counter increment of exactly 0 (NaN is not empty); an unknown container's diff always is.
bool diff_is_empty(const ContainerDiff& diff);

struct CalculatedDiff {
  ContainerDiff diff;
  DiffMode mode = DiffMode::Checkout;  // the mode the calculator produced it in
};

// The calculator kinds, in their fixed order; a container's kind follows from its type.
enum class CalculatorKind : std::uint8_t { Map, List, Richtext, Tree, MovableList, Counter, Unknown };

CalculatorKind calculator_kind_of(ContainerIdx idx);

class ContainerDiffCalculator {
 public:
  virtual ~ContainerDiffCalculator() = default;
  virtual CalculatorKind kind() const = 0;

  // Starts a calculation whose replay begins at `replay_base`.
  virtual Status start_tracking(OpLog& oplog, const VersionVector& replay_base, DiffMode mode) = 0;
  // One operation of the container. `version`, when given, is the document's version just before
  // the operation (given for a container's first operation in each change); calculators that
  // keep a tracker check it out there first. Damaged history met on the way is an error.
  virtual Status apply_change(OpLog& oplog, const RichOp& op, const VersionVector* version) = 0;
  virtual Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                                const OnNewContainer& on_new_container) = 0;
  // Right after `calculate_diff`: drops what served only that calculation.
  virtual void finish_calculation() {}
  // Tells a tracker-keeping calculator that its tracker cannot be trusted for the coming
  // calculation; `start_tracking` clears the mark. Kinds without a tracker ignore it.
  virtual void mark_for_rebuild() {}
};

// A new calculator for the container, of the kind its type names.
std::unique_ptr<ContainerDiffCalculator> make_container_calculator(ContainerIdx idx);

// One container's part of a calculation's result.
struct InternalContainerDiff {
  std::uint16_t depth = 0;  // in the container tree; 0 when unknown
  // None only for a container brought back by another's diff without changes of its own.
  std::optional<ContainerDiff> diff;
  ContainerIdx idx;
  // The container was created by another container's diff in this calculation: its whole state
  // is to be made anew.
  bool bring_back = false;
  DiffMode diff_mode = DiffMode::Checkout;
};

}  // namespace vorn
