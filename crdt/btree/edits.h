// Element-level edits built on the tree: inserting one unit-length item at a position, appends
// to a delta rope that extend its last item where they may, trimming a delta rope's plain tail,
// and length changes of a style range with removal at zero.
#pragma once

#include <cstdint>
#include <optional>

#include "crdt/btree/instances.h"

namespace vorn {

// Inserts a unit-length item before the item at `position` (after the last at the end); the
// position counts by `unit` of the caches. Returns the new item's cursor.
template <class Tree, class Unit>
TreeCursor insert_item(Tree& tree, std::uint64_t position, typename Tree::Elem item, Unit&& unit) {
  auto q = tree.query_by_finder(position, unit);
  if (!q) return tree.push(std::move(item));
  TreeCursor c = q->cursor;
  return tree.insert_at_cursor(c, std::move(item)).cursor;
}

namespace delta_edit_detail {
template <class Rope, class F>
bool extend_last(Rope& rope, F&& extend) {
  auto last = rope.last_leaf();
  if (!last) return false;
  bool absorbed = false;
  rope.modify_leaf(*last, [&](typename Rope::Elem& e) {
    absorbed = extend(e);
    return typename Rope::ChangeReport{absorbed, std::nullopt, std::nullopt};
  });
  return absorbed;
}
}  // namespace delta_edit_detail

// Appends a retain; one of length 0 changes nothing.
template <class P>
void push_retain(BTree<DeltaItem<P>, DeltaLen>& rope, std::uint64_t len, typename P::Attr attr = {}) {
  if (len == 0) return;
  bool absorbed = delta_edit_detail::extend_last(rope, [&](DeltaItem<P>& e) {
    if (!e.is_retain() || !(e.as_retain().attr == attr)) return false;
    e.as_retain().len += len;
    return true;
  });
  if (!absorbed) rope.push(DeltaItem<P>::retain(len, std::move(attr)));
}

// Appends a deletion: a replacement at the end takes it into its delete count.
template <class P>
void push_delete(BTree<DeltaItem<P>, DeltaLen>& rope, std::uint64_t len) {
  if (len == 0) return;
  bool absorbed = delta_edit_detail::extend_last(rope, [&](DeltaItem<P>& e) {
    if (e.is_retain()) return false;
    e.as_replace().del += len;
    return true;
  });
  if (!absorbed) rope.push(DeltaItem<P>::replace(P::empty(), len));
}

// Appends an insertion; an empty value changes nothing.
template <class P>
void push_insert(BTree<DeltaItem<P>, DeltaLen>& rope, typename P::Value value, typename P::Attr attr = {}) {
  if (P::units(value) == 0) return;
  rope.push(DeltaItem<P>::replace(std::move(value), 0, std::move(attr)));
}

// Removes trailing retains that carry no attributes: they change nothing at the end of a delta.
template <class P>
void trim_tail(BTree<DeltaItem<P>, DeltaLen>& rope) {
  while (auto last = rope.last_leaf()) {
    const DeltaItem<P>& e = *rope.get_elem(*last);
    if (!e.is_retain() || !(e.as_retain().attr == typename P::Attr{})) return;
    rope.remove_leaf(*last);
  }
}

// Adds `delta` to a style range's length; a range left at 0 is removed. Returns whether the
// leaf still exists.
inline bool add_len(StyleRangeTree& tree, LeafIndex leaf, std::int64_t delta) {
  auto out = tree.modify_leaf(leaf, [&](StyleRangeElem& e) {
    e.len = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.len) + delta);
    return StyleRangeTree::ChangeReport{true, std::nullopt, std::nullopt};
  });
  return out.alive;
}

inline bool remove_range_len(StyleRangeTree& tree, LeafIndex leaf, std::uint64_t start, std::uint64_t end) {
  return add_len(tree, leaf, end < start ? 0 : -static_cast<std::int64_t>(end - start));
}

}  // namespace vorn
