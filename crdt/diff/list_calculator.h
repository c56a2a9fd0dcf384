// The diff of one List container between two versions. The calculator does not compare two list
// states: it replays the container's inserts and deletes into a merge tracker, checks the tracker
// out at the first version and then at the second, and turns the tracker's own difference into a
// list diff. Inserted values stay in a value store beside the tracker, which holds only index
// ranges; inserts the tracker only knows as unknown content are read back from the history
// (below the shallow root from the shallow-root state, above it from the change store).
//
// The driver calls, per calculation: start_tracking, apply_change once per operation (in replay
// order), calculate_diff. The tracker is kept between calculations while the versions allow.
// Broken history ends a calculation with an error; the document is not touched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/diff/diff_calculator.h"
#include "crdt/diff/history_replay.h"
#include "crdt/diff/tracker_values.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class OpLog;

// Every peer's counter in `from` is at most its counter in `to` (counters below 1 count as 0).
bool is_forward(const VersionVector& from, const VersionVector& to);
// The same of a calculation's versions: the info's own answer when it has one.
bool is_forward(const DiffCalcVersionInfo& info);
// `a` holds all of `b` (counters below 1 count as 0).
bool version_covers(const VersionVector& a, const VersionVector& b);

// A tracker and the values its index ranges name; always replaced together.
struct ListTracker {
  Tracker tracker;
  TrackerValues values;
};

// Replays one list operation (an insert or a delete) into the tracker, which the caller has
// checked out to the operation's version. Ids the tracker already holds are not inserted again:
// they are made visible, and only the rest is inserted after them.
Status feed_list_op(ListTracker& t, const RichOp& op);

// Whether a tracker kept from earlier calculations, started at `started`, can serve a replay that
// starts at `vv`: it is whole, `vv` does not lie before where it started, and it has applied all
// of `vv`. Otherwise the calculator starts a fresh tracker at `vv`.
bool tracker_serves(const ListTracker& kept, const VersionVector& started, const VersionVector& vv);

// `v` with the shallow root's version added, when there is one: the tracker of a trimmed history
// holds what the root holds as applied, so every version it is checked out to covers the root.
VersionVector with_shallow_root(const VersionVector& v, const std::optional<VersionVector>& root);

// How a fresh tracker is filled with a container's history: `seed`, when set, first (what a
// trimmed history knows only from the state at its shallow root); then each operation up to the
// version goes to `feed` with the tracker checked out to the version just before it, `root`
// added, except the operations the root already holds.
struct TrackerReplay {
  std::function<Status(ListTracker&)> seed;
  std::function<Status(ListTracker&, const RichOp&)> feed;
  std::optional<VersionVector> root;
};
Result<std::unique_ptr<ListTracker>> rebuild_tracker(ContainerIdx container, OpLog& log, const VersionVector& version,
                                                     const TrackerReplay& replay);
// A new tracker holding every operation of the List `container` up to `version`.
Result<std::unique_ptr<ListTracker>> rebuild_list_tracker(ContainerIdx container, OpLog& log, const VersionVector& version);

// The tracker's steps from `from` to `to`, `root` added to both; the tracker shows `from`
// afterwards.
Result<std::vector<RopeDelta>> tracker_difference(Tracker& tracker, const VersionVector& from, const VersionVector& to,
                                                  const std::optional<VersionVector>& root = std::nullopt);

// Appends list diff items, joining a retain to a retain, a delete to a delete and an insert to an
// insert whose ids it continues.
void push_list_item(ListDiff& diff, ListDiffItem item);

// The elements with ids peer:[counter, counter + len) of a List, as inserts, read from history.
Status push_inserts_from_history(ContainerIdx container, PeerID peer, Counter counter, std::uint64_t len, OpLog& log,
                                 const NewContainerFn& on_new_container, ListDiff& diff);

class ListDiffCalculator final : public ContainerDiffCalculator {
 public:
  ListDiffCalculator();

  CalculatorKind kind() const override { return CalculatorKind::List; }
  // The mode is not used: a list's diff is always read from its tracker.
  Status start_tracking(OpLog& log, const VersionVector& replay_base, DiffMode mode) override;
  // With `version`, the tracker is first checked out to it.
  Status apply_change(OpLog& log, const RichOp& op, const VersionVector* version) override;
  // A ListDiff, in mode Checkout.
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new_container) override;
  void mark_for_rebuild() override { rebuild_ = true; }

  bool rebuild_mark() const { return rebuild_; }
  const ListTracker& tracker() const { return *state_; }

 private:
  VersionVector start_vv_;
  std::unique_ptr<ListTracker> state_;
  bool rebuild_ = false;
};

}  // namespace vorn
