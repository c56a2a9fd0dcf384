// Changing elements in place: range updates with cuts at both ends, and one leaf changed with the
// pieces it leaves behind. Included by btree.h only.
#pragma once

#include "crdt/btree/btree.h"

namespace vorn {

// Both ends are cut to leaf boundaries before the walk, so change is run on whole elements. The
// result names the leaves made by the cuts, the end's before the start's.
template <class E, class C>
template <class F>
auto BTree<E, C>::update_range(TreeCursor start, TreeCursor end, F&& change) -> std::vector<LeafIndex> {
  std::vector<LeafIndex> cut;
  // The end is cut first: cutting at start could shorten a leaf both cursors share, leaving end's
  // offset measured in the uncut element.
  BoundaryInfo be = ensure_boundary(end);
  if (be.new_leaf) cut.push_back(LeafIndex{be.new_leaf->index});
  // When nothing follows the end boundary this stays empty and the walk runs on to the last leaf.
  std::optional<LeafIndex> e;
  if (be.next) e = be.next->leaf;
  BoundaryInfo bs = ensure_boundary(start);
  if (bs.new_leaf) cut.push_back(LeafIndex{bs.new_leaf->index});
  if (!bs.next) return cut;
  NodePath path = path_to_node(NodeIndex::leaf(bs.next->leaf.index));
  std::vector<LeafIndex> emptied;
  for (;;) {
    LeafIndex l{path[path.size() - 1].arena.unwrap_leaf()};
    if (e && l == *e) break;
    E& elem = must_leaf(l.index).elem;
    change(elem);
    // Removal waits until the walk is over, since it can merge or free nodes that path still
    // names.
    if (elem.rle_len() == 0) emptied.push_back(l);
    if (!next_in_path(path, path.size())) break;
  }
  Internal& r = must_internal(root_.index);
  tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
  for (LeafIndex l : emptied) remove_leaf(l);
  return cut;
}

// Runs change on one element, then places up to two pieces it hands back right after the leaf, in
// order.
template <class E, class C>
template <class F>
auto BTree<E, C>::modify_leaf(LeafIndex leaf, F&& change) -> ModifyOutcome {
  ChangeReport report = change(must_leaf(leaf.index).elem);
  std::optional<E> first = std::move(report.first_piece);
  std::optional<E> second = std::move(report.second_piece);
  // Empty pieces are dropped and a lone one is moved to first, so from here on second is set only
  // if first is.
  if (second && second->rle_len() == 0) second.reset();
  if (first && first->rle_len() == 0) first.reset();
  if (!first && second) std::swap(first, second);
  Leaf* l = &must_leaf(leaf.index);
  // The leaf takes over the first piece instead of being removed, so its handle stays live.
  if (l->elem.rle_len() == 0 && first) {
    l->elem = std::move(*first);
    first = std::move(second);
    second.reset();
    report.cache_changed = true;
  }
  bool emptied = l->elem.rle_len() == 0;
  if (report.cache_changed) update_cache_upward(NodeIndex::leaf(leaf.index), !kRecompute, std::nullopt);
  if (emptied) {
    remove_leaf(leaf);
    return ModifyOutcome{false, {}};
  }
  if (!first) return ModifyOutcome{};
  Index pidx = must_leaf(leaf.index).parent;
  if (!second) {
    Internal& p = must_internal(pidx);
    std::size_t i = leaf_position(p, leaf.index);
    if (i + 1 < p.children.size()) {
      Index next = p.children[i + 1].index.unwrap_leaf();
      Leaf& nl = must_leaf(next);
      // A single piece may join the front of the next leaf, which saves a new leaf. Only a
      // neighbour under the same parent is tried.
      if (first->can_join(nl.elem)) {
        nl.elem.join_front(std::move(*first));
        update_cache_upward(NodeIndex::leaf(next), !kRecompute, std::nullopt);
        return ModifyOutcome{true, {LeafIndex{next}}};
      }
    }
  }
  std::size_t k = second ? 2 : 1;
  // Room is made before inserting, as a node must stay below 12 entries: 10 children and 2 pieces
  // split, 9 and 2 do not.
  if (must_internal(pidx).children.size() + k >= kMaxChildren) {
    split_full_node(NodeIndex::internal(pidx));
    // The split may have put the leaf under another node.
    pidx = must_leaf(leaf.index).parent;
  }
  ModifyOutcome out;
  std::size_t at = leaf_position(must_internal(pidx), leaf.index) + 1;
  for (std::optional<E>* piece : {&first, &second}) {
    if (!*piece) continue;
    C cache = (*piece)->elem_cache();
    Index nl = emplace_leaf(std::move(**piece), pidx, at);
    must_internal(pidx).children.insert(at++, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    out.new_leaves.push_back(LeafIndex{nl});
  }
  if (must_internal(pidx).children.size() >= kMaxChildren) fault("assertion failed: !parent.is_full()");
  update_cache_upward(NodeIndex::internal(pidx), !kRecompute, std::nullopt);
  return out;
}

template <class E, class C>
auto BTree<E, C>::insert_piece(std::optional<TreeCursor> cursor, E piece) -> void {
  if (cursor) {
    insert_at_cursor(*cursor, std::move(piece));
  } else {
    push(std::move(piece));
  }
}

}  // namespace vorn
