/*
 * Replays tree moves and answers where a node hangs and whether a further move would close a
 * cycle. A node's place is read from its newest effective record in `node_moves`, so `apply`
 * judges a move against whatever is held at that moment. Records newer than the one to apply must
 * therefore be taken out first with `take_record` and replayed after it.
 */
#include "crdt/history_cache/tree_history.h"

#include <algorithm>
#include <tuple>

#include "crdt/common/fault.h"
#include "crdt/state/tree_state.h"

namespace vorn {
namespace {

// One past `counter`, held at the greatest counter; nothing for an end that is not positive.
void raise_end(VersionVector& vv, PeerID peer, Counter counter) {
  // Added in 64 bits: counter 2147483647 gives 2147483648, which is cut to 2147483647 so that the
  // cast back fits.
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{counter} + 1, 2147483647);
  if (end <= 0) return;
  const auto present = vv.get(peer);
  if (!present || *present < end) vv.set(peer, static_cast<Counter>(end));
}

}  // namespace

bool TreeMoveOrder::operator()(const TreeMoveRecord& a, const TreeMoveRecord& b) const {
  return std::tie(a.lamport, a.peer) < std::tie(b.lamport, b.peer);
}

std::vector<TreeMoveRecord> TreeMoveCache::moves_in(const VersionVector& vv) const {
  std::vector<TreeMoveRecord> out;
  for (const auto& [key, move] : all_moves) {
    // Ends are exclusive: a `vv` entry of 5 admits counters up to 4. `effective` stays false until
    // `apply` decides it.
    if (move.counter < vv.counter_of(key.second)) out.push_back({move.op, key.second, key.first, move.counter});
  }
  return out;
}

void TreeMoveCache::fold_shallow_node(const TreeMoveRecord& record) {
  max_lamport = std::max(max_lamport, record.lamport);
  raise_end(covered, record.peer, record.counter);
  // The node's own id is covered as well as its last move, since the two may come from different
  // peers.
  raise_end(covered, record.op->target.peer, record.op->target.counter);
  TreeMoveRecord folded = record;
  folded.effective = true;
  node_moves[record.op->target].insert(std::move(folded));
}

TreeParent parent_given_by(const TreeOp& op) {
  if (op.kind == TreeOp::Kind::Delete) return TreeParent::deleted();
  return tree_parent_of(op.parent);
}

FractionalIndex position_given_by(const std::shared_ptr<const TreeOp>& op) {
  if (op->kind == TreeOp::Kind::Delete) return nullptr;
  return FractionalIndex(op, &op->position);
}

const TreeMoveRecord* TreeMoveCache::last_effective(TreeID node) const {
  const auto found = node_moves.find(node);
  if (found == node_moves.end()) return nullptr;
  // Newest first, passing over moves that had no effect, so a rejected move leaves the node where
  // the earlier one put it.
  for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
    if (it->effective) return &*it;
  }
  return nullptr;
}

TreeMoveCache::Placement TreeMoveCache::parent_of(TreeID node) const {
  const TreeMoveRecord* last = last_effective(node);
  if (!last) return {TreeParent{TreeParent::Kind::Unexist, {}}, nullptr, IdFull{kPeerIdMax, 0, 0}};
  return {parent_given_by(*last->op), position_given_by(last->op), IdFull{last->peer, last->lamport, last->counter}};
}

bool TreeMoveCache::is_deleted(const TreeParent& parent) const {
  TreeParent at = parent;
  // Every effective move was checked not to close a cycle, so the chain ends; the step bound
  // only guards against a record set that breaks that.
  for (std::size_t steps = 0; steps <= node_moves.size(); ++steps) {
    switch (at.kind) {
      case TreeParent::Kind::Deleted: return true;
      case TreeParent::Kind::Root:
      case TreeParent::Kind::Unexist: return false;
      case TreeParent::Kind::Node: at = parent_of(at.id).parent; break;
    }
  }
  fault("is_ancestor_of loop");
}

// Walks up from `parent`. With B under A, moving A under B starts at B, steps to A and answers
// true.
bool TreeMoveCache::is_ancestor_of(TreeID target, const TreeParent& parent) const {
  // A node named as its own parent closes a cycle even before anything else placed it.
  if (parent.kind == TreeParent::Kind::Node && parent.id == target) return true;
  if (!node_moves.contains(target)) return false;
  TreeParent at = parent;
  for (std::size_t steps = 0; steps <= node_moves.size(); ++steps) {
    if (at.kind != TreeParent::Kind::Node) return false;
    if (at.id == target) return true;
    const TreeParent up = parent_of(at.id).parent;
    if (up.kind == TreeParent::Kind::Node && up.id == at.id) fault("is_ancestor_of loop");
    at = up;
  }
  fault("is_ancestor_of loop");
}

bool TreeMoveCache::apply(TreeMoveRecord record) {
  // Decided before the insert, so the walk sees the tree without this move. A rejected move is
  // still recorded and counted in `current`.
  record.effective = !is_ancestor_of(record.op->target, parent_given_by(*record.op));
  max_lamport = std::max(max_lamport, record.lamport);
  raise_end(current, record.peer, record.counter);
  const bool effective = record.effective;
  node_moves[record.op->target].insert(std::move(record));
  return effective;
}

std::optional<TreeMoveRecord> TreeMoveCache::take_record(PeerID peer, Lamport lamport, const TreeOp& op) {
  const auto found = node_moves.find(op.target);
  if (found == node_moves.end()) return std::nullopt;
  TreeMoveRecord key;
  key.peer = peer;
  key.lamport = lamport;
  // The order compares only lamport and peer, so this partial key finds the record. `current` and
  // `max_lamport` are not lowered.
  auto node = found->second.extract(key);
  if (node.empty()) return std::nullopt;
  return std::move(node.value());
}

}  // namespace vorn
