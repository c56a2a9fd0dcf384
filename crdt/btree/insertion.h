// Insertion at a cursor with cuts and splits, and appending and prepending at the ends of the
// tree. Included by btree.h only.
#pragma once

#include "crdt/btree/btree.h"

namespace vorn {

template <class E, class C>
auto BTree<E, C>::ensure_boundary_with(TreeCursor cursor, bool want_next) -> BoundaryInfo {
  for (;;) {
    Leaf& leaf = must_leaf(cursor.leaf.index);
    Index pidx = leaf.parent;
    Internal& p = must_internal(pidx);
    std::size_t k = find_leaf_slot(p, leaf, cursor.leaf.index);
    BoundaryInfo b;
    b.parent = pidx;
    if (k > 0) b.prev_leaf = LeafIndex{p.children[k - 1].index.unwrap_leaf()};
    std::uint64_t len = leaf.elem.rle_len();
    if (cursor.offset == 0) {
      b.next = TreeCursor{cursor.leaf, 0};
      b.insert_pos = k;
      return b;
    }
    if (cursor.offset == len) {
      b.insert_pos = k + 1;
      if (!want_next) return b;
      if (k + 1 < p.children.size()) {
        b.next = TreeCursor{LeafIndex{p.children[k + 1].index.unwrap_leaf()}, 0};
      } else if (auto n = next_sibling(NodeIndex::leaf(cursor.leaf.index))) {
        b.next = TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
      }
      return b;
    }
    if (cursor.offset > len) {
      fault("elem.rle_len=" + std::to_string(len) + " but pos.offset=" + std::to_string(cursor.offset) +
            " Elem:" + leaf.elem.debug());
    }
    if (p.children.size() >= kMaxChildren - 1) {
      split_full_node(NodeIndex::internal(pidx));
      continue;
    }
    C whole = leaf.elem.elem_cache();
    E right = leaf.elem.cut_at(cursor.offset);
    C left_cache = leaf.elem.elem_cache();
    C right_cache = right.elem_cache();
    // The parts of a cut add up to the whole for every length; a marker field (the tracker
    // rope's count of changed spans) counts both parts, and the caches above must follow.
    std::optional<Diff> cut_change;
    if constexpr (!kRecompute) {
      Child<C> parts[2] = {Child<C>{{}, left_cache}, Child<C>{{}, right_cache}};
      C sum = C::cache_of_children(parts, parts + 2);
      if (!(sum == whole)) cut_change = C::diff(sum, whole);
    }
    Index nl = emplace_leaf(std::move(right), pidx, k + 1);
    Internal& p2 = must_internal(pidx);
    p2.children[k].cache = std::move(left_cache);
    p2.children.insert(k + 1, Child<C>{NodeIndex::leaf(nl), std::move(right_cache)});
    if (cut_change) add_cache_diff_upward(NodeIndex::internal(pidx), *cut_change);
    b.next = TreeCursor{LeafIndex{nl}, 0};
    b.insert_pos = k + 1;
    b.new_leaf = NodeIndex::leaf(nl);
    return b;
  }
}

template <class E, class C>
auto BTree<E, C>::insert_at_cursor(TreeCursor& cursor, E elem) -> InsertOutcome {
  Leaf* leaf = &must_leaf(cursor.leaf.index);
  // Set on each way below: a new leaf's difference is taken from the element handed back, which
  // absorb_at returns as it was given.
  Diff diff{};
  InsertOutcome out{cursor, std::nullopt};
  bool split_parent = false;
  std::optional<Index> parent;
  // Whether the cursor's leaf entry is already right: a new leaf beside it leaves the leaf's
  // element as it was, or cut with its entry set by the cut, so only the nodes above the new
  // leaf take its difference (a recomputed cache is refreshed along the path as before).
  bool leaf_entry_kept = false;
  // A join or an absorption refreshes by the leaf's exact change rather than by the new
  // element's cache: for a cache with a marker field (the tracker rope's count of changed
  // spans) the two differ, and the caches above must stay equal to a recompute.
  C before{};
  if constexpr (!kRecompute) before = leaf->elem.elem_cache();
  std::optional<E> back = leaf->elem.absorb_at(cursor.offset, std::move(elem));
  if (!back) {
    if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
  } else {
    E& e = *back;
    std::uint64_t len = leaf->elem.rle_len();
    if (cursor.offset == 0 && e.can_join(leaf->elem)) {
      leaf->elem.join_front(std::move(e));
      if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
    } else if (cursor.offset == len && leaf->elem.can_join(e)) {
      leaf->elem.join_back(std::move(e));
      if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
    } else {
      BoundaryInfo b = ensure_boundary_with(cursor, false);
      diff = e.new_elem_diff();
      C cache = e.elem_cache();
      Index nl = emplace_leaf(std::move(e), b.parent, b.insert_pos);
      Internal& p = must_internal(b.parent);
      p.children.insert(b.insert_pos, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
      split_parent = p.children.size() >= kMaxChildren;
      parent = b.parent;
      if constexpr (!kRecompute) {
        add_diff_above(p, diff);
        leaf_entry_kept = true;
      }
      if (b.new_leaf) out.cut_leaf = LeafIndex{b.new_leaf->index};
      // The cursor's leaf may have moved under a new sibling in ensure_boundary; the new leaf
      // sits beside it under its current parent, whose ancestors took the difference above.
      out.cursor = TreeCursor{LeafIndex{nl}, 0};
    }
  }
  if (!leaf_entry_kept) refresh_with(NodeIndex::leaf(cursor.leaf.index), diff);
  if (split_parent) split_full_node(NodeIndex::internal(*parent));
  cursor = out.cursor;
  return out;
}

template <class E, class C>
auto BTree<E, C>::insert_after_leaf(Leaf& node, LeafIndex leaf, E&& elem) -> LeafIndex
  requires(!kRecompute)
{
  // What insert_at_cursor does at the end of a non-empty element that hands the new one back
  // and cannot join it: the boundary there is the leaf's own end, so the new leaf stands in the
  // next slot, and its parent's entry and the entries above take the new element's difference.
  if (node.elem.rle_len() == 0) fault("an insert after a leaf needs a leaf that is not empty");
  const Index pidx = node.parent;
  const std::size_t k = find_leaf_slot(must_internal(pidx), node, leaf.index);
  const Diff diff = elem.new_elem_diff();
  C cache = elem.elem_cache();
  const Index nl = emplace_leaf(std::move(elem), pidx, k + 1);
  Internal& p = must_internal(pidx);
  p.children.insert(k + 1, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
  add_diff_above(p, diff);
  if (p.children.size() >= kMaxChildren) split_full_node(NodeIndex::internal(pidx));
  return LeafIndex{nl};
}

template <class E, class C>
template <class Placed>
auto BTree<E, C>::put_after_leaf(LeafIndex leaf, const Diff& diff, E* pieces, std::size_t count, Placed&& placed)
    -> bool {
  static_assert(!kRecompute, "a recomputed cache takes the general way");
  const Index pidx = must_leaf(leaf.index).parent;
  Internal& p = must_internal(pidx);
  // Joins add no leaf, so `count` new leaves is the most the parent can take: below the full
  // count, insert_at_cursor would split nothing on this way either.
  if (p.children.size() + count >= kMaxChildren) return false;
  if (must_leaf(leaf.index).elem.rle_len() == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].rle_len() == 0) return false;
  }
  std::size_t k = find_leaf_slot(p, must_leaf(leaf.index), leaf.index);
  p.children[k].cache.apply(diff);
  Diff sum = diff;
  Index holder = leaf.index;
  for (std::size_t i = 0; i < count; ++i) {
    Leaf& h = must_leaf(holder);
    E& e = pieces[i];
    const Diff new_diff = e.new_elem_diff();
    const C before = h.elem.elem_cache();
    // The holder's element is not empty, so its end is not its start: what insert_at_cursor
    // does at the end of an element, with the refresh of the parent's entry kept here.
    std::optional<E> back = h.elem.absorb_at(h.elem.rle_len(), std::move(e));
    if (back && h.elem.can_join(*back)) {
      h.elem.join_back(std::move(*back));
      back.reset();
    }
    if (!back) {
      C now = h.elem.elem_cache();
      sum = C::add_diffs(sum, C::diff(now, before));
      p.children[k].cache = std::move(now);
      placed(i, LeafIndex{holder});
      continue;
    }
    C cache = back->elem_cache();
    const Index nl = emplace_leaf(std::move(*back), pidx, k + 1);
    p.children.insert(k + 1, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    sum = C::add_diffs(sum, new_diff);
    holder = nl;
    ++k;
    placed(i, LeafIndex{nl});
  }
  add_diff_above(p, sum);
  return true;
}

template <class E, class C>
auto BTree<E, C>::split_full_node(NodeIndex node) -> void {
  Index nidx = node.unwrap_internal();
  // The right half's node is made in its arena slot and the children move straight into it.
  // Making it may move the arena's storage, so both nodes are looked up after it.
  const Index s = internal_.emplace();
  Internal& n = must_internal(nidx);
  Internal& right_node = must_internal(s);
  const std::size_t h = n.children.size() / 2;
  n.children.move_tail_to(h, right_node.children);
  C left_cache = C::cache_of_children(n.children.begin(), n.children.end());
  const std::optional<NodeIndex> parent = n.parent;
  const std::uint8_t slot = n.slot_in_parent;
  right_node.parent = parent;
  reparent(s, right_node.children, 0);
  C right_cache = C::cache_of_children(right_node.children.begin(), right_node.children.end());
  Child<C> right{NodeIndex::internal(s), std::move(right_cache)};
  if (!parent) {
    grow_root(std::move(left_cache), std::move(right));
    return;
  }
  Index pidx = parent->unwrap_internal();
  Internal& p = must_internal(pidx);
  p.children[slot].cache = std::move(left_cache);
  p.children.insert(slot + 1, std::move(right));
  renumber_children(*parent, slot + 1);
  if (must_internal(pidx).children.size() >= kMaxChildren) split_full_node(*parent);
}

template <class E, class C>
auto BTree<E, C>::grow_root(C left_cache, Child<C> right) -> void {
  Index r = root_.index;
  Internal& rs = must_internal(right.index.unwrap_internal());
  rs.parent = root_;
  rs.slot_in_parent = 1;
  Internal m;
  m.children = std::move(must_internal(r).children);
  m.parent = root_;
  m.slot_in_parent = 0;
  Index mi = internal_.insert(std::move(m));
  Internal& root = must_internal(r);
  root.children.clear();
  root.parent.reset();
  root.children.push_back(Child<C>{NodeIndex::internal(mi), std::move(left_cache)});
  root.children.push_back(std::move(right));
  tree_cache_ = C::cache_of_children(root.children.begin(), root.children.end());
  ChildArray<C>& mc = must_internal(mi).children;
  reparent(mi, mc, 0);
}

template <class E, class C>
auto BTree<E, C>::push(E elem) -> TreeCursor {
  Internal& root = root_for_insert();
  if (root.children.empty()) {
    C cache = elem.elem_cache();
    Diff diff = elem.new_elem_diff();
    Index nl = emplace_leaf(std::move(elem), root_.index, 0);
    must_internal(root_.index).children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    refresh_with(root_, diff);
    return TreeCursor{LeafIndex{nl}, 0};
  }
  LeafIndex last = *last_leaf();
  Leaf& leaf = must_leaf(last.index);
  Diff diff = elem.new_elem_diff();
  if (leaf.elem.can_join(elem)) {
    std::uint64_t at = leaf.elem.rle_len();
    C before{};
    if constexpr (!kRecompute) before = leaf.elem.elem_cache();
    leaf.elem.join_back(std::move(elem));
    if constexpr (!kRecompute) diff = C::diff(leaf.elem.elem_cache(), before);
    refresh_with(NodeIndex::leaf(last.index), diff);
    return TreeCursor{last, at};
  }
  Index pidx = leaf.parent;
  C cache = elem.elem_cache();
  Index nl = emplace_leaf(std::move(elem), pidx, must_internal(pidx).children.size());
  Internal& p = must_internal(pidx);
  p.children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
  bool full = p.children.size() >= kMaxChildren;
  refresh_with(NodeIndex::internal(pidx), diff);
  if (full) split_full_node(NodeIndex::internal(pidx));
  return TreeCursor{LeafIndex{nl}, 0};
}

template <class E, class C>
auto BTree<E, C>::prepend(E elem) -> TreeCursor {
  auto first = first_leaf();
  if (!first) {
    root_for_insert();
    C cache = elem.elem_cache();
    Index nl = leaves_.emplace(std::move(elem), root_.index);
    must_internal(root_.index).children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    update_cache_upward(NodeIndex::leaf(nl), !kRecompute, std::nullopt);
    return TreeCursor{LeafIndex{nl}, 0};
  }
  Leaf& f = must_leaf(first->index);
  if (elem.can_join(f.elem)) {
    f.elem.join_front(std::move(elem));
    update_cache_upward(NodeIndex::leaf(first->index), !kRecompute, std::nullopt);
    return TreeCursor{*first, 0};
  }
  Index pidx = f.parent;
  C cache = elem.elem_cache();
  Index nl = leaves_.emplace(std::move(elem), pidx);
  Internal& p = must_internal(pidx);
  p.children.insert(0, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
  bool full = p.children.size() >= kMaxChildren;
  update_cache_upward(NodeIndex::leaf(first->index), !kRecompute, std::nullopt);
  if (full) split_full_node(NodeIndex::internal(pidx));
  return TreeCursor{LeafIndex{nl}, 0};
}

}  // namespace vorn
