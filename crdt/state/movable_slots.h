// The slots of a movable list in order, held in the sequence tree: every slot counts in op
// indices, a slot that shows an element also in user indices, and a slot is found by the id of
// the operation that made it through an index kept beside the tree. Each of these lookups costs
// log n.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/common/ids.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

struct MovableSlot {
  std::optional<IdLp> pointed_by;  // the element shown here; none for an invisible slot
  IdFull id;                       // the insert or move that made the slot
  friend bool operator==(const MovableSlot&, const MovableSlot&) = default;
};

class MovableSlots {
 public:
  std::size_t size() const { return static_cast<std::size_t>(tree_.tree_cache().a); }
  std::size_t visible() const { return static_cast<std::size_t>(tree_.tree_cache().b); }
  // The visible slots before op index `op` (all of them at or past the end).
  std::size_t user_index_of(std::size_t op) const;
  // The op index of the slot made by `id`.
  std::optional<std::size_t> index_of(IdLp id) const;
  bool contains(IdLp id) const { return by_id_.contains(id); }
  MovableSlot at(std::size_t op) const;
  // What the slot made by `id` shows; the slot must exist.
  std::optional<IdLp> shown_by(IdLp id) const;
  // The element shown at user index `user`, when there is one.
  std::optional<IdLp> element_at(std::size_t user) const;

  // Slot ids are unique; inserting one that exists is a fault.
  void insert(std::size_t op, MovableSlot slot);
  void push_back(MovableSlot slot) { insert(size(), slot); }
  void set_shown(IdLp id, std::optional<IdLp> element);
  void erase(IdLp id);
  // Removes [start, end), calling `removed` with each slot in order.
  template <class F>
  void erase_range(std::size_t start, std::size_t end, F&& removed);

  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex, const MovableListItem& item) { f(slot_of(item)); });
  }
  std::vector<MovableSlot> to_vector() const;

  friend bool operator==(const MovableSlots& a, const MovableSlots& b) { return a.to_vector() == b.to_vector(); }

 private:
  struct Where {
    LeafIndex leaf;
    Counter counter = 0;
  };
  MovableSlot slot_of(const MovableListItem& item) const {
    return MovableSlot{item.pointed_by, IdFull{item.id.peer, item.id.lamport, by_id_.at(item.id).counter}};
  }
  TreeCursor cursor_at(std::size_t op) const;

  MovableListTree tree_;
  std::unordered_map<IdLp, Where, IdLpHash> by_id_;
};

template <class F>
void MovableSlots::erase_range(std::size_t start, std::size_t end, F&& removed) {
  if (start >= end) return;
  auto drain = tree_.drain(cursor_at(start), cursor_at(end));
  while (auto item = drain.next()) {
    MovableSlot slot = slot_of(*item);
    by_id_.erase(item->id);
    removed(slot);
  }
  drain.finish();
}

}  // namespace vorn
