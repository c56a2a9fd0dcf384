/*
 * Replays the stored operations of one container in causal order, handing them to a visitor with
 * the version they were made at, and also walks the operations in one peer's counter range. The
 * container replays all end in replay_container_history_above, which turns the two versions into
 * per-peer spans, lets CausalReplay order them into slices and walks the operations of those
 * slices. The version a visitor gets is one working vector raised in place as the walk goes on, so
 * a visitor that needs it later must copy it. The first error, from the store or the visitor, ends
 * the walk.
 */
#include "crdt/diff/history_replay.h"

#include <algorithm>

#include "crdt/common/fault.h"
#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/dag/causal_node_iter.h"
#include "crdt/diff/causal_replay.h"
#include "crdt/diff/change_op_walk.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// The stored change holding `id`, with its operations. A block that cannot be read gives the
// error the store recorded for it.
Result<ChangeInBlock> change_with_ops(OpLog& log, const ID& id) {
  auto found = log.change_store().get_change_with_ops(id, log.arena());
  if (found && found->block->changes && found->index < found->block->changes->size()) return *found;
  // Asked after the look-up fails, so that recorded damage is reported ahead of the general
  // message below.
  if (auto damaged = log.change_store().check_block_error(); !damaged) return fail(damaged.error());
  return decode_error("the change holding " + to_string(id) + " is not in the change store");
}

// Raises the peer's entry to `counter` when it is lower, inserting it when absent (at 0 at least),
// with one look-up: this runs for every operation a walk visits.
void raise_to(VersionVector& version, PeerID peer, Counter counter) {
  if (Counter* held = version.counter_slot(peer)) {
    // A negative entry counts as 0: raising -1 to 0 leaves it alone, raising it to 3 stores 3.
    if (std::max(*held, Counter{0}) < counter) *held = counter;
    return;
  }
  version.set(peer, std::max(counter, Counter{0}));
}

}  // namespace

std::size_t first_op_ending_after(const ChangeOps& ops, Counter counter) {
  // Binary search, so the operations must be in counter order. With operations at 0, 3 and 5 of
  // lengths 3, 2 and 4, counter 3 gives index 1, as the first ends exactly at 3. A length that
  // cannot be computed counts as 0.
  auto it = std::partition_point(ops.begin(), ops.end(),
                                 [&](const ChangeOp& op) { return std::int64_t{op.counter} + op.checked_atom_len().value_or(0) <= counter; });
  return static_cast<std::size_t>(it - ops.begin());
}

Status for_each_op_in_change(const Change& change, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                             const SpanOpVisitor& visit) {
  return walk_change_ops(change, lo, hi, only, visit);
}

Status for_each_op_in_span(OpLog& log, PeerID peer, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                          const SpanOpVisitor& visit) {
  for (Counter c = lo; c < hi;) {
    auto found = change_with_ops(log, ID{peer, c});
    if (!found) return fail(found.error());
    const Change& change = (*found->block->changes)[found->index];
    const Counter change_end = change.id.counter + change.content_len();
    // The change must cover c; otherwise c might not move forward and the loop could fail to end.
    if (change.id.counter > c || change_end <= c) {
      return decode_error("the change store answered " + to_string(change.id) + " for " + to_string(ID{peer, c}));
    }
    if (auto r = for_each_op_in_change(change, c, std::min(hi, change_end), only, visit); !r) return r;
    c = change_end;
  }
  return {};
}

Status replay_container_history(ContainerIdx container, OpLog& log, const VersionVector& to, HistoryVisitor visit) {
  return replay_container_history_above(container, log, VersionVector{}, to, visit);
}

Status replay_container_history_above(ContainerIdx container, OpLog& log, const VersionVector& held,
                                      const VersionVector& to, HistoryVisitor visit, const Frontiers* held_heads) {
  return guard_entry([&]() -> Status {
    VornDag& dag = log.dag();
    const ImVersionVector& root = dag.shallow_root_vv();
    VersionVector base;
    base.reserve(to.size());
    PeerSpans targets;  // in peer order, as `to` gives them
    for (const auto& [peer, end] : to.entries()) {
      const Counter below = root.size() ? std::max(root.get(peer).value_or(0), 0) : 0;
      // Clamped to end, so base never passes `to`. With root 4, held 6 and end 10 the span is 6 to
      // 10; with end 5 nothing is left for this peer.
      const Counter start = std::min(std::max({below, held.counter_of(peer), 0}), end);
      // `to`'s peers come in order: each entry goes at the end.
      if (start > 0) base.raise(peer, start);
      if (start < end) targets.push_back({peer, CounterSpan{start, end}});
    }
    if (targets.empty()) return {};
    Frontiers from = root.size() ? dag.shallow_root_frontiers() : Frontiers();
    if (held.size() != 0) {
      // The caller's heads fit only if clamping left held unchanged; otherwise they are computed
      // from base.
      if (held_heads && base == held) {
        from = *held_heads;
      } else {
        auto heads = dag.vv_to_frontiers(base);
        if (!heads) return fail(heads.error());
        from = std::move(*heads);
      }
    }
    CausalReplay replay(dag, log.change_store(), std::move(base), to, log.arena());
    if (auto started = replay.start_in_peer_order(std::move(from), std::move(targets)); !started) return started;
    while (auto item = replay.next()) {
      if (!*item) return fail(item->error());
      const ReplayItem& slice = **item;
      const PeerID peer = slice.change().id.peer;
      VersionVector& version = slice.version->take();
      raise_to(version, peer, slice.start);
      Status r = walk_change_ops(slice.change(), slice.start, slice.end, container, [&](const Change& change, const ChangeOp& op) -> Status {
        raise_to(version, peer, std::max(op.counter, 0));
        // Lamports advance with counters inside a change: if it starts at counter 10 with lamport
        // 40, the operation at 13 has 43.
        const Lamport lamport = change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
        return visit(version, RichOp::borrowed(op, peer, change.timestamp, lamport));
      });
      // Given back before the status is checked, so a failing visitor does not skip it.
      slice.version->give_back();
      if (!r) return r;
    }
    return {};
  });
}

Status replay_into_tracker(ContainerIdx container, OpLog& log, const VersionVector& to, Tracker& tracker,
                           WalkVisitor<Status(const RichOp&)> feed) {
  return replay_container_history(container, log, to, [&](VersionVector& version, const RichOp& op) -> Status {
    // The tracker must stand at the operation's own version before feed runs, since concurrent
    // operations may have moved it elsewhere.
    if (auto r = tracker.try_checkout(version, false); !r) return r;
    return feed(op);
  });
}

}  // namespace vorn
