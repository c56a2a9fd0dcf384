#include "crdt/doc/doc_core.h"
#include "crdt/doc/import_changes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/common/diag_log.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"
#include "crdt/dag/version_walk.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/pending_changes.h"
#include "crdt/oplog/received_store.h"

namespace vorn {

namespace {

Status invalid_root_name() {
  return decode_error("Invalid root container name, it should not be empty or contain '/' or '\\0'");
}

// The changes of a blob the document does not hold: an updates body's blocks, or the history
// section of a snapshot.
Result<std::vector<Change>> received_changes(OpLog& log, const ParsedExport& parsed) {
  if (parsed.mode != EncodeMode::FastSnapshot) return decode_changes_by_mode(log, parsed);
  auto history = read_snapshot_history(Bytes::copy(parsed.body));
  if (!history) return fail(std::move(history.error()));
  return decode_new_changes(log, std::move(*history));
}

Result<bool> deps_present(OpLog& log, const Change& c) {
  for (const ID& dep : c.deps.ids()) {
    auto lamport = log.dag().get_lamport(dep);
    if (!lamport) return fail(lamport.error());
    if (!*lamport) return false;
  }
  return true;
}

bool includes_vv(const VersionVector& outer, const VersionVector& inner) {
  return std::all_of(inner.entries().begin(), inner.entries().end(),
                     [&](const auto& e) { return outer.counter_of(e.first) >= e.second; });
}

// The import road over one locked op log. Every branch opens the import record itself (unless
// one is open already) before the log takes anything, so that every refusal, the state's
// included, can put the history back: the state update of any container kind can refuse (a
// stored state that does not decode), and a blob from another device must never leave the
// history ahead of the state.
class ImportRoad {
 public:
  ImportRoad(DocCore& doc, OpLog& log, const InternalString& origin)
      : doc_(doc), log_(log), origin_(origin), checkpoint_(log.arena().checkpoint()) {
    log_.arena().begin_link_journal();
  }
  ~ImportRoad() { log_.arena().end_link_journal(); }
  ImportRoad(const ImportRoad&) = delete;
  ImportRoad& operator=(const ImportRoad&) = delete;

  Result<ImportOutcome> run(const ParsedExport& parsed) {
    // Damage an earlier operation met is not this import's: only what it needs can refuse it.
    log_.change_store().clear_block_error();
    auto changes = received_changes(log_, parsed);
    if (!changes) return discard(std::move(changes.error()));
    const bool detached = doc_.detached.load();
    auto survey = log_.survey_incoming_changes(*changes, detached);
    if (!survey) return discard(std::move(survey.error()));

    if (survey->any_before_shallow_root && (!survey->any_applicable || detached))
      return discard(err::ImportUpdatesThatDependsOnOutdatedVersion{});
    if (detached) return detached_branch(std::move(*changes));
    if (survey->any_applicable) return full_branch(std::move(*changes));
    return register_branch(std::move(*changes));
  }

 private:
  // Before the log took anything: what decoding registered and parsed is undone.
  Result<ImportOutcome> discard(VornError e) {
    auto cell = doc_.state.lock_state();
    log_.discard_to_checkpoint(cell->state.dead_containers_cache(), checkpoint_);
    return fail(std::move(e));
  }

  // `before`, when given, is the log's version now, already shared: the record keeps it rather
  // than a copy of its own. Gives the version the record began at, shared, for the intake that
  // follows at once; none when a record was open already.
  std::shared_ptr<const VersionVector> begin_guard(std::shared_ptr<const VersionVector> before = nullptr) {
    if (log_.import_record()) return nullptr;
    if (!before) before = log_.version_snapshot();
    log_.begin_import_record(checkpoint_, before);
    own_guard_ = true;
    return before;
  }

  // After the log took changes: the history, the waiting changes and the arena go back.
  Result<ImportOutcome> roll_back(VornError e) {
    auto cell = doc_.state.lock_state();
    return roll_back_locked(cell->state, std::move(e));
  }
  Result<ImportOutcome> roll_back_locked(DocState& state, VornError e) {
    if (own_guard_) {
      log_.roll_back_import_scope(state.dead_containers_cache());
      log_.discard_to_checkpoint(state.dead_containers_cache(), checkpoint_);
      own_guard_ = false;
    }
    return fail(std::move(e));
  }

  void end_guard() {
    if (!own_guard_) return;
    log_.end_import_record();
    own_guard_ = false;
  }

  Result<ImportOutcome> finish(BatchIntake&& intake) {
    end_guard();
    if (intake.skipped_before_shallow_root) return fail(err::ImportUpdatesThatDependsOnOutdatedVersion{});
    return std::move(intake.outcome);
  }

  Result<ImportOutcome> full_branch(std::vector<Change> changes) {
    LogSpan span("import_changes_and_apply_delta_to_state_if_needed");
    // The old version as one shared record, which the import record keeps too.
    const std::shared_ptr<const VersionVector> old_version = log_.version_snapshot();
    const VersionVector& old_vv = *old_version;
    const Frontiers old_frontiers = log_.dag().frontiers();
    auto fresh = FreshBatch::from_changes(log_, changes);
    if (!fresh) return discard(std::move(fresh.error()));
    // Most batches do not qualify: only one that does asks the store.
    if (*fresh) {
      auto cell = doc_.state.lock_state();
      fresh = FreshBatch::keep_if_roots_absent(std::move(*fresh), cell->store);
    }
    if (!fresh) return discard(std::move(fresh.error()));

    std::shared_ptr<const VersionVector> before = begin_guard(old_version);
    const ChangesTouch touch(changes);
    auto taken = take_change_batch(log_, std::move(changes), std::move(before));
    if (!taken) return roll_back(std::move(taken.error()));
    if (includes_vv(old_vv, log_.dag().vv())) return finish(std::move(*taken));
    if (auto settled = log_.check_movable_list_targets(); !settled) return roll_back(std::move(settled.error()));

    const std::optional<FreshBatch> batch = FreshBatch::keep_if_versions_match(std::move(*fresh), log_, old_vv);
    DiffCalculator calc(DiffCalculator::RetainMode::Once);
    // The calculation need not read back from the store which containers the taken changes
    // write. Below a shallow root some changes are left out, so the store decides there.
    if (!batch && log_.dag().shallow_root_vv().size() == 0) {
      if (auto touched = touch.between(old_vv, log_.dag().vv())) calc.know_touched_between(std::move(*touched));
    }
    auto diff = compute_import_diff(log_, calc, old_vv, old_frontiers, batch);
    if (!diff) return roll_back(std::move(diff.error()));
    {
      auto cell = doc_.state.lock_state();
      auto refreshed = refresh_import_diff(cell->state, log_, old_vv, old_frontiers, std::move(*diff));
      if (!refreshed) return roll_back_locked(cell->state, std::move(refreshed.error()));
      StateDiffBatch state_batch;
      state_batch.origin = origin_;
      state_batch.trigger = EventTrigger::Import;
      state_batch.diffs = std::move(refreshed->entries);
      state_batch.new_version = log_.dag().frontiers();
      if (auto applied = cell->state.apply_diff(std::move(state_batch), refreshed->mode); !applied)
        return roll_back_locked(cell->state, std::move(applied.error()));
      register_touched_roots(cell->store, refreshed->touched, log_.arena());
    }
    return finish(std::move(*taken));
  }

  Result<ImportOutcome> register_branch(std::vector<Change> changes) {
    auto roots = collect_new_root_containers(log_, changes);
    if (!roots) return discard(std::move(roots.error()));
    std::shared_ptr<const VersionVector> before = begin_guard();
    auto taken = take_change_batch(log_, std::move(changes), std::move(before));
    if (!taken) return roll_back(std::move(taken.error()));
    if (taken->skipped_before_shallow_root) return roll_back(err::ImportUpdatesThatDependsOnOutdatedVersion{});
    if (!roots->empty()) {
      auto cell = doc_.state.lock_state();
      for (const ContainerID& id : *roots) {
        if (auto made = cell->store.get_or_create_wrapper(id); !made)
          return roll_back_locked(cell->state, std::move(made.error()));
      }
    }
    return finish(std::move(*taken));
  }

  Result<ImportOutcome> detached_branch(std::vector<Change> changes) {
    std::shared_ptr<const VersionVector> before = begin_guard();
    auto taken = take_change_batch(log_, std::move(changes), std::move(before));
    if (!taken) return roll_back(std::move(taken.error()));
    if (auto settled = log_.check_movable_list_targets(); !settled) return roll_back(std::move(settled.error()));
    return finish(std::move(*taken));
  }

  DocCore& doc_;
  OpLog& log_;
  const InternalString& origin_;
  const ArenaCheckpoint checkpoint_;
  bool own_guard_ = false;
};

}  // namespace

ChangesTouch::ChangesTouch(const std::vector<Change>& changes) {
  std::size_t bound = 0;
  for (const Change& c : changes) bound += std::max<std::size_t>(c.ops.size(), 1);
  const bool inline_fits = bound <= kInlineRuns;
  if (!inline_fits) heap_runs_.reserve(bound);
  std::size_t count = 0;
  // The runs are written at the end of whichever room holds them.
  const auto at = [&](std::size_t i) -> Run& { return inline_fits ? inline_runs_[i] : heap_runs_[i]; };
  const auto push = [&](const Run& r) {
    if (inline_fits) inline_runs_[count] = r;
    else heap_runs_.push_back(r);
    ++count;
  };
  for (const Change& c : changes) {
    const std::size_t first = count;
    const Counter end = change_end(c);
    for (const ChangeOp& op : c.ops) {
      if (count > first) {
        if (at(count - 1).container == op.container) continue;
        at(count - 1).end = op.counter;
      }
      push(Run{c.id.peer, c.id.counter, end, op.counter, end, op.container, count == first});
    }
    // A change without operations still covers its counters.
    if (count == first) push(Run{c.id.peer, c.id.counter, end, end, end, std::nullopt, true});
  }
  if (inline_fits) inline_count_ = count;
}

std::optional<ContainerSet> ChangesTouch::between(const VersionVector& before, const VersionVector& after) const {
  ContainerSet out;
  std::vector<std::pair<Counter, Counter>> covered;
  for (const auto& [peer, end] : after.entries()) {
    const Counter start = std::max(before.counter_of(peer), Counter{0});
    if (end <= start) continue;
    // The changes' parts in [start, end) are met mostly in counter order, each starting where
    // the last one stopped: `reached` follows them without a list, which is made only for
    // changes met out of order.
    Counter reached = start;
    bool in_order = true;
    covered.clear();
    for (const Run& r : runs()) {
      if (r.peer != peer || r.change_end <= start || r.change_start >= end) continue;
      if (r.opens_change) {
        const Counter lo = std::max(r.change_start, start);
        const Counter hi = std::min(r.change_end, end);
        if (in_order && lo > reached) {
          in_order = false;
          // The parts met so far ran together from the start up to `reached`.
          covered.emplace_back(start, reached);
        }
        if (in_order) reached = std::max(reached, hi);
        else covered.emplace_back(lo, hi);
      }
      // As the store's reading does: from the first operation that ends at or after the start.
      const Counter first = std::max(start, r.change_start);
      if (!r.container || r.end <= first || r.counter >= end) continue;
      out.insert(*r.container);
    }
    if (!in_order) {
      std::sort(covered.begin(), covered.end());
      reached = start;
      for (const auto& [lo, hi] : covered) {
        if (lo > reached) return std::nullopt;
        reached = std::max(reached, hi);
      }
    }
    if (reached < end) return std::nullopt;
  }
  return out;
}

Result<std::optional<FreshBatch>> FreshBatch::from_changes(OpLog& log, const std::vector<Change>& changes) {
  using Out = std::optional<FreshBatch>;
  if (changes.empty() || log.dag().shallow_root_vv().size() != 0) return Out();
  // Most batches come from peers the document knows: they are turned away before anything is
  // built for the check.
  for (const Change& c : changes) {
    if (log.dag().vv().counter_of(c.id.peer) > 0) return Out();
  }
  FreshBatch batch;
  std::unordered_map<PeerID, Counter> expected;
  for (const Change& c : changes) {
    Counter& next = expected[c.id.peer];
    if (c.id.counter != next) return Out();
    next = change_end(c);
    for (const ChangeOp& op : c.ops) {
      const auto id = log.arena().idx_to_id(op.container);
      if (!id || !id->is_root || id->type.kind != ContainerKind::Map || is_mergeable(*id)) return Out();
      const auto* set = std::get_if<MapSet>(&op.content);
      if (!set) return Out();
      if (set->value) {
        if (set->value->is(VornValue::Kind::Container)) return Out();
        if (!is_valid_root_container_name(id->name.as_str())) return fail(invalid_root_name().error());
        if (is_mergeable_marker(*id, set->key.as_str(), *set->value)) return Out();
      }
      batch.root_names.insert(std::string(id->name.as_str()));
    }
  }
  for (const auto& [peer, counter] : expected) batch.version.set(peer, counter);
  return Out(std::move(batch));
}

Result<std::optional<FreshBatch>> FreshBatch::keep_if_roots_absent(std::optional<FreshBatch> batch,
                                                                  ContainerStore& store) {
  if (!batch) return batch;
  for (const std::string& name : batch->root_names) {
    if (!is_valid_root_container_name(name)) return fail(invalid_root_name().error());
    auto held = store.contains_id(ContainerID::root(name, ContainerType{ContainerKind::Map}));
    if (!held) return fail(held.error());
    if (*held) return std::optional<FreshBatch>();
  }
  return batch;
}

std::optional<FreshBatch> FreshBatch::keep_if_versions_match(std::optional<FreshBatch> batch, OpLog& log,
                                                             const VersionVector& old_version) {
  if (!batch) return batch;
  const VersionVector& now = log.dag().vv();
  for (const auto& [peer, counter] : batch->version.entries())
    if (now.counter_of(peer) != counter) return std::nullopt;
  for (const auto& [peer, counter] : now.entries())
    if (std::max(old_version.counter_of(peer), batch->version.counter_of(peer)) != counter) return std::nullopt;
  return batch;
}

Result<ImportDiff> compute_import_diff(OpLog& log, DiffCalculator& calc, const VersionVector& old_vv,
                                       const Frontiers& old_frontiers, const std::optional<FreshBatch>& batch) {
  Result<DiffCalculator::StateCalculation> calculation = [&]() -> Result<DiffCalculator::StateCalculation> {
    if (!batch) return calc.calc_state_diff(log, old_vv, old_frontiers, log.dag().vv(), log.dag().frontiers());
    auto to = log.dag().vv_to_frontiers(batch->version);
    if (!to) return fail(std::move(to.error()));
    return calc.calc_state_diff(log, VersionVector{}, Frontiers(), batch->version, *to);
  }();
  if (!calculation) return fail(std::move(calculation.error()));
  if (auto health = log.change_store().check_block_error(); !health) return fail(health.error());
  ImportDiff out;
  out.mode = calculation->mode;
  out.entries = std::move(calculation->entries);
  out.touched = calc.touched_containers();
  return out;
}

Result<ImportDiff> refresh_import_diff(DocState& state, OpLog& log, const VersionVector& old_vv,
                                       const Frontiers& old_frontiers, ImportDiff diff) {
  auto incomplete = state.movable_list_diff_incomplete(diff.entries);
  if (!incomplete) return fail(std::move(incomplete.error()));
  if (!*incomplete) return diff;
  DiffCalculator calc(DiffCalculator::RetainMode::Once);
  return compute_import_diff(log, calc, old_vv, old_frontiers, std::nullopt);
}

Result<std::vector<ContainerID>> collect_new_root_containers(OpLog& log, const std::vector<Change>& changes) {
  std::vector<ContainerID> out;
  std::unordered_set<ContainerIdx> seen;
  for (const Change& c : changes) {
    if (change_end(c) <= log.dag().vv().counter_of(c.id.peer)) continue;
    auto before = log.dag().version_precedes_shallow_root(c.deps);
    if (!before) return fail(before.error());
    if (*before) continue;
    auto present = deps_present(log, c);
    if (!present) return fail(present.error());
    if (*present) continue;
    for (const ChangeOp& op : c.ops) {
      if (!seen.insert(op.container).second) continue;
      const auto id = log.arena().idx_to_id(op.container);
      if (!id) return decode_error("decoded op container should be registered");
      if (is_plain_root(*id)) out.push_back(*id);
    }
  }
  return out;
}

void register_touched_roots(ContainerStore& store, const std::vector<ContainerIdx>& touched, const SharedArena& arena) {
  for (ContainerIdx idx : touched) {
    // A container with a slot is held; most imports touch only those, and the test by index
    // spares building the id and looking it up.
    if (store.inner().slot(idx)) continue;
    const auto id = arena.idx_to_id(idx);
    if (!id || !is_plain_root(*id)) continue;
    // A stored entry that cannot be read is left to whoever reads it next: the diff has been
    // applied, and an empty entry is all this would add.
    auto held = store.contains_id(*id);
    if (!held || *held) continue;
    (void)store.get_or_create_wrapper(*id);
  }
}

Result<ImportOutcome> import_changes_and_apply_delta_to_state_if_needed(DocCore& doc, const ParsedExport& parsed,
                                                                          const InternalString& origin) {
  auto log = doc.oplog.lock_oplog();
  return ImportRoad(doc, *log, origin).run(parsed);
}

}  // namespace vorn
