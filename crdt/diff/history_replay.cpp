#include "crdt/diff/history_replay.h"

#include <algorithm>

#include "crdt/common/fault.h"
#include "crdt/container/richtext/tracker/tracker.h"
#include "crdt/dag/causal_node_iter.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

Counter op_end(const ChangeOp& op) {
  return static_cast<Counter>(std::min<std::int64_t>(std::int64_t{op.counter} + op.atom_len(), INT32_MAX));
}

// The stored change holding `id`, with its operations. A block that cannot be read gives the
// error the store recorded for it.
Result<ChangeInBlock> change_with_ops(OpLog& log, const ID& id) {
  auto found = log.change_store().get_change_with_ops(id, log.arena());
  if (found && found->block->changes && found->index < found->block->changes->size()) return *found;
  if (auto damaged = log.change_store().check_block_error(); !damaged) return fail(damaged.error());
  return decode_error("the change holding " + to_string(id) + " is not in the change store");
}

// Raises the peer's entry to `counter` when it is lower, inserting it when absent.
void raise_to(VersionVector& version, PeerID peer, Counter counter) {
  if (!version.get(peer) || version.counter_of(peer) < counter) version.set(peer, std::max(version.counter_of(peer), counter));
}

}  // namespace

std::size_t first_op_ending_after(const ChangeOps& ops, Counter counter) {
  auto it = std::partition_point(ops.begin(), ops.end(),
                                 [&](const ChangeOp& op) { return std::int64_t{op.counter} + op.atom_len() <= counter; });
  return static_cast<std::size_t>(it - ops.begin());
}

Status for_each_op_in_span(OpLog& log, PeerID peer, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                          const SpanOpVisitor& visit) {
  for (Counter c = lo; c < hi;) {
    auto found = change_with_ops(log, ID{peer, c});
    if (!found) return fail(found.error());
    const Change& change = (*found->block->changes)[found->index];
    const Counter change_end = change.id.counter + change.content_len();
    if (change.id.counter > c || change_end <= c) {
      return decode_error("the change store answered " + to_string(change.id) + " for " + to_string(ID{peer, c}));
    }
    const Counter end = std::min(hi, change_end);
    for (std::size_t i = first_op_ending_after(change.ops, c); i < change.ops.size(); ++i) {
      const ChangeOp& op = change.ops[i];
      if (op.counter >= end) break;
      if (only && op.container != *only) continue;
      const Counter op_last = op_end(op);
      if (op_last <= c) continue;
      if (op.counter >= c && op_last <= end) {
        if (auto r = visit(change, op); !r) return r;
      } else {
        const ChangeOp sliced = op.slice(std::max(c - op.counter, 0), std::min(end, op_last) - op.counter);
        if (auto r = visit(change, sliced); !r) return r;
      }
    }
    c = change_end;
  }
  return {};
}

Status replay_container_history(ContainerIdx container, OpLog& log, const VersionVector& to, const HistoryVisitor& visit) {
  return guard_entry([&]() -> Status {
    VornDag& dag = log.dag();
    const VersionVector root = dag.shallow_root_vv().to_vv();
    SpanTargets targets;
    for (const auto& [peer, end] : to.entries()) {
      const Counter start = std::min(std::max(root.counter_of(peer), 0), end);
      if (start < end) targets.emplace(peer, CounterSpan{start, end});
    }
    if (targets.empty()) return {};
    auto nodes = CausalNodeIter::make(dag, root.size() ? dag.shallow_root_frontiers() : Frontiers(), std::move(targets));
    if (!nodes) return fail(nodes.error());
    while (auto step = nodes->next()) {
      const DagNode& node = *step->node;
      const PeerID peer = node.peer;
      const Counter lo = node.cnt + static_cast<Counter>(step->from);
      auto seen = dag.node_vv(step->node);
      if (!seen) return fail(seen.error());
      VersionVector version = seen->to_vv();
      raise_to(version, peer, lo);
      auto r = for_each_op_in_span(log, peer, lo, node.cnt + static_cast<Counter>(step->to), container,
                                   [&](const Change& change, const ChangeOp& op) -> Status {
                                     raise_to(version, peer, std::max(op.counter, 0));
                                     const Lamport lamport = change.lamport + static_cast<Lamport>(op.counter - change.id.counter);
                                     const RichOp rich{&op, peer, lamport, change.timestamp, 0, static_cast<std::uint64_t>(op.atom_len())};
                                     return visit(version, rich);
                                   });
      if (!r) return r;
    }
    return {};
  });
}

Status replay_into_tracker(ContainerIdx container, OpLog& log, const VersionVector& to, Tracker& tracker,
                           const std::function<Status(const RichOp&)>& feed) {
  return replay_container_history(container, log, to, [&](VersionVector& version, const RichOp& op) -> Status {
    if (auto r = tracker.try_checkout(version, false); !r) return r;
    return feed(op);
  });
}

}  // namespace vorn
