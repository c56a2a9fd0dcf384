#include "crdt/diff/diff_driver.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/common/hashing.h"
#include "crdt/diff/causal_replay.h"
#include "crdt/diff/change_op_walk.h"
#include "crdt/diff/history_replay.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

std::vector<ContainerIdx> DiffCalculator::touched_containers() const {
  std::vector<ContainerIdx> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(entry.idx);
  return out;
}

ContainerDiffCalculator* DiffCalculator::calculator(ContainerIdx idx) const {
  const std::size_t at = position_of(idx);
  return at < entries_.size() ? entries_[at].calc.get() : nullptr;
}

std::size_t DiffCalculator::position_of(ContainerIdx idx) const {
  if (entries_.size() < kIndexedFrom) {
    std::size_t at = 0;
    while (at < entries_.size() && entries_[at].idx != idx) ++at;
    return at;
  }
  auto it = index_.find(idx);
  return it == index_.end() ? entries_.size() : it->second;
}

DiffCalculator::Entry& DiffCalculator::entry_of(ContainerIdx idx) {
  if (const std::size_t at = position_of(idx); at < entries_.size()) return entries_[at];
  entries_.push_back(Entry{idx, 0, 0, 0, maker_(idx)});
  if (entries_.size() == kIndexedFrom) {
    for (std::uint32_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].idx, i);
  } else if (entries_.size() > kIndexedFrom) {
    index_.emplace(idx, static_cast<std::uint32_t>(entries_.size() - 1));
  }
  return entries_.back();
}

namespace {

// The containers a calculation's diffs create, with their depths; the callback that records them
// reaches them through one reference, which std::function holds without allocating.
struct CreatedByDiffs {
  // Made by the first container a diff creates: most calculations create none, and tables
  // made and dropped empty would cost every calculation.
  struct Tables {
    std::unordered_set<ContainerID, ContainerIdHash> ids;
    std::unordered_map<ContainerID, std::uint16_t, ContainerIdHash> depth;
  };
  std::optional<Tables> tables;
  std::uint16_t parent_depth = 0;  // of the container whose diff is being calculated
  const SharedArena* arena = nullptr;
  bool any() const { return tables && !tables->ids.empty(); }
};

// Appends a container's diff as the state entry it makes, its payload moved out of `diff`; a
// container brought back without changes of its own (`diff` null) has no payload and is rebuilt
// whole.
void push_state_entry(std::vector<StateDiffEntry>& out, ContainerDiff* diff, ContainerIdx idx, bool bring_back,
                      DiffMode mode) {
  StateDiffEntry& entry = out.emplace_back();
  entry.idx = idx;
  if (diff) {
    std::visit([&](auto&& d) { entry.payload = std::move(d); }, std::move(*diff));
  }
  entry.revival = bring_back;
  entry.mode = mode;
}

}  // namespace

std::vector<StateDiffEntry> to_state_entries(std::vector<InternalContainerDiff> diffs) {
  std::vector<StateDiffEntry> out;
  out.reserve(diffs.size());
  for (InternalContainerDiff& d : diffs) push_state_entry(out, d.diff ? &*d.diff : nullptr, d.idx, d.bring_back, d.diff_mode);
  return out;
}

Result<DiffCalculator::Calculation> DiffCalculator::calc_diff(OpLog& oplog, const VersionVector& from_vv,
                                                              const Frontiers& from_frontiers,
                                                              const VersionVector& to_vv,
                                                              const Frontiers& to_frontiers,
                                                              const ContainerFilter& filter) {
  Calculation out;
  auto mode = calculate_into(oplog, from_vv, from_frontiers, to_vv, to_frontiers, filter, ResultList{&out.diffs, nullptr});
  if (!mode) return fail(std::move(mode.error()));
  out.mode = *mode;
  return out;
}

Result<DiffCalculator::StateCalculation> DiffCalculator::calc_state_diff(OpLog& oplog, const VersionVector& from_vv,
                                                                         const Frontiers& from_frontiers,
                                                                         const VersionVector& to_vv,
                                                                         const Frontiers& to_frontiers,
                                                                         const ContainerFilter& filter) {
  StateCalculation out;
  auto mode = calculate_into(oplog, from_vv, from_frontiers, to_vv, to_frontiers, filter, ResultList{nullptr, &out.entries});
  if (!mode) return fail(std::move(mode.error()));
  out.mode = *mode;
  return out;
}

Result<DiffMode> DiffCalculator::calculate_into(OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                const VersionVector& to_vv, const Frontiers& to_frontiers,
                                                const ContainerFilter& filter, ResultList results) {
  // What the caller knows of the changes between the versions serves this calculation only.
  std::optional<ContainerSet> touched_between = std::exchange(touched_hint_, std::nullopt);
  // One comparison answers both whether the versions are equal and whether the step is forward.
  const std::partial_ordering order = to_vv.partial_cmp(from_vv);
  if (order == std::partial_ordering::equivalent) return DiffMode::Linear;
  if (++calculation_ == 0) {
    // The numbers went round: no entry may hold the new one from long ago.
    for (Entry& entry : entries_) entry.started_in = entry.result_in = 0;
    calculation_ = 1;
  }
  const std::uint32_t calculation = calculation_;
  const bool forward = order == std::partial_ordering::greater;

  // A forward calculation starts exactly the containers its new changes touch. When that is one
  // container whose calculator answers from what the log keeps for it (a text's whole-history
  // tracker), the replay would feed operations it ignores: it is skipped, and with it, for a
  // calculator of this calculation alone, the search for the common version the replay starts
  // at. Kept state exists only after an earlier calculation, so a fresh load never looks.
  std::optional<ContainerIdx> kept_alone;
  if (oplog.kept_replays() && forward) {
    if (!touched_between) {
      auto touched = oplog.containers_touched_between(from_vv, to_vv);
      if (!touched) return fail(touched.error());
      touched_between = std::move(*touched);
    }
    if (touched_between->size() == 1 && (!filter || filter(*touched_between->begin()))) {
      const ContainerIdx only = *touched_between->begin();
      if (entry_of(only).calc->answers_without_replay(oplog, only)) kept_alone = only;
    }
  }

  // The route between the versions chooses where a replay starts and the calculation's mode. A
  // kept calculator of this calculation alone reads neither, so the route is left out, unless
  // the step may be linear (one head on each side, of one peer, or none before): a linear
  // calculation feeds the new operations straight into a delta, which is cheaper still, and
  // the route finds that out in a few steps. A forward step that is not linear is an import.
  const ID* to_head = to_frontiers.single();
  const ID* from_head = from_frontiers.single();
  const bool may_be_linear = to_head && (from_frontiers.empty() || (from_head && from_head->peer == to_head->peer));
  std::optional<WalkRoute> route;
  if (!kept_alone || retain_ != RetainMode::Once || may_be_linear) {
    auto routed = oplog.route_between(from_vv, from_frontiers, to_vv, to_frontiers);
    if (!routed) return fail(routed.error());
    route = std::move(*routed);
  }
  // Taken from the route: the walk made from it below does not read it.
  const std::optional<ContainerSet> import_set = route ? std::move(route->concurrent_containers) : std::nullopt;
  const auto walk_mode = route ? static_cast<DiffMode>(static_cast<std::uint8_t>(route->mode)) : DiffMode::Import;

  DiffMode calc_mode = DiffMode::Checkout;
  if (retain_ == RetainMode::Once) {
    check(!used_, "DiffCalculator with retain_mode Once can only be used once");
    used_ = true;
    calc_mode = walk_mode;
  }
  auto in_import_set = [&](ContainerIdx idx) { return import_set && !import_set->empty() && import_set->contains(idx); };

  std::optional<ContainerIdx> alone;
  if (kept_alone && (in_import_set(*kept_alone) ? DiffMode::Import : calc_mode) != DiffMode::Linear) alone = kept_alone;

  // A calculator kept from one calculation to the next is started at the replay's true base.
  std::optional<CommonAncestorWalk> planned;
  if (!alone || retain_ != RetainMode::Once) {
    auto walked = oplog.walk_from_route(std::move(*route), from_vv, from_frontiers, to_vv, to_frontiers);
    if (!walked) return fail(walked.error());
    planned = std::move(*walked);
  }
  const VersionVector& replay_base = planned ? planned->common_vv : from_vv;  // `planned` outlives the calculation
  const bool base_is_critical = planned && planned->common_is_exact;
  std::optional<CausalReplay> replay;
  if (planned && !alone) replay.emplace(std::move(planned->walk), oplog.arena());

  std::optional<ContainerSet> change_filter;
  if (replay && !(replay_base == from_vv)) {
    if (!touched_between) {
      auto touched = oplog.containers_touched_between(from_vv, to_vv);
      if (!touched) return fail(touched.error());
      touched_between = std::move(*touched);
    }
    change_filter = std::move(touched_between);
  }

  const SharedArena& arena = oplog.arena();
  // The containers started, in the order they were, with their depths.
  std::vector<std::pair<std::uint16_t, ContainerIdx>> work;
  if (alone) {
    auto depth = arena.depth_of(*alone);
    if (!depth) return fail(depth.error());
    Entry& entry = entry_of(*alone);
    entry.depth = *depth;
    entry.started_in = calculation;
    work.emplace_back(*depth, *alone);
    const DiffMode mode = in_import_set(*alone) ? DiffMode::Import : calc_mode;
    if (auto r = entry.calc->start_tracking(oplog, replay_base, mode); !r) return fail(r.error());
  }
  // Operations come in runs on one container: its entry is looked up once per run, and the
  // containers fed by the current change (a handful) are kept in a short list.
  std::vector<ContainerIdx> fed_this_change;
  // The containers of the current change whose operations were compared with `from_vv` already.
  // The version before an operation only grows within a change, so when it holds `from_vv` at a
  // container's first operation it holds it at every later one; and a rebuild mark, once set,
  // stays. Every version holds the empty one: a load from it compares nothing.
  std::vector<ContainerIdx> compared_this_change;
  const bool compare_with_from = from_vv.size() != 0;
  std::optional<ContainerIdx> run_idx;
  // Entries are made only where a run starts, which sets this anew.
  Entry* run_entry = nullptr;
  bool run_is_map = false;  // the run's calculator kind, asked once per run rather than per operation
  while (auto item = replay ? replay->next() : std::nullopt) {
    if (!*item) return fail(item->error());
    const ReplayItem& slice = **item;
    const Change& change = slice.change();
    fed_this_change.clear();
    compared_this_change.clear();
    // Operations reaching outside [start, end) come cut to it; whole ones come in runs on one
    // container, which its calculator is fed in one call.
    Status fed = walk_change_op_runs(change, slice.start, slice.end,
                                     [&](const Change&, std::span<const ChangeOp> ops) -> Status {
      const ChangeOp& first = ops.front();
      const ContainerIdx idx = first.container;
      if (change_filter && !change_filter->contains(idx)) return {};
      if (filter && !filter(idx)) return {};

      // The version just before an operation of the run, read only for a container's first
      // operation in the change (most runs are not): taken from the replay when first asked for,
      // raised over the change's earlier operations at each read, held until the run is fed. A
      // change's operations come in counter order, so raising at the read gives the version that
      // raising at every operation would.
      VersionVector* running = nullptr;
      struct GiveBack {
        SharedVersionCell* cell = nullptr;
        ~GiveBack() {
          if (cell) cell->give_back();
        }
      } give_back;
      auto version_before = [&](const ChangeOp& op) -> VersionVector& {
        if (!running) {
          running = &slice.version->take();
          give_back.cell = slice.version;
        }
        running->raise(change.id.peer, op.counter);
        return *running;
      };

      if (run_idx != idx) {
        // A container's depth does not change while the changes are replayed (the containers a
        // diff creates are registered after it), so it is read once per run.
        auto depth = arena.depth_of(idx);
        if (!depth) return fail(depth.error());
        Entry& entry = entry_of(idx);
        entry.depth = *depth;
        if (entry.started_in != calculation) {
          entry.started_in = calculation;
          work.emplace_back(*depth, idx);
          const DiffMode mode = in_import_set(idx) ? DiffMode::Import : calc_mode;
          if (auto r = entry.calc->start_tracking(oplog, replay_base, mode); !r) return r;
        }
        run_idx = idx;
        run_entry = &entry;
        run_is_map = entry.calc->kind() == CalculatorKind::Map;
      }
      Entry& entry = *run_entry;
      if (compare_with_from &&
          std::find(compared_this_change.begin(), compared_this_change.end(), idx) == compared_this_change.end()) {
        compared_this_change.push_back(idx);
        const std::partial_ordering against_from = version_before(first).partial_cmp(from_vv);
        if ((against_from == std::partial_ordering::less || against_from == std::partial_ordering::unordered) &&
            (!import_set || in_import_set(idx))) {
          entry.calc->mark_for_rebuild();
        }
      }
      bool first_in_change = std::find(fed_this_change.begin(), fed_this_change.end(), idx) == fed_this_change.end();
      if (!run_is_map) {
        if (first_in_change) fed_this_change.push_back(idx);
        return entry.calc->apply_ops(oplog, change, ops, first_in_change ? &version_before(first) : nullptr);
      }
      for (const ChangeOp& op : ops) {
        // Every operation of a run counts (the walk checked it).
        const Counter len = op.checked_atom_len().value_or(0);
        // A map write both versions hold cannot change the key between them.
        const std::int64_t op_last = std::int64_t{op.counter} + len - 1;
        if (op_last < from_vv.counter_of(change.id.peer) && op_last < to_vv.counter_of(change.id.peer)) continue;
        const auto lamport = static_cast<Lamport>(change.lamport + static_cast<Lamport>(op.counter - change.id.counter));
        const VersionVector* version = first_in_change ? &version_before(op) : nullptr;
        if (first_in_change) {
          fed_this_change.push_back(idx);
          first_in_change = false;
        }
        if (auto r = entry.calc->apply_change(oplog, RichOp::borrowed(op, len, change.id.peer, change.timestamp, lamport), version);
            !r) {
          return r;
        }
      }
      return {};
    });
    if (!fed) return fail(fed.error());
  }

  CreatedByDiffs created;
  created.arena = &arena;
  const NewContainerFn on_new_container = [&created](const ContainerID& child) -> Result<ContainerIdx> {
    CreatedByDiffs::Tables& t = created.tables ? *created.tables : created.tables.emplace();
    t.ids.insert(child);
    t.depth.insert_or_assign(child, child_depth(created.parent_depth));
    return created.arena->register_container(child);
  };
  const DiffCalcVersionInfo info{from_vv, to_vv, from_frontiers, to_frontiers, replay_base, base_is_critical, forward};

  while (!work.empty()) {
    std::vector<std::pair<std::uint16_t, ContainerIdx>> pass = std::move(work);
    work.clear();
    if (pass.size() > 1) {
      std::stable_sort(pass.begin(), pass.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const auto& [listed_depth, idx] : pass) {
      const std::size_t at = position_of(idx);
      check(at < entries_.size(), "every started container has a diff calculator");
      Entry& entry = entries_[at];
      if (entry.result_in == calculation) continue;
      if (entry.depth == 0) {
        auto now = arena.depth_of(idx);
        if (!now) return fail(now.error());
        if (*now != 0) {
          entry.depth = *now;
          work.emplace_back(*now, idx);
          continue;
        }
      }
      // A container created by a diff calculated before this one is brought back by it; until a
      // diff creates one (most calculations create none), no id is read.
      bool bring_back = false;
      if (created.any()) {
        const std::optional<ContainerID> id = arena.idx_to_id(idx);
        check(id.has_value(), "every calculated container has an id in the arena");
        bring_back = created.tables->ids.erase(*id) > 0;
      }
      const std::uint16_t depth = entry.depth;
      created.parent_depth = depth;
      auto calculated = entry.calc->calculate_diff(idx, oplog, info, on_new_container);
      entry.calc->finish_calculation();
      if (!calculated) return fail(calculated.error());
      if (diff_is_empty(calculated->diff) && !bring_back) continue;
      entry.result_in = calculation;
      if (results.diffs) {
        results.diffs->push_back(InternalContainerDiff{depth, std::move(calculated->diff), idx, bring_back, calculated->mode});
      } else {
        push_state_entry(*results.entries, &calculated->diff, idx, bring_back, calculated->mode);
      }
    }
  }

  if (!created.any()) return walk_mode;
  // The containers brought back without a calculator's result in this calculation.
  std::unordered_set<ContainerIdx> brought_back;
  CreatedByDiffs::Tables& tables = *created.tables;
  while (!tables.ids.empty()) {
    std::unordered_set<ContainerID, ContainerIdHash> batch = std::move(tables.ids);
    tables.ids.clear();
    for (const ContainerID& id : batch) {
      auto idx = arena.register_container(id);
      if (!idx) return fail(idx.error());
      if (const std::size_t at = position_of(*idx); at < entries_.size() && entries_[at].result_in == calculation) continue;
      if (!brought_back.insert(*idx).second) continue;
      auto depth = tables.depth.find(id);
      check(depth != tables.depth.end(), "every container a diff creates has a depth record");
      if (results.diffs) results.diffs->push_back(InternalContainerDiff{depth->second, std::nullopt, *idx, true, DiffMode::Checkout});
      else push_state_entry(*results.entries, nullptr, *idx, true, DiffMode::Checkout);
    }
  }

  return walk_mode;
}

}  // namespace vorn
