/*
 * Keeps a movable list's slots in two structures that must agree: the tree gives their order and
 * both counts, and `by_id_` maps a slot's id to its tree leaf. Position queries descend the tree
 * by a count, while id queries jump to the leaf and sum the counts before it. Inserts and erases
 * change both structures together, so a leaf found through the index is a live one.
 */
#include "crdt/state/movable_slots.h"

#include "crdt/btree/edits.h"
#include "crdt/btree/rope_query.h"
#include "crdt/common/fault.h"

namespace vorn {
namespace {

std::uint64_t all_slots(const MovableListCache& c) { return static_cast<std::uint64_t>(c.a); }
std::uint64_t visible_slots(const MovableListCache& c) { return static_cast<std::uint64_t>(c.b); }

}  // namespace

TreeCursor MovableSlots::cursor_at(std::size_t op) const {
  auto q = tree_.query_by_finder(op, all_slots);
  check(q.has_value(), "a slot position in an empty movable list");
  return q->cursor;
}

std::size_t MovableSlots::user_index_of(std::size_t op) const {
  if (op >= size()) return visible();
  // The sum starts at offset 0 of the leaf, so the slot itself is left out. With slots shown,
  // hidden, shown, op indices 0, 1, 2 give user indices 0, 1, 1.
  return static_cast<std::size_t>(tree_.prefix_len(TreeCursor{cursor_at(op).leaf, 0}, visible_slots));
}

std::optional<std::size_t> MovableSlots::index_of(IdLp id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return static_cast<std::size_t>(tree_.prefix_len(TreeCursor{it->second.leaf, 0}, all_slots));
}

MovableSlot MovableSlots::at(std::size_t op) const {
  check(op < size(), "a slot read past the end");
  return slot_of(*tree_.get_elem(cursor_at(op).leaf));
}

std::optional<IdLp> MovableSlots::shown_by(IdLp id) const {
  const MovableListItem* item = tree_.get_elem(by_id_.at(id).leaf);
  check(item != nullptr, "a slot index names a dead leaf");
  return item->pointed_by;
}

std::optional<IdLp> MovableSlots::element_at(std::size_t user) const {
  if (user >= visible()) return std::nullopt;
  auto q = query_movable_alive(tree_, user);
  if (!q || !q->found) return std::nullopt;
  return tree_.get_elem(q->cursor.leaf)->pointed_by;
}

void MovableSlots::insert(std::size_t op, MovableSlot slot) {
  check(op <= size(), "movable list slot insert past the end");
  const IdLp id{slot.id.peer, slot.id.lamport};
  check(!by_id_.contains(id), "a movable list slot id made twice");
  TreeCursor c = insert_item(tree_, op, MovableListItem{{}, slot.pointed_by, id}, all_slots);
  // The tree item carries only peer and lamport, so the counter is kept here for `slot_of` to
  // rebuild the full id.
  by_id_.emplace(id, Where{c.leaf, slot.id.counter});
}

void MovableSlots::set_shown(IdLp id, std::optional<IdLp> element) {
  tree_.modify_leaf(by_id_.at(id).leaf, [&](MovableListItem& item) {
    item.pointed_by = element;
    return MovableListTree::ChangeReport{true, std::nullopt, std::nullopt};
  });
}

void MovableSlots::erase(IdLp id) {
  auto it = by_id_.find(id);
  check(it != by_id_.end(), "an erased movable list slot is missing");
  // The leaf goes first because its handle is read from the index entry erased next.
  tree_.remove_leaf(it->second.leaf);
  by_id_.erase(it);
}

std::vector<MovableSlot> MovableSlots::to_vector() const {
  std::vector<MovableSlot> out;
  out.reserve(size());
  for_each([&](const MovableSlot& s) { out.push_back(s); });
  return out;
}

}  // namespace vorn
