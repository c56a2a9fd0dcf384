// A document's history: the shared arena, the change store holding the encoded blocks, the
// change graph over them, the history cache, the changes waiting for their dependencies and the
// record of an import in progress. Used under the document's op-log lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/arena/dead_containers.h"
#include "crdt/arena/shared_arena.h"
#include "crdt/common/cow_ptr.h"
#include "crdt/dag/version_walk.h"
#include "crdt/dag/vorn_dag.h"
#include "crdt/sync/lock_rank.h"
#include "crdt/oplog/change_store/change_store.h"
#include "crdt/oplog/pending_changes.h"

namespace vorn {

class HistoryCache;

// A Move or Set on a movable list met while an import is open; the end of the import checks
// that each target still exists.
struct MovableListTarget {
  ID op_id;
  IdLp target;
  ContainerIdx container;
  Lamport op_lamport = 0;
  friend bool operator==(const MovableListTarget&, const MovableListTarget&) = default;
};

// What an import in progress has changed, so that a failure can put the log back: the version
// before it, the older blocks it extended, the waiting keys it touched, the arena's extent when it
// began and the movable-list operations it brought.
struct ImportRecord {
  std::shared_ptr<const VersionVector> version_before;
  BlockJournal blocks;
  PendingBackup pending_backup;
  ArenaCheckpoint arena_checkpoint;
  std::vector<MovableListTarget> movable_targets;
  // With no change waiting when the import began, undoing it empties the waiting changes again,
  // and nothing is noted per key.
  bool pending_empty_before = false;
};

// What an incoming batch holds beyond what the log has: a change that can be applied now, a
// change built on history before the shallow root, and an operation on a sequence container (with
// `movable_only`, a move or set on a movable list).
struct IncomingSurvey {
  bool any_applicable = false;
  bool any_before_shallow_root = false;
  bool touches_sequence = false;
};

// What diff calculations keep from one to the next so as to bring it forward over new changes
// instead of replaying a container's whole history again (a text's merge tracker). It stands for
// this log's history as it is: every step that takes history back drops it.
class KeptReplays {
 public:
  virtual ~KeptReplays() = default;
};

class OpLog {
 public:
  OpLog();
  ~OpLog();

  // A document opened from a stored history knows its version without decoding any block.
  // `known`: payload sums already worked out over the bytes (`SsTable::import`), if any.
  Status import_history(Bytes exported_store, const TableBlockSums* known = nullptr);
  // Lets the arena find a container's parent in this log's history when nothing else knows it:
  // a document installs it when it is made, and `reset_history` installs the new store's.
  void install_history_loader();

  // The id of `peer`'s next operation: its counter in the version, 0 for a peer never seen.
  ID next_id(PeerID peer) const;
  // The id with Lamport `lamport` of `peer`, when a stored change holds it.
  std::optional<ID> id_at_lamport(PeerID peer, Lamport lamport);
  std::optional<Lamport> lamport_of_id(const ID& id);
  // The Lamport time of the first unit of the last operation of the change holding `id`;
  // 0xFFFFFFFF when no stored change holds it.
  Lamport last_op_lamport_of_id(const ID& id);
  // The largest timestamp of the changes holding the ids of `f`; 0 for empty frontiers. An id
  // that no readable change holds adds nothing (damage stays recorded by the change store).
  std::int64_t latest_timestamp_of(const Frontiers& f);
  // The stored changes that `span` touches, in counter order.
  std::vector<ChangeInBlock> iter_changes(const IdSpan& span);
  bool has_ops_of_peer(PeerID peer) const { return dag_.has_ops_of_peer(peer); }
  // The version `from` and `to` share and the causal walk from it over the changes up to both;
  // the walk borrows this log.
  Result<CommonAncestorWalk> walk_from_common_ancestors(const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                        const VersionVector& to_vv, const Frontiers& to_frontiers);
  // The walk's two halves apart: how the versions relate, then the replay laid out from there.
  Result<WalkRoute> route_between(const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
                                  const Frontiers& to_frontiers);
  Result<CommonAncestorWalk> walk_from_route(WalkRoute route, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                             const VersionVector& to_vv, const Frontiers& to_frontiers);
  // The containers touched by operations in one of `a` and `b` but not the other.
  Result<ContainerSet> containers_touched_between(const VersionVector& a, const VersionVector& b);

  // Records a change in the graph, the arena (containers it creates) and the change store; while
  // an import is open its movable-list targets and the blocks it extends are recorded too.
  void insert_new_change(Change change, bool from_local_commit);
  // With detached editing on: whether a change of `peer` starting at `counter` over `deps`
  // continues its peer's operations as the deps see them.
  Status check_peer_continuity(PeerID peer, Counter counter, const Frontiers& deps);
  void set_detached_editing(bool on) { detached_editing_ = on; }

  // The part of `change` this log does not hold yet; none when it holds all of it.
  std::optional<Change> trim_known_prefix(Change change) const;
  // The operations held above the shallow root, stored and returned.
  std::int64_t recount_ops();

  // Looks over a batch before anything of it is applied; changes the log holds whole are passed
  // over without asking the graph anything.
  Result<IncomingSurvey> survey_incoming_changes(const std::vector<Change>& changes, bool movable_only);

  // The graph's version now as a shared record that nobody changes: the last one while the
  // version has not moved since, and its room again when nobody holds it any more.
  std::shared_ptr<const VersionVector> version_snapshot();
  void begin_import_record(ArenaCheckpoint checkpoint);
  // The same with the version before the import already made into a shared record by the
  // caller, who keeps it as its old version; it must equal the graph's version now.
  void begin_import_record(ArenaCheckpoint checkpoint, std::shared_ptr<const VersionVector> before);
  void end_import_record();
  // Puts the blocks, graph and waiting changes back as they were when the record began; nothing
  // without a record. Containers and text registered meanwhile stay in the arena: blocks parsed
  // during the import may name them.
  void rollback_import();
  // The open import's record; null when none is open.
  const ImportRecord* import_record() const { return import_open_ ? &import_record_ : nullptr; }

  // Takes in received changes: those the log holds are dropped, those whose dependencies are all
  // held are inserted, the others wait; waiting changes are released as what they wait for
  // arrives. A refusal leaves the log as it was: the import is rolled back here, or, when the
  // caller opened the import record, by the caller. `filed`, when given, receives the span of
  // each of these changes that was set waiting (it may be released again before the call ends);
  // changes that waited before the call are not listed.
  Status import_changes(std::vector<Change> changes, const SharedArena& changes_arena,
                        std::vector<IdSpan>* filed = nullptr);
  // Releases the changes waiting for the ids of `worklist` (the last ids of changes just
  // inserted) and for those of the changes released on the way.
  Status try_apply_pending(std::vector<ID> worklist);
  const PendingChanges& pending() const { return pending_; }
  // Room for the next batch of received changes to be decoded into: empty, with the capacity a
  // small batch taken in before left behind (see `import_changes`), so that a delivery of a
  // keystroke or a few allocates no list of its own.
  std::vector<Change> take_batch_room() { return std::exchange(batch_room_, {}); }

  // The change a local commit is assembling, kept here while its pre-commit subscribers run
  // with no document lock held; the commit takes it back to store it.
  void park_uncommitted(Change change) { uncommitted_ = std::move(change); }
  std::optional<Change> take_uncommitted() { return std::exchange(uncommitted_, std::nullopt); }
  // Loads a snapshot's history section into this empty log.
  Status load_snapshot_history(Bytes exported_store);
  // Empties the log again after a snapshot whose state sections failed to load: a new, empty change
  // store, graph and history cache, no waiting changes, no import record, the arena back at
  // `checkpoint`. Whoever still holds the old store finds it retired.
  void reset_history(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint);
  // Takes back everything the changes inserted since the import record began did to the
  // history (blocks, graph, waiting changes, history cache, op count) and closes the record;
  // nothing, not even the dead-container cache, without a record.
  void roll_back_import_scope(DeadContainersCache& dead);
  // Blocks parsed from their bytes whose operations name containers registered after
  // `checkpoint` keep only their bytes.
  void drop_parsed_past_checkpoint(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint);
  // Undoes what decoding a refused blob did: the arena's links and text back at `checkpoint`,
  // blocks parsed against containers registered since keep only their bytes, and the
  // dead-container cache emptied.
  void discard_to_checkpoint(DeadContainersCache& dead, const ArenaCheckpoint& checkpoint);
  // The encoded history from the shallow root up to the version of `frontiers` (changes that
  // cross it cut there); none when the graph does not hold a head of `frontiers`.
  Result<std::optional<Bytes>> export_history_until(const Frontiers& frontiers);
  // Refuses an import whose movable-list moves and sets (recorded while the import record is
  // open) target an element outside the operation's causal history: DecodeError "Movable list
  // op <id> targets element L<lamport>@<peer>, which is not in the list's causal history".
  // Passes without a record; the checked targets are consumed, the record stays open.
  Status check_movable_list_targets();

  const SharedArena& arena() const { return arena_; }
  ChangeStore& change_store() { return change_store_; }
  VornDag& dag() { return dag_; }
  // Taken together with `history_cache_lock`.
  HistoryCache& history_cache() { return *history_cache_; }
  std::unique_lock<RankedMutex> history_cache_lock() { return std::unique_lock(history_cache_mu_); }
  std::uint64_t op_count() const { return op_count_; }

  // The calculations' kept replays (none until one is kept); callers hold this log's lock.
  KeptReplays* kept_replays() { return kept_replays_.get(); }
  void keep_replays(std::unique_ptr<KeptReplays> kept) { kept_replays_ = std::move(kept); }
  void drop_kept_replays() { kept_replays_.reset(); }

 private:
  // Inserts a change whose dependencies the graph holds, `known` being where the version ends for
  // its peer; the import's ids it makes known go on the worklist.
  Status apply_ready_change(Change&& change, const PendingReady& ready, std::vector<ID>& worklist);
  // `try_apply_pending` without recounting the operations; the worklist is used up.
  Status release_pending(std::vector<ID>& worklist);
  // `insert_new_change` taking the change from where it lies, without recounting the operations.
  void insert_held_change(Change& change, bool from_local_commit);
  // Where the open import notes the waiting keys it touches; null without a record, or when no
  // change waited as it began.
  PendingBackup* pending_backup();
  // Ends the open record (if any), emptying its lists but keeping their room.
  void close_import_record();
  // Applies or files one change as the version stands; a filed change's span goes to `filed`
  // when given.
  Status take_change(Change&& change, std::vector<ID>& worklist, std::vector<IdSpan>* filed = nullptr);

  SharedArena arena_;
  ChangeStore change_store_;
  VornDag dag_;
  std::uint64_t op_count_ = 0;
  // Ranked on its own: a thread that takes it twice faults in a debug build instead of hanging.
  RankedMutex history_cache_mu_{this, LockRank::HistoryCache, "history cache"};
  // True while an import batch holds `history_cache_mu_` on this thread for all its changes.
  bool history_cache_held_ = false;
  std::unique_ptr<HistoryCache> history_cache_;
  PendingChanges pending_;
  // Room for the lists one release takes out of the waiting changes; empty between releases.
  PendingChanges::Released released_scratch_;
  // Room for the ids an import's changes make known; empty between imports.
  std::vector<ID> worklist_scratch_;
  // The list of the last small batch taken in, emptied (see `take_batch_room`).
  std::vector<Change> batch_room_;
  // Room the next version snapshot takes up again (see `version_snapshot`).
  CowPtr<VersionVector> version_room_;
  // The open import's record (while `import_open_`); closed, its lists are empty and keep their
  // room for the next import.
  ImportRecord import_record_;
  bool import_open_ = false;
  bool detached_editing_ = false;
  std::optional<Change> uncommitted_;
  std::unique_ptr<KeptReplays> kept_replays_;
};

}  // namespace vorn
