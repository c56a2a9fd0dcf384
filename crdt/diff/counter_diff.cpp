/*
 * Stores fed increments by operation id, then answers each diff by summing ranges of that map,
 * which calculating leaves unchanged, so one feeding serves several version pairs.
 */
#include "crdt/diff/counter_diff.h"

#include "crdt/common/fault.h"
#include "crdt/version/version_vector.h"

namespace vorn {

void CounterDiffCalculator::apply_change(PeerID peer, const ChangeOp& op) {
  const auto* future = std::get_if<FutureOp>(&op.content);
  check(future != nullptr && future->counter.has_value(), "a counter diff fed an operation that is not an increment");
  // Assigned, not added: an operation fed again replaces its own entry and still counts once.
  increments_[ID{peer, op.counter}] = *future->counter;
}

std::pair<CounterDiff, DiffApplyMode> CounterDiffCalculator::calculate_diff(const VersionVector& from,
                                                                            const VersionVector& to) const {
  double total = 0.0;
  // Adds sign * every increment of `peer` with a counter in [start, end).
  auto sum_range = [&](PeerID peer, Counter start, Counter end, double sign) {
    for (auto it = increments_.lower_bound(ID{peer, start}); it != increments_.end() && it->first < ID{peer, end}; ++it)
      total += sign * it->second;
  };
  // With a peer at 5 in `from` and 3 in `to`, counters 3 and 4 are subtracted here; the second
  // loop skips it, as 5 < 3 fails.
  for (const auto& [peer, end] : from.entries()) {
    const Counter there = to.counter_of(peer);
    if (there < end) sum_range(peer, there, end, -1.0);
  }
  for (const auto& [peer, end] : to.entries()) {
    const Counter there = from.counter_of(peer);
    if (there < end) sum_range(peer, there, end, 1.0);
  }
  return {CounterDiff{total}, DiffApplyMode::Linear};
}

}  // namespace vorn
