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

#include <memory>
#include <utility>

#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/diff/diff_calc_types.h"
#include "crdt/diff/history_replay.h"
#include "crdt/diff/tracker_values.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

class OpLog;

// A tracker and the values its index ranges name; always replaced together.
struct ListTracker {
  Tracker tracker;
  TrackerValues values;
};

// Replays one list operation (an insert or a delete) into the tracker, which the caller has
// checked out to the operation's version. Ids the tracker already holds are not inserted again:
// they are made visible, and only the rest is inserted after them.
Status feed_list_op(ListTracker& t, const RichOp& op);

// A new tracker holding every operation of `container` up to `version`.
Result<std::unique_ptr<ListTracker>> rebuild_list_tracker(ContainerIdx container, OpLog& log, const VersionVector& version);

// Appends list diff items, joining a retain to a retain, a delete to a delete and an insert to an
// insert whose ids it continues.
void push_list_item(ListDiff& diff, ListDiffItem item);

// The elements with ids peer:[counter, counter + len) of a List, as inserts, read from history.
Status push_inserts_from_history(ContainerIdx container, PeerID peer, Counter counter, std::uint64_t len, OpLog& log,
                                 const OnNewContainer& on_new_container, ListDiff& diff);

class ListDiffCalculator {
 public:
  ListDiffCalculator();

  void start_tracking(const VersionVector& vv);
  // With `version`, the tracker is first checked out to it.
  Status apply_change(const RichOp& op, const VersionVector* version);
  Result<std::pair<ListDiff, DiffMode>> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                                       const OnNewContainer& on_new_container);
  void finish_calculation() {}

  void set_rebuild_mark() { rebuild_ = true; }
  bool rebuild_mark() const { return rebuild_; }
  const ListTracker& tracker() const { return *state_; }

 private:
  VersionVector start_vv_;
  std::unique_ptr<ListTracker> state_;
  bool rebuild_ = false;
};

}  // namespace vorn
