// Unit-length elements: one item of a list, of a movable list, and one child of a tree node.
// They never join, cut or absorb; each is one unit of its sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crdt/btree/caches.h"
#include "crdt/common/fault.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"

namespace vorn {

// What unit-length elements share: length 1, no joins, no cuts, nothing absorbed.
template <class Self>
struct UnitElem {
  std::uint64_t rle_len() const { return 1; }
  bool can_join(const Self&) const { return false; }
  void join_back(Self&&) { fault("a join refused by the join test"); }
  void join_front(Self&&) { fault("a join refused by the join test"); }
  Self cut_at(std::uint64_t) { fault("internal error: entered unreachable code"); }
  std::optional<Self> absorb_at(std::uint64_t, Self&& e) { return std::move(e); }
};

struct ListItem : UnitElem<ListItem> {
  VornValue value;
  IdFull id;

  Len64Cache elem_cache() const { return Len64Cache{1}; }
  Len64Cache::Diff new_elem_diff() const { return Len64Cache::Diff{1}; }
  std::string debug() const;  // Elem { v: …, id: IdFull { … } }
};

// A slot of the movable list; it counts for the user only while an element points at it.
struct MovableListItem : UnitElem<MovableListItem> {
  std::optional<IdLp> pointed_by;
  IdLp id;

  MovableListCache elem_cache() const { return MovableListCache{1, pointed_by ? 1 : 0}; }
  MovableListCache::Diff new_elem_diff() const { return MovableListCache::Diff{1, pointed_by ? 1 : 0}; }
  std::string debug() const;  // ListItem { pointed_by: Some(L2@1), id: L0@1 }
};

// A child of a tree node, ordered by its shared fractional position.
struct TreeChildElem : UnitElem<TreeChildElem> {
  SharedPosition position;
  TreeID id;

  TreeChildCache elem_cache() const {
    TreeChildCache c;
    c.range.emplace(position, position);
    c.len = 1;
    return c;
  }
  TreeChildCache::Diff new_elem_diff() const { return {}; }
  std::string debug() const;  // (NodePosition { … }, TreeID { … })
};

}  // namespace vorn
