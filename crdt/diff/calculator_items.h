// The one-pass steps that turn the tree and movable-list calculators' records into their output
// items: the Create items of a revived node's children, and the slot items of a movable list
// with the element each new slot shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "crdt/common/hashing.h"
#include "crdt/common/ids.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

// A child of a node that comes back to life, with its place among its siblings and the
// operation that put it there.
struct CollectedChild {
  TreeID id;
  FractionalIndex position;
  IdFull last_move;
};

// Appends Create {parent, the child's position} for each child, in the order given. A child
// without a position is a broken invariant.
void tree_create_items(std::span<const CollectedChild> children, TreeID parent, std::vector<TreeDeltaItem>& out);

// One step of a movable list's slot difference: retain or delete `len` slots, or insert `len`
// slots made by consecutive operations of `peer` from (`lamport`, `counter`); `moved_elem` is the
// element a run of moved slots carries when the run says so.
struct TrackedSlotItem {
  SlotDiffItem::Kind kind = SlotDiffItem::Kind::Retain;
  std::uint64_t len = 0;
  PeerID peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;
  std::optional<IdLp> moved_elem;
};

// The slot made by a move operation -> the element it carries.
using MoveMap = std::unordered_map<ID, IdLp, IdHash>;
using ElementTable = std::unordered_map<IdLp, ElementDelta, IdLpHash>;

// Appends one slot item per step. Each inserted slot gets the id (peer, lamport + j,
// counter + j) and shows the element that the move map names for it, else the run's moved
// element, else the element its own insert made; with `record`, that element enters `elements`
// with an empty record, replacing one there.
void movable_list_items(std::span<const TrackedSlotItem> steps, const MoveMap& moves, ElementTable& elements,
                        bool record, std::vector<SlotDiffItem>& out);

}  // namespace vorn
