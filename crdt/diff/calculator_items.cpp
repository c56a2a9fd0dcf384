/*
 * Turns records the calculators have already gathered into output items, in one pass and in input
 * order. Both functions only append to `out`, so a caller can collect several calls in one vector.
 * They share no state; the movable-list step also writes the caller's element table when asked to
 * record.
 */
#include "crdt/diff/calculator_items.h"

#include "crdt/common/fault.h"

namespace vorn {

void tree_create_items(std::span<const CollectedChild> children, TreeID parent, std::vector<TreeDeltaItem>& out) {
  for (const CollectedChild& child : children) {
    // A failed check leaves the items of earlier children in `out`.
    check(child.position != nullptr, "a created tree node has a position");
    TreeDeltaItem item;
    item.target = child.id;
    item.action = TreeDeltaItem::Action::Create;
    item.parent = TreeParent::node(parent);
    item.position = child.position;
    item.last_effective_move_op_id = child.last_move;
    out.push_back(std::move(item));
  }
}

void movable_list_items(std::span<const TrackedSlotItem> steps, const MoveMap& moves, ElementTable& elements,
                        bool record, std::vector<SlotDiffItem>& out) {
  for (const TrackedSlotItem& step : steps) {
    if (step.kind != SlotDiffItem::Kind::Insert) {
      out.push_back(SlotDiffItem{step.kind, step.len, {}});
      continue;
    }
    if (step.moved_elem) check(step.moved_elem->lamport != 0xFFFFFFFFu, "a moved element has a Lamport time");
    // An insert keeps len 0 because its length is the number of ids.
    SlotDiffItem item{SlotDiffItem::Kind::Insert, 0, {}};
    if (step.len >= 2) item.ids.reserve(step.len);
    for (std::uint64_t j = 0; j < step.len; ++j) {
      const IdFull slot{step.peer, step.lamport + static_cast<Lamport>(j), step.counter + static_cast<Counter>(j)};
      IdLp elem{step.peer, slot.lamport};
      // Moves are keyed by the slot's counter, elements by Lamport: slot (peer 7, Lamport 50,
      // counter 30) is looked up as 7/30.
      if (auto moved = moves.find(ID{slot.peer, slot.counter}); moved != moves.end()) {
        elem = moved->second;
      } else if (step.moved_elem) {
        elem = *step.moved_elem;
      }
      if (record) elements[elem] = ElementDelta{};
      item.ids.push_back(slot);
    }
    out.push_back(std::move(item));
  }
}

}  // namespace vorn
