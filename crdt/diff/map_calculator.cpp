/*
 * Collects the keys written during one calculation and turns them into a map delta. start_tracking
 * sets the mode before the first write is fed, because the mode decides whether `changed_` holds
 * bare keys or winning writes, and calculate_diff reads it the same way. Either path of
 * calculate_diff empties `changed_`, so a second call without new writes finds no keys.
 */
#include "crdt/diff/map_calculator.h"

#include <vector>

#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

Status MapDiffCalculator::start_tracking(OpLog&, const VersionVector&, DiffMode mode) {
  changed_.clear();
  mode_ = mode;
  return {};
}

Status MapDiffCalculator::apply_change(OpLog&, const RichOp& op, const VersionVector*) {
  const auto* set = std::get_if<MapSet>(&op.op().content);
  check(set != nullptr, "a map diff calculator was fed an operation that is not a map write");
  if (reads_history()) {
    // Leaves the entry without a value, and a key fed again keeps its one entry, so the history is
    // asked once per key.
    changed_.try_emplace(set->key);
    return {};
  }
  MapValue candidate{set->value, op.lamport + static_cast<Lamport>(op.start), op.peer};
  auto [it, fresh] = changed_.try_emplace(set->key, candidate);
  if (fresh) return {};
  // The higher Lamport wins, then the higher peer: (5, peer 2) stays against (5, peer 1). On a
  // full tie the later fed write replaces the held one.
  const std::optional<MapValue>& held = it->second;
  const bool held_wins =
      held && (held->lamp > candidate.lamp || (held->lamp == candidate.lamp && held->peer > candidate.peer));
  if (!held_wins) it->second = std::move(candidate);
  return {};
}

Result<CalculatedDiff> MapDiffCalculator::calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                                         const NewContainerFn& on_new_container) {
  if (!reads_history()) {
    MapDelta delta;
    delta.updated.reserve(changed_.size());
    for (auto& [key, value] : changed_) delta.updated.insert_or_assign(key.str(), std::move(value));
    changed_.clear();
    const DiffMode produced = mode_;
    mode_ = DiffMode::Checkout;
    return CalculatedDiff{InternalDiff(std::move(delta)), produced};
  }

  std::vector<InternalString> keys;
  keys.reserve(changed_.size());
  for (auto& entry : changed_) keys.push_back(entry.first);
  changed_.clear();
  // The lock lives only inside this lambda, so it is released before the container callback runs.
  Result<MapDelta> found = [&] {
    auto lock = oplog.history_cache_lock();
    return oplog.history_cache().map_diff_from_history(idx, keys, info.from_vv, info.to_vv);
  }();
  if (!found) return fail(found.error());
  for (const auto& [key, value] : found->updated) {
    // Skips keys with no entry at the target version, deletions and plain values; only containers
    // need registering.
    if (!value || !value->value || !value->value->is(VornValue::Kind::Container)) continue;
    if (auto registered = on_new_container(value->value->as_container()); !registered)
      return fail(registered.error());
  }
  return CalculatedDiff{InternalDiff(std::move(*found)), DiffMode::Checkout};
}

void MapDiffCalculator::finish_calculation() {
  changed_.clear();
  mode_ = DiffMode::Checkout;
}

}  // namespace vorn
