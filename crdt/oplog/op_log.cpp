#include "crdt/oplog/op_log.h"

#include <algorithm>
#include <limits>

#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/op/child_registration.h"
#include "crdt/oplog/known_history.h"
#include "crdt/oplog/pending_scan.h"

namespace vorn {

OpLog::OpLog()
    : change_store_(ChangeStore::new_mem()),
      dag_(change_store_),
      history_cache_(std::make_unique<HistoryCache>(change_store_, arena_)) {}

OpLog::~OpLog() = default;

Status OpLog::import_history(Bytes exported_store, const TableBlockSums* known) {
  auto info = change_store_.decode_all(std::move(exported_store), known);
  if (!info) return fail(info.error());
  return dag_.init_from_store(*info);
}

void OpLog::install_history_loader() { arena_.set_history_loader(change_store_.history_loader()); }

ID OpLog::next_id(PeerID peer) const { return ID{peer, dag_.vv().counter_of(peer)}; }

std::optional<ID> OpLog::id_at_lamport(PeerID peer, Lamport lamport) {
  return change_store_.id_at_lamport(peer, lamport);
}

std::optional<Lamport> OpLog::lamport_of_id(const ID& id) { return change_store_.lamport_of_id(id); }

Lamport OpLog::last_op_lamport_of_id(const ID& id) {
  auto found = change_store_.get_change_with_ops(id, arena_);
  if (!found) return 0xFFFFFFFF;
  const Change& c = (*found->block->changes)[found->index];
  const Counter last_op = c.ops.empty() ? 0 : c.ops.back().counter;
  return c.lamport + static_cast<Lamport>(last_op - c.id.counter);
}

std::int64_t OpLog::latest_timestamp_of(const Frontiers& f) {
  std::int64_t latest = 0;
  for (const ID id : f.heads()) {
    auto found = change_store_.get_change(id);
    if (found) latest = std::max(latest, found->block->change(found->index).timestamp);
  }
  return latest;
}

std::vector<ChangeInBlock> OpLog::iter_changes(const IdSpan& span) {
  auto runs = change_store_.iter_changes_in_span(span, false);
  check(runs.has_value(), "a walk over stored changes that passes damage over does not fail");
  std::vector<ChangeInBlock> out;
  for (const ChangesInBlock& run : *runs) {
    for (std::size_t i = run.first; i < run.end; ++i) out.push_back(ChangeInBlock{run.block, i});
  }
  return out;
}

Result<CommonAncestorWalk> OpLog::walk_from_common_ancestors(const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                             const VersionVector& to_vv, const Frontiers& to_frontiers) {
  return vorn::walk_from_common_ancestors(dag_, change_store_, arena_, from_vv, from_frontiers, to_vv, to_frontiers);
}

Result<WalkRoute> OpLog::route_between(const VersionVector& from_vv, const Frontiers& from_frontiers, const VersionVector& to_vv,
                                       const Frontiers& to_frontiers) {
  return vorn::route_between(dag_, change_store_, arena_, from_vv, from_frontiers, to_vv, to_frontiers);
}

Result<CommonAncestorWalk> OpLog::walk_from_route(WalkRoute route, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                  const VersionVector& to_vv, const Frontiers& to_frontiers) {
  return vorn::walk_from_route(dag_, change_store_, arena_, std::move(route), from_vv, from_frontiers, to_vv, to_frontiers);
}

Result<ContainerSet> OpLog::containers_touched_between(const VersionVector& a, const VersionVector& b) {
  return vorn::containers_touched_between(change_store_, arena_, a, b);
}

void OpLog::insert_new_change(Change change, bool from_local_commit) {
  insert_held_change(change, from_local_commit);
  recount_ops();
}

void OpLog::insert_held_change(Change& change, bool from_local_commit) {
  LogSpan span("insert_new_change");
  dag_.handle_new_change(change, from_local_commit);
  if (history_cache_held_) {
    history_cache_->insert_change(change, true, true);
  } else {
    std::lock_guard lock(history_cache_mu_);
    history_cache_->insert_change(change, true, true);
  }
  // One pass over the operations: the links let diffs of this import reach a new container
  // after the one that makes it, and an open import notes its movable-list targets.
  for (const ChangeOp& op : change.ops) {
    const auto* list = std::get_if<ListOpContent>(&op.content);
    // Typed text and deletions, the bulk of most histories, neither create containers nor move
    // or set an element.
    if (list && (std::holds_alternative<ListInsertText>(*list) || std::holds_alternative<DeleteSpanWithId>(*list)))
      continue;
    (void)register_created_children(arena_, op);
    // The content is looked at first: most other operations are neither moves nor sets.
    if (!import_open_ || !list) continue;
    std::optional<IdLp> target;
    if (const auto* move = std::get_if<ListMoveOp>(list)) target = move->elem_id;
    else if (const auto* set = std::get_if<ListSetOp>(list)) target = set->elem_id;
    if (!target || op.container.container_type().kind != ContainerKind::MovableList) continue;
    import_record_.movable_targets.push_back(MovableListTarget{
        ID{change.id.peer, op.counter}, *target, op.container,
        change.lamport + static_cast<Lamport>(op.counter - change.id.counter)});
  }
  BlockJournal* journal = import_open_ ? &import_record_.blocks : nullptr;
  change_store_.insert_change(std::move(change), arena_, from_local_commit, true, journal);
}

Status OpLog::check_peer_continuity(PeerID peer, Counter counter, const Frontiers& deps) {
  if (counter == 0 || !detached_editing_) return {};
  Counter last = -1;
  for (const ID dep : deps.heads()) {
    auto vv = dag_.vv_at_id(dep);
    if (!vv) return fail(vv.error());
    if (!*vv) return fail(err::FrontiersNotFound{dep});
    const auto held = (*vv)->get(peer);
    last = std::max(last, held ? *held - 1 : -1);
  }
  if (counter != last + 1) return fail(err::ConcurrentOpsWithSamePeerID{peer, last, counter});
  return {};
}

std::optional<Change> OpLog::trim_known_prefix(Change change) const {
  const auto known = dag_.vv().get(change.id.peer);
  if (!known || change.id.counter >= *known) return change;
  if (change.ops.empty() || *known >= change_end(change)) return std::nullopt;
  return change.slice(*known - change.id.counter, change.content_len());
}

std::int64_t OpLog::recount_ops() {
  std::int32_t held = 0, below = 0;
  for (const auto& [peer, counter] : dag_.vv().entries()) held += counter;
  dag_.shallow_root_vv().for_each([&](PeerID, Counter counter) { below += counter; });
  const std::int64_t count = std::int64_t{held} - std::int64_t{below};
  op_count_ = static_cast<std::uint64_t>(count);
  return count;
}

Result<IncomingSurvey> OpLog::survey_incoming_changes(const std::vector<Change>& changes, bool movable_only) {
  IncomingSurvey survey;
  // Without a shallow root no change is built before it, and with every node in memory only a
  // dependency below counter zero fails its lookup: once a change applies and one touches a
  // sequence, the rest of the batch could change the answer only by such a failure, and when it
  // holds none the survey ends there (a whole history in one blob is answered at its first change).
  const bool plain = dag_.shallow_root_vv().size() == 0 && dag_.all_parsed();
  bool may_stop = plain;
  const auto below_zero = [](const Change& c) {
    for (const ID dep : c.deps.heads()) {
      if (dep.counter < 0) return true;
    }
    return false;
  };
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Change& c = *it;
    if (change_end(c) <= dag_.vv().counter_of(c.id.peer)) continue;
    auto before = dag_.version_precedes_shallow_root(c.deps);
    if (!before) return fail(before.error());
    if (*before) {
      survey.any_before_shallow_root = true;
      continue;
    }
    if (change_touches_sequence(c, movable_only)) survey.touches_sequence = true;
    bool deps_known = true;
    for (const ID dep : c.deps.heads()) {
      // With no shallow root and every node in memory, the graph holds exactly the ids from
      // counter zero up to the version: the version alone answers (the lookup refuses an id
      // below zero).
      if (plain && dep.counter >= 0) {
        deps_known = dep.counter >= 0 && dep.counter < dag_.vv().counter_of(dep.peer);
      } else {
        auto lamport = dag_.get_lamport(dep);
        if (!lamport) return fail(lamport.error());
        deps_known = lamport->has_value();
      }
      if (!deps_known) break;
    }
    if (deps_known) survey.any_applicable = true;
    if (may_stop && survey.any_applicable && survey.touches_sequence) {
      if (std::none_of(std::next(it), changes.end(), below_zero)) break;
      may_stop = false;
    }
  }
  if (survey.any_applicable && !survey.touches_sequence) {
    survey.touches_sequence = pending_changes_have_kind(pending_, movable_only);
  }
  return survey;
}

std::shared_ptr<const VersionVector> OpLog::version_snapshot() {
  // The version now in the last snapshot's room when nobody holds that any more: copied
  // without asking whether it moved, which costs more than the copy. A snapshot still held is
  // handed out again while the version has not moved since (an import's steps each ask).
  if (version_room_.unique()) version_room_.make_mut() = dag_.vv();
  else if (!version_room_ || !(*version_room_ == dag_.vv()))
    version_room_ = CowPtr<VersionVector>(std::make_shared<VersionVector>(dag_.vv()));
  return version_room_.shared();
}

void OpLog::begin_import_record(ArenaCheckpoint checkpoint) { begin_import_record(checkpoint, version_snapshot()); }

void OpLog::begin_import_record(ArenaCheckpoint checkpoint, std::shared_ptr<const VersionVector> before) {
  check(before != nullptr && *before == dag_.vv(), "an import record begins at the graph's version");
  dag_.begin_import_record(before);
  // A record still open is dropped; the lists, left empty when the last record closed, are
  // filled again in the room they kept.
  if (import_open_) close_import_record();
  ImportRecord& r = import_record_;
  r.blocks.version = *before;
  r.version_before = std::move(before);
  r.arena_checkpoint = checkpoint;
  r.pending_empty_before = pending_.empty();
  import_open_ = true;
}

void OpLog::close_import_record() {
  import_open_ = false;
  ImportRecord& r = import_record_;
  r.version_before.reset();
  r.blocks.saved.clear();
  r.pending_backup.clear();
  r.movable_targets.clear();
}

PendingBackup* OpLog::pending_backup() {
  if (!import_open_ || import_record_.pending_empty_before) return nullptr;
  return &import_record_.pending_backup;
}

void OpLog::end_import_record() {
  dag_.end_import_record();
  close_import_record();
}

void OpLog::rollback_import() {
  if (!import_open_) return;
  import_open_ = false;
  ImportRecord& record = import_record_;
  kept_replays_.reset();
  change_store_.rollback_blocks(arena_, std::move(record.blocks));
  dag_.rollback_import();
  {
    std::lock_guard lock(history_cache_mu_);
    history_cache_->clear();
  }
  if (record.pending_empty_before) pending_ = PendingChanges();
  else pending_.restore(std::move(record.pending_backup));
  close_import_record();
  recount_ops();
}

Status OpLog::apply_ready_change(Change&& change, const PendingReady& ready, std::vector<ID>& worklist) {
  const Counter known = ready.known;
  // A change that only continues its own peer (nearly every one) sits right after its dependency
  // in Lamport time; one that claims a later time was not made by a well-behaved peer and would
  // break the graph. Its one dependency is looked up once, for both the time and the check.
  const ID* own_dep = change.deps.single();
  if (own_dep && own_dep->peer != change.id.peer) own_dep = nullptr;
  Result<bool> waits = false;
  if (own_dep) {
    auto dep_lamport = dag_.get_lamport(*own_dep);
    if (!dep_lamport) return fail(dep_lamport.error());
    if (!*dep_lamport) {
      waits = true;
    } else {
      const Lamport next = **dep_lamport + 1;
      if (change.lamport > next) {
        return decode_error("Invalid change " + to_string(change.id) + ": its Lamport time " +
                            std::to_string(change.lamport) + " does not follow its dependency " + to_string(*own_dep));
      }
      change.lamport = next;
    }
  } else {
    waits = dag_.lamport_from_deps(change);
  }
  if (!waits) return fail(waits.error());
  // Every dependency lies inside the version, so only history the graph cannot place (a
  // dependency below a shallow root) gets here.
  if (*waits) {
    for (const ID dep : change.deps.heads()) {
      auto lamport = dag_.get_lamport(dep);
      if (lamport && !*lamport) return fail(err::FrontiersNotFound{dep});
    }
    return fail(err::FrontiersNotFound{change.id});
  }
  // Right after its own previous change by construction, or raised above it when that change is
  // one of several dependencies; the rest is checked below.
  bool follows_previous = own_dep ? own_dep->counter + 1 == change.id.counter
                                  : change.id.counter > 0 && change.deps.contains(ID{change.id.peer, change.id.counter - 1});
  bool trimmed = false;
  // Most changes start where the version ends; only the others are cut (and moved) first.
  if (change.id.counter < known) {
    auto rest = trim_known_prefix(std::move(change));
    if (!rest) return {};
    change = std::move(*rest);
    follows_previous = false;
    trimmed = true;
  }
  // A peer's changes follow each other in Lamport time as well: a change whose dependencies do
  // not reach its own previous change cannot have been made by that peer, and stored it would
  // give a block whose times run backwards, which no reader takes. The part left of a change
  // the log held in part depends on that previous change alone, so it sits right after it:
  // another time means the two copies of one change differ.
  if (change.id.counter > 0 && !follows_previous) {
    const ID previous{change.id.peer, change.id.counter - 1};
    auto previous_lamport = dag_.get_lamport(previous);
    if (!previous_lamport) return fail(previous_lamport.error());
    if (*previous_lamport &&
        (change.lamport <= **previous_lamport || (trimmed && change.lamport != **previous_lamport + 1))) {
      return decode_error("Invalid change " + to_string(change.id) + ": its Lamport time " +
                          std::to_string(change.lamport) + " does not follow its peer's change " + to_string(previous));
    }
  }
  // The end the check found gives the last id, unless it was held at the largest counter (where
  // the last id is held there too, not one below it).
  const bool end_held = ready.end == std::numeric_limits<Counter>::max();
  worklist.push_back(end_held ? change.last_id() : ID{change.id.peer, ready.end - 1});
  insert_held_change(change, false);
  return {};
}

Status OpLog::take_change(Change&& change, std::vector<ID>& worklist, std::vector<IdSpan>* filed) {
  const PendingState state = check_pending_state(dag_.vv(), change);
  if (std::holds_alternative<PendingCovered>(state)) return {};
  if (const auto* missing = std::get_if<PendingMissing>(&state)) {
    if (filed) filed->push_back(IdSpan{change.id.peer, CounterSpan{change.id.counter, change_end(change)}});
    if (PendingBackup* backup = pending_backup()) pending_.note_before_filing(missing->dep, *backup);
    pending_.file(missing->dep, std::move(change));
    return {};
  }
  return apply_ready_change(std::move(change), std::get<PendingReady>(state), worklist);
}

Status OpLog::try_apply_pending(std::vector<ID> worklist) {
  Status result = release_pending(worklist);
  recount_ops();
  return result;
}

Status OpLog::release_pending(std::vector<ID>& worklist) {
  while (!worklist.empty()) {
    const ID id = worklist.back();
    worklist.pop_back();
    if (pending_.empty()) continue;
    // The released lists are taken into a scratch vector whose room stays for the next release.
    PendingChanges::Released& released = released_scratch_;
    pending_.take_up_to(id.peer, id.counter, pending_backup(), released);
    Status status;
    for (auto& [key, list] : released) {
      for (Change& change : list) {
        status = take_change(std::move(change), worklist);
        if (!status) break;
      }
      if (!status) break;
    }
    released.clear();
    if (!status) return status;
  }
  return {};
}

Status OpLog::import_changes(std::vector<Change> changes, const SharedArena& changes_arena,
                             std::vector<IdSpan>* filed) {
  auto fresh = check_known_history(*this, std::move(changes), changes_arena);
  if (!fresh) return fail(fresh.error());
  if (fresh->empty()) return {};
  const bool own_record = !import_open_;
  if (own_record) begin_import_record(arena_.checkpoint());
  std::vector<ID>& worklist = worklist_scratch_;
  worklist.clear();
  Status result;
  {
    // The batch takes the history cache's lock once rather than once per change. Readers of the
    // cache wait for the whole batch instead of seeing it half applied, and nothing inside the
    // batch takes that lock again: the graph, the store and the arena below it never reach the
    // op log, so the order (history cache, then their own locks) holds for every thread.
    std::lock_guard cache_lock(history_cache_mu_);
    history_cache_held_ = true;
    const struct Release {
      bool& held;
      ~Release() { held = false; }
    } release{history_cache_held_};
    for (Change& change : *fresh) {
      result = take_change(std::move(change), worklist, filed);
      if (!result) break;
      result = release_pending(worklist);
      worklist.clear();
      if (!result) break;
    }
  }
  recount_ops();
  // The list's room serves the next small batch; a large one (a whole history) is let go.
  constexpr std::size_t kKeptBatchRoom = 16;
  if (fresh->capacity() <= kKeptBatchRoom && fresh->capacity() > batch_room_.capacity()) {
    fresh->clear();
    batch_room_ = std::move(*fresh);
  }
  if (!result) {
    if (own_record) rollback_import();
    return result;
  }
  if (own_record) end_import_record();
  return {};
}

}  // namespace vorn
