// Merging a blob's changes into a document that may already have history, local edits and
// waiting changes: the op log takes the changes, the state is brought from the old version to
// the new one by a calculated diff, and the state records the events of the change. A failure
// puts the op log (and the arena's text and links) back as they were, so a refused blob leaves
// the document as it found it.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/change/change.h"
#include "crdt/dag/version_walk.h"
#include "crdt/diff/diff_driver.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/state_diff.h"

namespace vorn {

struct DocCore;
class OpLog;
class DocState;
class ContainerStore;

// A batch whose diff can be calculated from the batch alone: changes of peers the document has
// never seen, counters without gaps from 0, writing only plain entries of root maps that the
// document does not hold yet.
struct FreshBatch {
  VersionVector version;             // per peer, the counter after its last change in the batch
  std::set<std::string> root_names;  // the root maps the batch writes

  // The record of `changes` (in the op log's arena), or none when the batch does not qualify.
  // A root map named against the naming rules is a DecodeError.
  static Result<std::optional<FreshBatch>> from_changes(OpLog& log, const std::vector<Change>& changes);
  // Kept only when the store holds none of the batch's root maps.
  static Result<std::optional<FreshBatch>> keep_if_roots_absent(std::optional<FreshBatch> batch, ContainerStore& store);
  // Kept only when the import added exactly the batch to `old_version`.
  static std::optional<FreshBatch> keep_if_versions_match(std::optional<FreshBatch> batch, OpLog& log,
                                                          const VersionVector& old_version);
};

// The containers the operations of a blob's changes write, noted before the op log takes the
// changes. When the log's version then grew by nothing but counters of those changes (no waiting
// change became ready with them), the containers their operations write in the new counters are
// the ones the import's calculation would otherwise read back from the change store.
class ChangesTouch {
 public:
  explicit ChangesTouch(const std::vector<Change>& changes);
  // The containers written in the counters `after` holds beyond `before`, or none when those
  // counters are not all counters of the noted changes.
  std::optional<ContainerSet> between(const VersionVector& before, const VersionVector& after) const;

 private:
  // A decoded change's operations follow each other in counters, each of one unit or more, and
  // mostly write one container: each run of operations on one container is one entry, from its
  // first operation's counter to the next run's (the change's end for the last), which meets a
  // range of counters exactly when one of its operations does. A change's runs follow each other
  // and carry its span; a change without operations is one entry without a container.
  struct Run {
    PeerID peer;
    Counter change_start;
    Counter change_end;
    Counter counter;
    Counter end;
    std::optional<ContainerIdx> container;
    bool opens_change;  // the change's first entry
  };
  // A delivery of one keystroke or a few makes a run or two: those stay inline, and only a
  // larger batch takes room on the heap.
  static constexpr std::size_t kInlineRuns = 2;
  std::span<const Run> runs() const {
    return heap_runs_.empty() ? std::span<const Run>(inline_runs_.data(), inline_count_) : std::span<const Run>(heap_runs_);
  }
  std::array<Run, kInlineRuns> inline_runs_{};
  std::size_t inline_count_ = 0;
  std::vector<Run> heap_runs_;  // used instead of the inline runs when they would not fit
};

// An import's diff in the form the state takes, and the containers the calculation touched.
struct ImportDiff {
  std::vector<StateDiffEntry> entries;
  DiffMode mode = DiffMode::Import;
  std::vector<ContainerIdx> touched;
};


// The diff from the old version to the op log's version (from nothing to the batch's version
// with a fresh batch); a damaged block met meanwhile replaces it with its error.
Result<ImportDiff> compute_import_diff(OpLog& log, DiffCalculator& calc, const VersionVector& old_vv,
                                       const Frontiers& old_frontiers, const std::optional<FreshBatch>& batch);
// The diff again from the old version, when the state cannot take a movable-list part of it.
Result<ImportDiff> refresh_import_diff(DocState& state, OpLog& log, const VersionVector& old_vv,
                                       const Frontiers& old_frontiers, ImportDiff diff);
// The plain root containers written by changes that bring new operations but wait for missing
// dependencies. An operation on a container the arena does not know is a DecodeError.
Result<std::vector<ContainerID>> collect_new_root_containers(OpLog& log, const std::vector<Change>& changes);
// Gives every plain root container of `touched` that the store does not hold an entry.
void register_touched_roots(ContainerStore& store, const std::vector<ContainerIdx>& touched, const SharedArena& arena);

// Takes the changes of `parsed` (mode 3 or 4) into the document. Attached: the state follows the
// history and records events with `origin`; detached: only the history grows. Changes missing
// dependencies wait and are reported in `pending`.
Result<ImportOutcome> import_changes_and_apply_delta_to_state_if_needed(DocCore& doc, const ParsedExport& parsed,
                                                                          const InternalString& origin);

}  // namespace vorn
