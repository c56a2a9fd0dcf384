/*
 * Walks graph nodes and cuts each into slices, one stored change at a time. A call to next()
 * clamps the current node to the part between base and target, finds the change holding the first
 * counter left, and then either stays on the node at that change's end or moves to the next node.
 * One version cell serves all items: it is filled from the node's version, raised to the change's
 * start and given back before the item is returned.
 */
#include "crdt/diff/causal_replay.h"

#include <algorithm>
#include <limits>

#include "crdt/dag/vorn_dag.h"

namespace vorn {

VornError CausalReplay::end_with(VornError error) {
  walk_.current.reset();
  walk_.scratch.give_back();
  return error;
}

Status CausalReplay::start_in_peer_order(Frontiers frontiers, PeerSpans targets) {
  // Cleared first, so that a failed start leaves next() with nothing to yield.
  walk_.current.reset();
  walk_.current_counter = 0;
  if (auto r = walk_.nodes.start_in_peer_order(std::move(frontiers), std::move(targets)); !r) return r;
  walk_.current = walk_.nodes.next();
  return {};
}

std::optional<Result<ReplayItem>> CausalReplay::next() {
  while (walk_.current) {
    VersionVector& running = walk_.scratch.take();
    const DagNodePtr& node = walk_.current->node;
    auto deps = walk_.dag->node_vv(node);
    if (!deps) {
      running = VersionVector();
      return fail(end_with(deps.error()));
    }
    running.assign(*deps);

    const PeerID peer = node->peer;
    // The latest of three bounds wins: the end of the previous slice, the node's start and the
    // base. For a node 0-6 with changes at 0, 2 and 5 and a base at 3, the first slice starts at 3
    // and the next at 5.
    const Counter start = std::max({walk_.current_counter, node->cnt, walk_.common_vv.counter_of(peer)});
    const Counter end = std::min(node->end(), walk_.target.counter_of(peer));
    if (start >= end) {
      // Nothing of this node lies between the base and the target.
      walk_.scratch.give_back();
      walk_.current = walk_.nodes.next();
      walk_.current_counter = 0;
      continue;
    }

    const ID at{peer, start};
    std::optional<ChangeInBlock> found;
    std::shared_ptr<const ChangesBlock>* peer_slot = nullptr;
    for (std::shared_ptr<const ChangesBlock>& recent : recent_blocks_) {
      if (!recent || recent->peer != peer) continue;
      // Remembered even when the block does not cover `start`, so a newly fetched block replaces
      // this peer's old one instead of taking a second slot.
      peer_slot = &recent;
      if (start >= recent->counter_range.start && start < recent->counter_range.end) {
        // The change the block's search would answer: the last one starting at or before `start`.
        const std::size_t n = recent->change_count();
        const auto answers = [&](std::size_t i) {
          return i < n && recent->counter_at(i) <= start && (i + 1 == n || recent->counter_at(i + 1) > start);
        };
        const std::size_t last = recent_last_[static_cast<std::size_t>(&recent - recent_blocks_.data())];
        std::size_t i = last;
        if (!answers(i)) i = answers(last + 1) ? last + 1 : recent->change_index_of(start);
        found = ChangeInBlock{recent, i};
      }
      break;
    }
    if (!found) {
      found = walk_.store.get_change_with_ops(at, arena_);
      if (found && !found->block->holds_bytes()) {
        if (!peer_slot) {
          peer_slot = &recent_blocks_[next_recent_];
          next_recent_ = (next_recent_ + 1) % recent_blocks_.size();
        }
        *peer_slot = found->block;
      }
    }
    if (!found) {
      // A block that failed to decode also looks like a missing change, so its recorded error is
      // reported first.
      if (auto recorded = walk_.store.check_block_error(); !recorded) return fail(end_with(recorded.error()));
      return fail(end_with(VornError::decode("DAG node must have a change: " + to_string(at))));
    }
    // A block that was not cached must not leave its index beside another block's slot.
    if (peer_slot && *peer_slot == found->block)
      recent_last_[static_cast<std::size_t>(peer_slot - recent_blocks_.data())] = found->index;
    const Change& change = (*found->block->changes)[found->index];
    std::int64_t change_end = change.id.counter;
    if (!change.ops.empty()) {
      const std::optional<Counter> last_len = change.ops.back().checked_atom_len();
      if (!last_len) {
        return fail(end_with(VornError::decode("an operation of change " + to_string(change.id) +
                                               " is longer than 31 bits")));
      }
      // Computed in 64 bits so the sum cannot overflow a counter: a change at 5 whose last
      // operation is at 6 with length 1 ends at 5 + 6 + 1 - 5 = 7.
      change_end += std::int64_t{change.ops.back().counter} + *last_len - change.ops.front().counter;
    }
    if (change_end <= start) {
      // The store's change does not hold the counter the graph says it does.
      return fail(end_with(VornError::decode("DAG node must have a change: " + to_string(at))));
    }

    // Advancing may change what `node` refers to, so only the copied peer, start and end are used
    // from here on.
    if (change_end >= end) {
      walk_.current = walk_.nodes.next();
      walk_.current_counter = 0;
    } else {
      walk_.current_counter = static_cast<Counter>(change_end);
    }
    // Raised to the change's first counter, not to `start`: a slice from 3 of a change at 2 gets a
    // version ending at 2.
    running.raise(peer, change.id.counter);
    walk_.scratch.give_back();
    return Result<ReplayItem>(ReplayItem{std::move(found->block), found->index, start, end, &walk_.scratch});
  }
  return std::nullopt;
}

}  // namespace vorn
