// The diff of one Text container between two versions, as a rich-text delta of text chunks and
// style anchors. It works in one of two forms, chosen when tracking starts:
//   - tracking (every mode but Linear): the container's operations are replayed into a merge
//     tracker, keeping inserted text in a text store and style operations in its own style list,
//     and the tracker's difference between the versions is read. Without a shallow root, a
//     tracker that holds the text's whole history (replayed from the empty version) is kept on
//     the op log from one calculation to the next and brought forward over the operations it
//     lacks, so that an import costs what it brings and not the length of the history; while the
//     log keeps one, the operations the driver replays are not needed. An import that goes
//     forward from a version holding all the kept tracker holds is counted at the tracker's head
//     while its operations are placed at their senders' versions, and the tracker stays at the
//     last sender's version between imports; Until it keeps one, the
//     calculator works from the operations replayed since the common ancestor, as with a shallow
//     root, which needs no older history (a damaged old block does not stop it);
//   - linear (mode Linear, where the history between the versions is one chain): each operation
//     is applied to the delta at its own position as it arrives.
// A calculator in linear form never goes back to tracking.
//
// Broken or incomplete history (a style end whose start is nowhere, a block that cannot be
// read) ends the calculation with an error and applies nothing; the process never stops.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "crdt/btree/instances.h"
#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/container/richtext/tracker/tracker_texts.h"
#include "crdt/diff/diff_calculator.h"
#include "crdt/diff/list_calculator.h"
#include "crdt/diff/history_replay.h"
#include "crdt/diff/richtext_seed.h"

namespace vorn {

class OpLog;

// The tracker of a text with its style list and text store; always replaced together.
struct RichtextTracker {
  std::unique_ptr<Tracker> tracker = std::make_unique<Tracker>();
  StyleList styles;
  TrackerTexts texts;
};

// The style start that belongs to the style end with id `end_id` (peer, counter): the operation
// one counter before it, read from the change store, or below the shallow root from the text's
// state there. None when neither holds it.
Result<std::optional<TrackedStyle>> find_style_start_in_history(OpLog& log, ContainerIdx container, const ID& end_id);

// Replays one text operation into `t`, whose tracker the caller checked out to its version.
// `shallow` limits insert positions to the tracker's length and checks delete targets.
Status feed_richtext_op(RichtextTracker& t, const RichOp& op, OpLog& log, ContainerIdx container, bool shallow);

// A new tracker holding every operation of `container` up to `version` (after the content at
// the shallow root, when the history has one).
Result<std::unique_ptr<RichtextTracker>> rebuild_richtext_tracker(ContainerIdx container, OpLog& log,
                                                                  const VersionVector& version);

class RichtextDiffCalculator final : public ContainerDiffCalculator {
 public:
  CalculatorKind kind() const override { return CalculatorKind::Richtext; }
  Status start_tracking(OpLog& log, const VersionVector& replay_base, DiffMode mode) override;
  Status apply_change(OpLog& log, const RichOp& op, const VersionVector* version) override;
  Status apply_ops(OpLog& log, const Change& change, std::span<const ChangeOp> ops, const VersionVector* version) override;
  // A TextInternalDiff: in mode Linear from the linear form, else Checkout. Text holds no child
  // containers, so the callback is not used.
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new_container) override;
  void finish_calculation() override;
  void mark_for_rebuild() override {
    if (!linear_) rebuild_ = true;
  }
  // Yes when the log keeps a tracker of the text's whole history (no shallow root).
  bool answers_without_replay(OpLog& log, ContainerIdx idx) override;

  bool rebuild_mark() const { return rebuild_; }
  bool is_linear() const { return linear_; }
  // Only after the calculation has fed or asked its own tracker (see `tracking_`).
  // The calculation's own tracker; none when the log's kept tracker answered the calculation.
  bool has_own_tracker() const { return tracking_ != nullptr; }
  const RichtextTracker& tracker() const { return *tracking_; }

 private:
  Status apply_linear(OpLog& log, const RichOp& op);
  // What every fed operation needs first: the source chosen, the calculation's own tracker made
  // and seeded, and, given a version, checked out there. False when the operation is not fed
  // (the kept tracker answers).
  Result<bool> ready_to_feed(OpLog& log, ContainerIdx container, bool shallow, const VersionVector* version);
  // Makes the calculation's own tracker, checked out at the replay's start, unless it has one.
  Status ensure_own_tracker();

  bool linear_ = false;
  // Tracking form. The calculation's own tracker is made when first needed: one answered by the
  // log's kept tracker (most imports) never makes one.
  std::unique_ptr<RichtextTracker> tracking_;
  VersionVector start_vv_;
  bool rebuild_ = false;
  bool shallow_loaded_ = false;
  // Whether this calculation has looked for the log's kept tracker of its text yet, and found it.
  bool source_chosen_ = false;
  bool from_kept_ = false;
  // Linear form; the delta is made by the first operation fed, so that a calculator in tracking
  // form (most) builds no rope it never fills.
  std::optional<RichtextDeltaRope> delta_;
  std::optional<TrackedStyle> pending_start_;
};

}  // namespace vorn
