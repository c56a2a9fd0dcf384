/*
 * Turns the step between two versions of a tree into a list of create, move and delete items. A
 * shared record of moves stands at one version at a time: going elsewhere takes off the moves from
 * the least differing Lamport upwards, then replays those the target holds. One walk does this
 * silently to reach the start version, and a second does it while writing items and keeping a
 * children cache in step with the record. Both run under the history cache's and the record's
 * locks. The calculator uses a diff recorded during tracking if it has one, and walks the history
 * otherwise.
 */
#include "crdt/diff/tree_calculator.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include "crdt/common/fault.h"
#include "crdt/diff/calculator_items.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/tree_diff_calculator.h"
#include "crdt/state/tree_state.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

// Used as a Lamport limit, this makes the replay loops run to the last move.
constexpr Lamport kNoBound = std::numeric_limits<Lamport>::max();

// The children of every parent as the record stands, ordered by (peer, counter).
class ChildrenCache {
 public:
  // Nodes without an effective move hang nowhere and are left out.
  explicit ChildrenCache(const TreeMoveCache& record) {
    for (const auto& [node, moves] : record.node_moves) {
      if (node == kDeletedTreeRoot) continue;
      if (const TreeMoveRecord* last = record.last_effective(node)) sets_[parent_given_by(*last->op)].insert(node);
    }
  }

  // Has to be called for each effective move taken off or applied, or the sets stop matching the
  // record and a later revival lists the wrong children.
  void move_child(TreeID node, const TreeParent& from, const TreeParent& to) {
    if (from.kind != TreeParent::Kind::Unexist) {
      auto it = sets_.find(from);
      if (it == sets_.end() || it->second.erase(node) == 0) {
        // The node is not filed under the parent the caller named, so every set is searched before
        // giving up.
        bool found = false;
        for (auto& [parent, children] : sets_) {
          if (children.erase(node) != 0) {
            found = true;
            break;
          }
        }
        if (!found)
          fault("target " + debug_text(node) + " should be present in TreeParentToChildrenCache before moving from " +
                debug_text(from) + " to " + debug_text(to));
      }
    } else if (auto it = sets_.find(from); it != sets_.end()) {
      it->second.erase(node);
    }
    sets_[to].insert(node);
  }

  // Null means no set was ever made for the node. A parent whose children have all left still has
  // a set, an empty one.
  const std::set<TreeID>* children_of(TreeID node) const {
    auto it = sets_.find(TreeParent::node(node));
    return it == sets_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<TreeParent, std::set<TreeID>, TreeParentHash> sets_;
};

// When `node` comes back to life, everything below it is created again: each family in sibling
// order, families nearer the node first.
void push_created_subtree(TreeID node, const TreeMoveCache& record, const ChildrenCache& children,
                          std::vector<TreeDeltaItem>& items) {
  // A family is written before any family below it, so a parent has been created by the time its
  // children refer to it. The explicit stack keeps deep trees from using up the call stack.
  std::vector<TreeID> stack{node};
  std::vector<CollectedChild> family;
  while (!stack.empty()) {
    const TreeID at = stack.back();
    stack.pop_back();
    const std::set<TreeID>* set = children.children_of(at);
    if (!set) continue;
    family.clear();
    for (const TreeID& child : *set) {
      const TreeMoveRecord* last = record.last_effective(child);
      if (!last) fault("child " + debug_text(child) + " has no last effective move");
      // The children cache and the record must already agree here, which is why callers update
      // both before asking for a subtree.
      check(parent_given_by(*last->op) == TreeParent::node(at), "a revived node's child hangs under it");
      family.push_back({child, position_given_by(last->op), IdFull{last->peer, last->lamport, last->counter}});
    }
    // Children without a position come first, then by position; equal positions are settled by the
    // last move's Lamport and then its peer, so the order does not depend on the set's own order.
    std::sort(family.begin(), family.end(), [](const CollectedChild& a, const CollectedChild& b) {
      if ((a.position == nullptr) != (b.position == nullptr)) return a.position == nullptr;
      if (a.position && *a.position != *b.position) return *a.position < *b.position;
      return std::tie(a.last_move.lamport, a.last_move.peer) < std::tie(b.last_move.lamport, b.last_move.peer);
    });
    tree_create_items(family, at, items);
    for (const CollectedChild& c : family) stack.push_back(c.id);
  }
}

// The largest Lamport end of the changes holding the heads: nothing the version holds is newer.
// An empty version, or a head no change holds, gives no bound.
Result<Lamport> lamport_bound(VornDag& dag, const Frontiers& heads) {
  if (heads.empty()) return kNoBound;
  Lamport bound = 0;
  for (const ID& id : heads.ids()) {
    auto node = dag.get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return kNoBound;
    // Added in 64 bits and then clamped, so an end past the Lamport range becomes kNoBound instead
    // of wrapping to a small limit that would cut the replay short.
    const std::uint64_t end = std::uint64_t{(*node)->lamport} + (*node)->len;
    bound = std::max<Lamport>(bound, static_cast<Lamport>(std::min<std::uint64_t>(end, kNoBound)));
  }
  return bound;
}

// Gives a record used for the first time the version it stands at: the shallow root's.
Status initialise(OpLog& oplog, TreeMoveCache& record) {
  if (record.initialised) return {};
  // Set before the lookup that may fail; on failure on_record drops the importing index, so the
  // half-prepared record is not used again.
  record.initialised = true;
  const Frontiers& shallow = oplog.dag().shallow_root_frontiers();
  if (!shallow.empty()) {
    auto vv = oplog.dag().frontiers_to_vv(shallow);
    if (!vv) return fail(vv.error());
    check(vv->has_value(), "the shallow root version must be in the DAG");
    record.current = **vv;
  }
  return {};
}

// Runs `body` on the tree's record with the history cache and the record locked. A fault inside
// becomes its error while the record's lock is still held, so the lock is released normally (a
// lock released while a fault unwinds is poisoned for good, and every later diff of the tree
// would fail); a record left half walked by any error is dropped with the importing index and
// built again on its next use.
template <class R, class F>
Result<R> on_record(OpLog& oplog, ContainerIdx tree, F&& body) {
  auto cache_lock = oplog.history_cache_lock();
  HistoryCache& cache = oplog.history_cache();
  if (auto built = cache.ensure_importing_index(); !built) return fail(built.error());
  const std::shared_ptr<LockedTreeMoveCache> owner = cache.tree_move_cache(tree);
  check(owner != nullptr, "a tree container has a record once the importing index is built");
  // The inner lambda ends the record's lock before the drop below, and the shared owner keeps the
  // locked object alive until this function returns.
  Result<R> out = [&]() -> Result<R> {
    MutexGuard<TreeMoveCache> record = owner->lock();
    return guard_entry([&]() -> Result<R> {
      if (auto r = initialise(oplog, *record); !r) return fail(r.error());
      return body(*record);
    });
  }();
  if (!out) cache.drop_importing_index();
  return out;
}

using MoveKey = std::pair<Lamport, PeerID>;

}  // namespace

// Moves the record to `vv` without describing the way there. The order is take off, lower
// max_lamport, replay, and set the version last.
Status tree_history_checkout(OpLog& oplog, ContainerIdx tree, const VersionVector& vv, const Frontiers& frontiers) {
  return on_record<void>(oplog, tree, [&](TreeMoveCache& record) -> Status {
    if (record.current == vv) return {};
    auto least = min_lamport_of_difference(record.current, vv, oplog.dag());
    if (!least) return fail(least.error());
    // No differing Lamport means there are no moves to walk, so just the version changes.
    if (!*least) {
      record.current = vv;
      return {};
    }
    const Lamport m = **least;
    if (record.max_lamport >= m) {
      // The keys {m, 0} and {max_lamport, kPeerIdMax} enclose every peer's moves at both end
      // Lamports.
      auto end = record.all_moves.upper_bound(MoveKey{record.max_lamport, kPeerIdMax});
      for (auto it = record.all_moves.lower_bound(MoveKey{m, 0}); it != end; ++it)
        (void)record.take_record(it->first.second, it->first.first, *it->second.op);
      // With m = 7 and a maximum of 12, the moves at 7 to 12 are gone and the maximum becomes 6.
      // The test for zero keeps m - 1 from wrapping.
      record.max_lamport = std::min(record.max_lamport, m == 0 ? 0 : m - 1);
    }
    auto bound = lamport_bound(oplog.dag(), frontiers);
    if (!bound) return fail(bound.error());
    // The target's bound can lie below m when it mainly drops moves. Without the maximum, the end
    // iterator could then come before the start and the loop would run past it.
    const Lamport h = std::max(*bound, m);
    const auto end = record.all_moves.upper_bound(MoveKey{h, kPeerIdMax});
    for (auto it = record.all_moves.lower_bound(MoveKey{m, 0}); it != end; ++it) {
      const auto& [key, move] = *it;
      // The list also holds moves outside the target version. Moves that both versions share are
      // replayed too, since the rollback took off everything from m upwards.
      if (!vv.includes(ID{key.second, move.counter})) continue;
      (void)record.apply(TreeMoveRecord{move.op, key.second, key.first, move.counter, false});
    }
    record.current = vv;
    return {};
  });
}

// Takes the same walk as tree_history_checkout but writes an item for each effective step. Items
// build on one another and must be applied in order.
Result<TreeDelta> tree_history_checkout_diff(OpLog& oplog, ContainerIdx tree, const VersionVector& vv,
                                             const Frontiers& frontiers) {
  return on_record<TreeDelta>(oplog, tree, [&](TreeMoveCache& record) -> Result<TreeDelta> {
    // Built before any move is taken off, so it shows the tree at the version the walk starts
    // from.
    ChildrenCache children(record);
    auto least = min_lamport_of_difference(record.current, vv, oplog.dag());
    if (!least) return fail(least.error());
    TreeDelta delta;
    if (!*least) {
      record.current = vv;
      return delta;
    }
    const Lamport m = **least;
    auto bound = lamport_bound(oplog.dag(), frontiers);
    if (!bound) return fail(bound.error());
    const Lamport h = std::max(*bound, m);
    std::vector<TreeDeltaItem>& items = delta.diff;

    // Back to before m, newest first: each effective move undone shows as the step back to where
    // the node hung before it.
    if (record.max_lamport >= m) {
      auto first = record.all_moves.lower_bound(MoveKey{m, 0});
      auto it = record.all_moves.upper_bound(MoveKey{record.max_lamport, kPeerIdMax});
      while (it != first) {
        --it;
        const auto& [key, move] = *it;
        const TreeOp& op = *move.op;
        auto taken = record.take_record(key.second, key.first, op);
        // A move that had no effect changed nothing when applied, so undoing it gives no item and
        // leaves the children cache alone.
        if (!taken || !taken->effective) continue;
        // Read after the move is taken off, so this is the placement the node falls back to, while
        // p is the parent it is leaving.
        const TreeMoveCache::Placement old = record.parent_of(op.target);
        const TreeParent p = parent_given_by(op);
        const bool leaving_deleted = record.is_deleted(p);
        const bool entering_deleted = record.is_deleted(old.parent);
        // A move whose own ID is the target's ID is the one that created the node, so nothing may
        // be left beneath it once it is undone.
        if (op.target == TreeID{key.second, move.counter} && old.parent.kind != TreeParent::Kind::Unexist)
          fault("old_parent = " + debug_text(old.parent) + " instead");
        children.move_child(op.target, p, old.parent);
        TreeDeltaItem item;
        item.target = op.target;
        item.parent = old.parent;
        item.position = old.position;
        item.last_effective_move_op_id = old.id;
        // Undoing a deletion is a Create: if a node went from living parent A into a deleted one,
        // p is deleted and A is not. Undoing a move between two living parents is a plain Move.
        if (old.parent.kind == TreeParent::Kind::Unexist) {
          item.action = TreeDeltaItem::Action::UnCreate;
        } else if (leaving_deleted) {
          item.action = entering_deleted ? TreeDeltaItem::Action::MoveInDelete : TreeDeltaItem::Action::Create;
        } else {
          item.action = entering_deleted ? TreeDeltaItem::Action::Delete : TreeDeltaItem::Action::Move;
        }
        if (item.action == TreeDeltaItem::Action::Create || item.action == TreeDeltaItem::Action::Move)
          check(item.position != nullptr, "a created or moved tree node has a position");
        // Noted before the item is moved into the list, as it is not read again after that.
        const bool created = item.action == TreeDeltaItem::Action::Create;
        items.push_back(std::move(item));
        if (created) push_created_subtree(op.target, record, children, items);
      }
      record.max_lamport = std::min(record.max_lamport, m == 0 ? 0 : m - 1);
    }

    // Forward to the target, oldest first, replaying what it holds.
    const auto end = record.all_moves.upper_bound(MoveKey{h, kPeerIdMax});
    for (auto it = record.all_moves.lower_bound(MoveKey{m, 0}); it != end; ++it) {
      const auto& [key, move] = *it;
      if (!vv.includes(ID{key.second, move.counter})) continue;
      const TreeOp& op = *move.op;
      // The old parent and both deleted states must be read before apply, which changes where the
      // target hangs.
      const TreeParent old = record.parent_of(op.target).parent;
      const TreeParent p = parent_given_by(op);
      const bool entering_deleted = record.is_deleted(p);
      const bool leaving_gone = old.kind == TreeParent::Kind::Unexist || record.is_deleted(old);
      if (!record.apply(TreeMoveRecord{move.op, key.second, key.first, move.counter, false})) continue;
      TreeDeltaItem item;
      item.target = op.target;
      item.parent = p;
      item.position = position_given_by(move.op);
      item.last_effective_move_op_id = IdFull{key.second, key.first, move.counter};
      // A node that did not exist counts like a deleted one: first placed under a living parent it
      // is a Create, under a deleted parent a MoveInDelete. A living node put under a deleted
      // parent is a Delete.
      if (leaving_gone) {
        item.action = entering_deleted ? TreeDeltaItem::Action::MoveInDelete : TreeDeltaItem::Action::Create;
      } else {
        item.action = entering_deleted ? TreeDeltaItem::Action::Delete : TreeDeltaItem::Action::Move;
      }
      // Has to come before the subtree is written, so the cache matches the record that apply has
      // just changed.
      children.move_child(op.target, old, p);
      const bool created = item.action == TreeDeltaItem::Action::Create;
      items.push_back(std::move(item));
      if (created) push_created_subtree(op.target, record, children, items);
    }
    record.current = vv;
    return delta;
  });
}

// The first call brings the record to the start version without items, and the second writes the
// items on the way to the target. The record then stays at the target, so a following diff that
// starts there returns early from its first call.
Result<TreeDelta> tree_diff_from_history(OpLog& oplog, ContainerIdx tree, const VersionVector& from_vv,
                                         const Frontiers& from_frontiers, const VersionVector& to_vv,
                                         const Frontiers& to_frontiers) {
  if (auto at_from = tree_history_checkout(oplog, tree, from_vv, from_frontiers); !at_from)
    return fail(at_from.error());
  return tree_history_checkout_diff(oplog, tree, to_vv, to_frontiers);
}

Status TreeCalculator::start_tracking(OpLog&, const VersionVector&, DiffMode mode) {
  calc_.start_tracking(mode);
  return {};
}

Status TreeCalculator::apply_change(OpLog&, const RichOp& op, const VersionVector*) {
  calc_.apply_change(op.peer, op.op(), op.lamport);
  return {};
}

Result<CalculatedDiff> TreeCalculator::calculate_diff(ContainerIdx idx, OpLog& oplog, const DiffCalcVersionInfo& info,
                                                      const NewContainerFn& on_new_container) {
  // Taking the recorded diff skips the history walk and keeps the mode it was recorded with.
  if (auto recorded = calc_.take_recorded()) return CalculatedDiff{InternalDiff(std::move(recorded->first)), recorded->second};
  auto delta = tree_diff_from_history(oplog, idx, info.from_vv, info.from_frontiers, info.to_vv, info.to_frontiers);
  if (!delta) return fail(delta.error());
  // Each created node brings its own map container.
  for (const TreeDeltaItem& item : delta->diff) {
    // Create items written for revived subtrees count here as well. The container's ID is built
    // from the node's own peer and counter, so a node that comes back names the same map as
    // before.
    if (item.action != TreeDeltaItem::Action::Create) continue;
    auto registered =
        on_new_container(ContainerID::normal(item.target.peer, item.target.counter, ContainerType{ContainerKind::Map}));
    if (!registered) return fail(registered.error());
  }
  return CalculatedDiff{InternalDiff(std::move(*delta)), DiffMode::Checkout};
}

void TreeCalculator::finish_calculation() { calc_.finish_calculation(); }

}  // namespace vorn
