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
#include <span>
#include <string>
#include <variant>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/state_diff.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class OpLog;
struct Change;

// How a calculation reads history: `Checkout` and `Import` ask the history for the values at
// both versions; `ImportGreaterUpdates` and `Linear` build the diff from the fed operations.
using DiffMode = DiffApplyMode;

// "Checkout", "Import", "ImportGreaterUpdates" or "Linear".
std::string debug_text(DiffMode mode);

// One operation as a calculator is fed it: the change's own operation, or a copy cut to the part
// of it a replay step covers.
class RichOp {
 public:
  // `lamport` is that of the operation's first unit. Inline and built field by field: a replay
  // makes one for every operation it feeds, and a default-built one first clears all its room
  // (the owned copy's included) only to have most of it written again.
  static RichOp borrowed(const ChangeOp& op, PeerID peer, std::int64_t timestamp, Lamport lamport) {
    return RichOp(&op, peer, timestamp, op.atom_len(), lamport);
  }
  // The same for a caller that counted the operation already: `len` is what `op.atom_len()` gives.
  static RichOp borrowed(const ChangeOp& op, Counter len, PeerID peer, std::int64_t timestamp, Lamport lamport) {
    return RichOp(&op, peer, timestamp, len, lamport);
  }
  static RichOp sliced(ChangeOp op, PeerID peer, std::int64_t timestamp, Lamport lamport);

  RichOp(const RichOp&) = default;
  RichOp(RichOp&&) noexcept = default;
  RichOp& operator=(const RichOp&) = delete;
  RichOp& operator=(RichOp&&) = delete;

  const ChangeOp& op() const { return owned_ ? *owned_ : *borrowed_; }
  ID id() const { return {peer, op().counter}; }
  IdLp id_lp() const { return {peer, lamport}; }
  IdFull id_full() const { return {peer, lamport, op().counter}; }

  PeerID peer = 0;
  std::int64_t timestamp = 0;
  Counter start = 0;  // units of the operation skipped; the driver always feeds from 0
  Counter end = 0;    // the operation's unit length
  Lamport lamport = 0;

 private:
  RichOp() = default;
  RichOp(const ChangeOp* op, PeerID peer_id, std::int64_t time, Counter len, Lamport lp)
      : peer(peer_id), timestamp(time), end(len), lamport(lp), borrowed_(op) {}
  const ChangeOp* borrowed_ = nullptr;
  std::optional<ChangeOp> owned_;
};

// The versions a calculation runs between, as every calculator is told them.
struct DiffCalcVersionInfo {
  const VersionVector& from_vv;
  const VersionVector& to_vv;
  const Frontiers& from_frontiers;
  const Frontiers& to_frontiers;
  // The version the replay starts at: every change at or below it was not fed.
  const VersionVector& replay_base_vv;
  // Whether the replay base is a version the history can be cut at (the walk's judgement).
  bool replay_base_is_critical = false;
  // Whether `to_vv` holds all of `from_vv`, when the caller has compared them already (the driver
  // does, once per calculation); none leaves the comparison to the calculator.
  std::optional<bool> forward = std::nullopt;
};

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

// Called by a calculator for every container value its diff inserts or sets; answers the
// container's index in the document's arena.
using NewContainerFn = std::function<Result<ContainerIdx>(const ContainerID&)>;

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
  // A run of the container's operations that follow each other in `change` (or one operation cut
  // from it), fed as `apply_change` would be fed each of them in order, `version` with the first
  // and none with the others; the first error ends the run. A kind whose every operation of a
  // run but the first needs no set-up of its own answers the run in one call.
  virtual Status apply_ops(OpLog& oplog, const Change& change, std::span<const ChangeOp> ops, const VersionVector* version);
  virtual Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                                const NewContainerFn& on_new_container) = 0;
  // Right after `calculate_diff`: drops what served only that calculation.
  virtual void finish_calculation() {}
  // Tells a tracker-keeping calculator that its tracker cannot be trusted for the coming
  // calculation; `start_tracking` clears the mark. Kinds without a tracker ignore it.
  virtual void mark_for_rebuild() {}
  // Asked before `start_tracking`: whether the coming calculation's diff would come from what
  // the log keeps for the container alone, every replayed operation ignored. A calculator that
  // answers yes may be started and asked for its diff with no `apply_change` in between.
  virtual bool answers_without_replay(OpLog&, ContainerIdx) { return false; }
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
