// The movable-list part of the history cache: every move and every value set of every element,
// each ordered by (element lamport, element peer, op lamport, op peer) so that the history of one
// element lies together, newest last. Sets name their operation by counter; only entries seeded
// from the state at the shallow root hold their value.
#pragma once

#include <set>

#include "crdt/history_cache/map_history.h"

namespace vorn {

struct ListMoveEntry {
  IdLp elem_id;
  IdFull id;  // the move; its counter takes no part in the order
};
struct ListSetEntry {
  IdLp elem_id;
  IdLp id;  // the set
  HistoryValue value;
};

struct ListHistoryOrder {
  bool operator()(const ListMoveEntry& a, const ListMoveEntry& b) const;
  bool operator()(const ListSetEntry& a, const ListSetEntry& b) const;
};

class MovableListHistoryCache {
 public:
  // A move gives a move entry and a set a set entry; other list edits record nothing, content of
  // another kind is a fault. An entry equal in its order keys stays as it was.
  void record_op(const OpView& view);
  // An element as the state at the shallow root holds it: shown by the slot `slot` made, with
  // `value`.
  void record_from_state(IdLp elem_id, const IdFull& slot, VornValue value);

  // The newest move of the element that `vv` holds.
  const ListMoveEntry* last_move_at(IdLp elem_id, const VersionVector& vv) const;
  // The newest set of the element that `vv` holds.
  const ListSetEntry* last_set_at(IdLp elem_id, const VersionVector& vv) const;

  std::size_t move_count() const { return moves_.size(); }
  std::size_t set_count() const { return sets_.size(); }

 private:
  std::set<ListMoveEntry, ListHistoryOrder> moves_;
  std::set<ListSetEntry, ListHistoryOrder> sets_;
};

}  // namespace vorn
