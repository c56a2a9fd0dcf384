// Paths from the root, siblings and neighbouring leaves, descents by position, prefix lengths,
// cursor order and walks over ranges of leaves. Included by btree.h only.
#pragma once

#include "crdt/btree/btree.h"

namespace vorn {

// Climbs from the node to the root by parent handles, then reverses the steps so that the root
// comes first. A node that is neither the root nor has a parent faults, and so does a path longer
// than NodePath can hold.
template <class E, class C>
auto BTree<E, C>::path_to_node(NodeIndex node) const -> NodePath {
  NodePath reversed;
  while (node != root_) {
    if (node.is_leaf()) {
      const Leaf& l = must_leaf(node.index);
      const Internal& p = must_internal(l.parent);
      reversed.push(Idx{node, static_cast<std::uint8_t>(leaf_position(p, l, node.index))});
      node = NodeIndex::internal(l.parent);
    } else {
      const Internal& n = must_internal(node.index);
      if (!n.parent) fault(kUnreachable);
      reversed.push(Idx{node, n.slot_in_parent});
      node = *n.parent;
    }
  }
  reversed.push(Idx{root_, 0});
  reversed.reverse();
  return reversed;
}

// Moves the step at n - 1 to the next node on its level, where n counts steps from the root. If
// that node is its parent's last child, the parent's step is advanced first and its new first
// child taken: slot 4 of 5 under slot 1 becomes slot 0 under slot 2. On false the path is
// unchanged, because nothing is written until some level has a next entry.
template <class E, class C>
auto BTree<E, C>::next_in_path(NodePath& path, std::size_t n) const -> bool {
  if (n < 2) return false;
  Idx e = path[n - 1];
  const Internal& p = must_internal(path[n - 2].arena.unwrap_internal());
  if (std::size_t{e.arr} + 1 < p.children.size()) {
    path[n - 1] = Idx{p.children[e.arr + 1].index, static_cast<std::uint8_t>(e.arr + 1)};
    return true;
  }
  if (!next_in_path(path, n - 1)) return false;
  const Internal& np = must_internal(path[n - 2].arena.unwrap_internal());
  path[n - 1] = Idx{np.children[0].index, 0};
  return true;
}

// Finds the next node at the same depth, which may lie under another parent: the search climbs
// until some ancestor has a right neighbour, then takes the first child on each level back down.
// The rightmost node of a level gives nullopt.
template <class E, class C>
auto BTree<E, C>::next_sibling(NodeIndex node) const -> std::optional<NodeIndex> {
  if (node.is_internal()) {
    const Internal& n = must_internal(node.index);
    if (!n.parent) return std::nullopt;
    const Internal& p = must_internal(n.parent->index);
    if (std::size_t{n.slot_in_parent} + 1 < p.children.size()) return p.children[n.slot_in_parent + 1].index;
    auto q = next_sibling(*n.parent);
    if (!q) return std::nullopt;
    const Internal& qn = must_internal(q->index);
    if (qn.children.empty()) return std::nullopt;
    return qn.children[0].index;
  }
  const Leaf& l = must_leaf(node.index);
  const Internal& p = must_internal(l.parent);
  std::size_t pos = leaf_position(p, l, node.index);
  if (pos + 1 < p.children.size()) return p.children[pos + 1].index;
  auto q = next_sibling(NodeIndex::internal(l.parent));
  if (!q) return std::nullopt;
  const Internal& qn = must_internal(q->index);
  // Unlike the internal case above, an empty neighbour here is a fault and not the end of the
  // sequence.
  if (qn.children.empty()) fault("a node beside a leaf's parent has no children");
  return qn.children[0].index;
}

// The mirror of next_sibling: after crossing to another parent it takes the last child, the one
// nearest to the starting node.
template <class E, class C>
auto BTree<E, C>::prev_sibling(NodeIndex node) const -> std::optional<NodeIndex> {
  if (node.is_internal()) {
    const Internal& n = must_internal(node.index);
    if (!n.parent) return std::nullopt;
    const Internal& p = must_internal(n.parent->index);
    if (n.slot_in_parent > 0) return p.children[n.slot_in_parent - 1].index;
    auto q = prev_sibling(*n.parent);
    if (!q) return std::nullopt;
    const Internal& qn = must_internal(q->index);
    if (qn.children.empty()) return std::nullopt;
    return qn.children[qn.children.size() - 1].index;
  }
  const Leaf& l = must_leaf(node.index);
  const Internal& p = must_internal(l.parent);
  std::size_t pos = leaf_position(p, l, node.index);
  if (pos > 0) return p.children[pos - 1].index;
  auto q = prev_sibling(NodeIndex::internal(l.parent));
  if (!q) return std::nullopt;
  const Internal& qn = must_internal(q->index);
  if (qn.children.empty()) fault("a node beside a leaf's parent has no children");
  return qn.children[qn.children.size() - 1].index;
}

template <class E, class C>
auto BTree<E, C>::leaf_after(LeafIndex leaf) const -> std::optional<TreeCursor> {
  auto n = next_sibling(NodeIndex::leaf(leaf.index));
  if (!n) return std::nullopt;
  return TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
}

// The cursor stands at the start of the preceding leaf, not at its end.
template <class E, class C>
auto BTree<E, C>::leaf_before(LeafIndex leaf) const -> std::optional<TreeCursor> {
  auto n = prev_sibling(NodeIndex::leaf(leaf.index));
  if (!n) return std::nullopt;
  return TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
}

// Descends to the leaf that holds pos, measured by unit, while passed sums second over everything
// skipped to the left. A position past the end still yields the last leaf, but with found false.
// leaf_rule turns what is left of pos into an offset and says whether it lies inside the element.
template <class E, class C>
template <class Unit, class LeafRule, class Second>
auto BTree<E, C>::query_counting(std::uint64_t pos, Unit&& unit, LeafRule&& leaf_rule, Second&& second,
                                  std::uint64_t& passed, LenFinder* finder_out) const -> std::optional<QueryResult> {
  passed = 0;
  LenFinder f{pos, 0, std::nullopt};
  const Internal* node = root_node();
  if (!node || node->children.empty()) {
    if (finder_out) *finder_out = f;
    return std::nullopt;
  }
  bool found = true;
  for (;;) {
    std::size_t chosen = node->children.size();
    // These keep the values from before the latest child, so that a scan running off the end can
    // step back by one child.
    std::uint64_t last = f.left;
    std::uint64_t last_passed = passed;
    for (std::size_t i = 0; i < node->children.size(); ++i) {
      last = f.left;
      last_passed = passed;
      std::uint64_t len = unit(node->children[i].cache);
      // A position equal to a child's length moves on to the next child, and children of length
      // zero are skipped: with lengths 3, 0, 4 and pos 3, the third child is chosen with 0 left.
      if (f.left >= len) {
        f.left -= len;
        passed += second(node->children[i].cache);
      } else {
        chosen = i;
        break;
      }
    }
    // Past the end, the last child is entered with the remainder it was offered: with lengths 3
    // and 4 and pos 9, it gets 6, not 2. The same then happens on each level below.
    if (chosen == node->children.size()) {
      chosen = node->children.size() - 1;
      f.left = last;
      passed = last_passed;
      found = false;
    }
    const Child<C>& c = node->children[chosen];
    if (c.index.is_internal()) {
      f.parent = c.index.index;
      node = &must_internal(c.index.index);
      continue;
    }
    f.slot = static_cast<std::uint8_t>(chosen);
    const Leaf& l = must_leaf(c.index.index);
    auto [offset, inside] = leaf_rule(l.elem, f.left);
    if (finder_out) *finder_out = f;
    return QueryResult{TreeCursor{LeafIndex{c.index.index}, offset}, found && inside};
  }
}

// Adds up all that lies before the cursor: its part of its own element, the earlier leaves under
// the same parent, then on each level up the caches of the nodes to the left. Offset 2 after
// sibling leaves of 5 and 3, with a node of 20 left of the parent, gives 30.
template <class E, class C>
template <class Unit, class ElemPart>
auto BTree<E, C>::prefix_len_with(TreeCursor cursor, Unit&& unit, ElemPart&& elem_part) const -> std::uint64_t {
  std::uint64_t sum = elem_part(must_leaf(cursor.leaf.index).elem, cursor.offset);
  const Leaf& l = must_leaf(cursor.leaf.index);
  const Internal* p = &must_internal(l.parent);
  for (const Child<C>& c : p->children) {
    if (c.index.index == cursor.leaf.index) break;
    sum += unit(c.cache);
  }
  while (p->parent) {
    std::uint8_t s = p->slot_in_parent;
    const Internal& q = must_internal(p->parent->index);
    for (std::size_t i = 0; i < s; ++i) sum += unit(q.children[i].cache);
    p = &q;
  }
  return sum;
}

template <class E, class C>
auto BTree<E, C>::step_cursor(TreeCursor cursor) const -> std::optional<TreeCursor> {
  const Leaf& l = must_leaf(cursor.leaf.index);
  if (cursor.offset + 1 < l.elem.rle_len()) return TreeCursor{cursor.leaf, cursor.offset + 1};
  // Counted from the start of the current leaf, so the loop can begin with that leaf: offset 2 in
  // a length of 3 gives 3, which leaves 0 for the next leaf. A leaf of length 0 is passed over, as
  // r is never below its length.
  std::uint64_t r = cursor.offset + 1;
  const Internal* p = &must_internal(l.parent);
  std::size_t i = leaf_position(*p, l, cursor.leaf.index);
  NodeIndex pnode = NodeIndex::internal(l.parent);
  for (;;) {
    for (; i < p->children.size(); ++i) {
      Index li = p->children[i].index.unwrap_leaf();
      std::uint64_t len = must_leaf(li).elem.rle_len();
      if (r < len) return TreeCursor{LeafIndex{li}, r};
      r -= len;
    }
    auto q = next_sibling(pnode);
    if (!q) return std::nullopt;
    pnode = *q;
    p = &must_internal(q->index);
    i = 0;
    r = 0;
  }
}

// Offsets count only within one leaf. Across leaves the order of the leaves decides, so the end of
// one leaf is Less than the start of the next, though no unit lies between them.
template <class E, class C>
auto BTree<E, C>::compare_cursors(TreeCursor a, TreeCursor b) const -> CursorOrder {
  auto order = [](auto x, auto y) {
    return x < y ? CursorOrder::Less : (x == y ? CursorOrder::Equal : CursorOrder::Greater);
  };
  if (a.leaf == b.leaf) return order(a.offset, b.offset);
  const Leaf& la = must_leaf(a.leaf.index);
  const Leaf& lb = must_leaf(b.leaf.index);
  if (la.parent == lb.parent) {
    const Internal& p = must_internal(la.parent);
    for (const Child<C>& c : p.children) {
      if (c.index.index == a.leaf.index) return CursorOrder::Less;
      if (c.index.index == b.leaf.index) return CursorOrder::Greater;
    }
    fault("a leaf is missing from its parent's children");
  }
  const Internal* x = &must_internal(la.parent);
  const Internal* y = &must_internal(lb.parent);
  // Leaves share one depth, so both sides climb in step until they are children of the same node,
  // where their slots give the order.
  for (;;) {
    if (!x->parent || !y->parent) {
      if (x->parent || y->parent) fault("leaves at different depths");
      return order(x->slot_in_parent, y->slot_in_parent);
    }
    if (*x->parent == *y->parent) return order(x->slot_in_parent, y->slot_in_parent);
    x = &must_internal(x->parent->index);
    y = &must_internal(y->parent->index);
  }
}

// Both paths are taken now, the end's passed before the start's, so an iterator must not be used
// after an edit that moves or frees the nodes on them. An unbounded side needs an element to stand
// on, and a tree without one faults.
template <class E, class C>
auto BTree<E, C>::iter_range(Bound from, Bound to) const -> RangeIter {
  TreeCursor start, end;
  bool inclusive = true;
  if (from.kind == Bound::Kind::Excluded) fault("an excluded start bound is not accepted");
  if (from.kind == Bound::Kind::Included) {
    start = from.cursor;
  } else {
    auto f = first_leaf();
    if (!f) fault("an unbounded range of a tree without elements");
    start = TreeCursor{*f, 0};
  }
  if (to.kind == Bound::Kind::Unbounded) {
    auto e = end_cursor();
    if (!e) fault("an unbounded range of a tree without elements");
    end = *e;
  } else {
    end = to.cursor;
    inclusive = to.kind == Bound::Kind::Included;
  }
  return RangeIter{this, path_to_node(NodeIndex::leaf(end.leaf.index)), path_to_node(NodeIndex::leaf(start.leaf.index)),
                   false, start, end, inclusive};
}

template <class E, class C>
template <class F>
auto BTree<E, C>::for_each(F&& f) const -> void {
  if (root_node()) for_each_below(root_.index, f);
}

// f is passed by reference, so one callable with its state serves the whole recursion. It must not
// add or remove nodes, since the loop runs over the live child list.
template <class E, class C>
template <class F>
auto BTree<E, C>::for_each_below(Index node, F& f) const -> void {
  // The child lists in order, depth first: the same order as leaf after leaf, without keeping a
  // path from the root to each leaf.
  for (const auto& child : must_internal(node).children) {
    if (child.index.is_internal()) {
      for_each_below(child.index.index, f);
      continue;
    }
    const LeafIndex li{child.index.index};
    f(li, must_leaf(li.index).elem);
  }
}

}  // namespace vorn
