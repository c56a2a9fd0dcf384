// Removal of leaves and emptied nodes, repair of underfull nodes by merging or sharing with a sibling, and
// level reduction at the root. Included by btree.h only.
#pragma once

#include "crdt/btree/btree.h"

namespace vorn {

// Takes a leaf out and returns its element, or nullopt if the handle is no longer live. Caches
// above are updated before any repair of the parent.
template <class E, class C>
auto BTree<E, C>::remove_leaf(LeafIndex leaf) -> std::optional<E> {
  const Leaf* l = leaves_.get(leaf.index);
  if (!l) return std::nullopt;
  Index pidx = l->parent;
  Internal& p = must_internal(pidx);
  std::size_t k = leaf_position(p, *l, leaf.index);
  // The count before the erase: 1 means the parent is now empty, and 2 to 6 that it has fallen
  // below the minimum of 6.
  std::size_t n = p.children.size();
  p.children.erase(k);
  E elem = std::move(leaves_.remove(leaf.index)->elem);
  update_cache_upward(NodeIndex::internal(pidx), !kRecompute, std::nullopt);
  if (n == 1) {
    remove_empty_node(pidx);
  } else if (n < kMinChildren + 1) {
    repair_from(NodeIndex::internal(pidx));
  }
  return elem;
}

// Frees an emptied node and then each ancestor that this empties in turn. The root is kept even
// without children.
template <class E, class C>
auto BTree<E, C>::remove_empty_node(Index node) -> void {
  while (node != root_.index) {
    std::optional<Internal> gone = internal_.remove(node);
    if (!gone) fault("a removed node is not live");
    if (!gone->parent) fault(kUnreachable);
    Index pidx = gone->parent->unwrap_internal();
    Internal& p = must_internal(pidx);
    p.children.erase(gone->slot_in_parent);
    // Entries after the erased one moved down by one, so their nodes' slot_in_parent must follow.
    renumber_children(NodeIndex::internal(pidx), gone->slot_in_parent);
    std::size_t left = must_internal(pidx).children.size();
    if (left == 0) {
      node = pidx;
      continue;
    }
    if (left < kMinChildren) repair_from(NodeIndex::internal(pidx));
    return;
  }
}

// Repairs one node with a neighbour under the same parent, by merging the two or evening them out.
// Returns the node to look at next, the parent when it is short of children too, or nullopt when
// the repair is done.
template <class E, class C>
auto BTree<E, C>::handle_underflow(NodeIndex node) -> std::optional<NodeIndex> {
  if (node == root_) {
    reduce_levels();
    return std::nullopt;
  }
  Index nidx = node.unwrap_internal();
  Internal& n = must_internal(nidx);
  if (!n.parent) fault(kUnreachable);
  NodeIndex parent = *n.parent;
  Index pidx = parent.unwrap_internal();
  std::uint8_t s = n.slot_in_parent;
  if (n.children.empty()) {
    must_internal(pidx).children.erase(s);
    internal_.remove(nidx);
    renumber_children(parent, s);
    return parent;
  }
  Internal& p = must_internal(pidx);
  // An only child has no neighbour to merge or share with, so the parent has to be dealt with
  // first.
  if (s == 0 && p.children.size() < 2) return parent;
  // The pair is the node and its left neighbour, or the right one for slot 0: slot 3 pairs 2 with
  // 3, slot 0 pairs 0 with 1.
  std::size_t pl = s > 0 ? s - 1 : 0;
  std::size_t pr = pl + 1;
  Index li = p.children[pl].index.unwrap_internal();
  Index ri = p.children[pr].index.unwrap_internal();
  p.children[pl].cache = C{};
  p.children[pr].cache = C{};
  auto [lp, rp] = internal_.get2_mut(li, ri);
  if (!lp || !rp) fault("a node of the repaired pair is not live");
  std::size_t a = lp->children.size(), b = rp->children.size();
  // Merge only if the result stays below a full list of 12. The node being repaired is the one
  // that survives, on either side, so a caller's handle to it stays live.
  if (a + b <= kMaxChildren - 1) {
    if (nidx == li) {
      for (Child<C>& c : rp->children) lp->children.push_back(std::move(c));
      // Moved-from entries still hold their handles, so the list is emptied before purge_subtree
      // runs on this node; otherwise it would reach the children just moved away.
      rp->children.clear();
      reparent(li, lp->children, a);
      C cache = C::cache_of_children(lp->children.begin(), lp->children.end());
      Internal& p2 = must_internal(pidx);
      p2.children[pl].cache = std::move(cache);
      p2.children.erase(pr);
      purge_subtree(NodeIndex::internal(ri));
      renumber_children(parent, pr);
    } else {
      ChildArray<C> merged;
      for (Child<C>& c : lp->children) merged.push_back(std::move(c));
      for (Child<C>& c : rp->children) merged.push_back(std::move(c));
      lp->children.clear();
      rp->children = std::move(merged);
      // All are renumbered from 0, because the entries put in front shift the node's own children.
      reparent(ri, rp->children, 0);
      C cache = C::cache_of_children(rp->children.begin(), rp->children.end());
      Internal& p2 = must_internal(pidx);
      p2.children[pr].cache = std::move(cache);
      p2.children.erase(pl);
      purge_subtree(NodeIndex::internal(li));
      renumber_children(parent, pl);
    }
  } else {
    // Half the difference moves over: 5 and 9 become 7 and 7, 5 and 8 become 6 and 7. With at
    // least 12 entries in total, both sides end with 6 or more.
    if (a < b) {
      std::size_t m = (b - a) / 2;
      for (std::size_t i = 0; i < m; ++i) lp->children.push_back(std::move(rp->children[i]));
      rp->children.erase_range(0, m);
    } else {
      std::size_t m = (a - b) / 2;
      ChildArray<C> merged;
      // The left node's tail goes in front of the right node's entries, which keeps the sequence
      // order.
      for (std::size_t i = a - m; i < a; ++i) merged.push_back(std::move(lp->children[i]));
      for (Child<C>& c : rp->children) merged.push_back(std::move(c));
      lp->children.truncate(a - m);
      rp->children = std::move(merged);
    }
    reparent(li, lp->children, 0);
    reparent(ri, rp->children, 0);
    C lc = C::cache_of_children(lp->children.begin(), lp->children.end());
    C rc = C::cache_of_children(rp->children.begin(), rp->children.end());
    Internal& p2 = must_internal(pidx);
    p2.children[pl].cache = std::move(lc);
    p2.children[pr].cache = std::move(rc);
  }
  if (must_internal(pidx).children.size() < kMinChildren) return parent;
  return std::nullopt;
}

// While the root's only child is an internal node, that child's entries are pulled up into the
// root. The root's handle never changes, and a single leaf stays below it.
template <class E, class C>
auto BTree<E, C>::reduce_levels() -> void {
  bool reduced = false;
  for (;;) {
    Internal& root = must_internal(root_.index);
    if (root.children.size() != 1 || root.children[0].index.is_leaf()) break;
    Index ci = root.children[0].index.index;
    std::optional<Internal> c = internal_.remove(ci);
    if (!c) fault("a node below the root is not live");
    must_internal(root_.index).children = std::move(c->children);
    reduced = true;
  }
  if (!reduced) return;
  Internal& root = must_internal(root_.index);
  root.parent.reset();
  root.slot_in_parent = kUnplacedSlot;
  // Done once after the loop, since nodes of the levels in between are gone by then.
  reparent(root_.index, root.children, 0);
}

// Cleans up after a drain, level by level from the touched nodes upward: dead entries go, emptied
// nodes are freed and their parents queued, then caches and underfull nodes are put right.
template <class E, class C>
auto BTree<E, C>::finish_drain(std::vector<Index> touched) -> void {
  std::vector<Index> level = std::move(touched);
  std::vector<Index> survivors;
  while (!level.empty()) {
    std::vector<Index> up;
    for (Index n : level) {
      Internal* node = internal_.get(n);
      if (!node) continue;
      drop_dead_children(NodeIndex::internal(n));
      renumber_children(NodeIndex::internal(n), 0);
      Internal& live = must_internal(n);
      if (live.children.empty() && NodeIndex::internal(n) != root_) {
        if (!live.parent) fault(kUnreachable);
        Index parent = live.parent->index;
        internal_.remove(n);
        // Only the last entry is compared, so a parent is queued once if its children come one
        // after another.
        if (up.empty() || up.back() != parent) up.push_back(parent);
      } else if (survivors.empty() || survivors.back() != n) {
        survivors.push_back(n);
      }
    }
    level = std::move(up);
  }
  for (Index n : survivors) {
    if (internal_.contains(n)) update_cache_upward(NodeIndex::internal(n), false, std::nullopt);
  }
  Internal& r = must_internal(root_.index);
  tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
  // Two boundary nodes side by side may both be small, and a merge of two small nodes is still
  // small: repeat until no tracked node is underfull. Each merge frees a node, so this ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (Index n : survivors) {
      // A merge earlier in this pass may have freed the node, so each handle is looked up again.
      const Internal* node = internal_.get(n);
      if (!node || NodeIndex::internal(n) == root_ || node->children.size() >= kMinChildren) continue;
      std::size_t before = internal_.len();
      repair_from(NodeIndex::internal(n));
      const Internal* after = internal_.get(n);
      // Another pass is made only after progress, a freed node or one brought up to the minimum; a
      // node that cannot be repaired would otherwise keep the loop going.
      if (internal_.len() != before || (after && after->children.size() >= kMinChildren)) changed = true;
    }
  }
  // The loop above skips the root, and its merges may have left the root with a single child.
  reduce_levels();
}

}  // namespace vorn
