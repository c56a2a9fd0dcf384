/*
 * Keeps the moves and the value sets of list elements in two ordered sets and finds the newest of
 * either that a version holds. The two are looked up apart, so an element's place and its value
 * may come from different operations and peers. Both lookups share one backward walk and differ
 * only in the visibility test they hand it.
 */
#include "crdt/history_cache/movable_list_history.h"

#include <limits>
#include <tuple>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Lamport goes before peer in both pairs, so the peer only breaks ties between equal Lamport
// times.
auto order_key(const IdLp& elem, PeerID peer, Lamport lamport) {
  return std::make_tuple(elem.lamport, elem.peer, lamport, peer);
}

// The entries of `elem` from the newest down; the first that `visible` accepts.
template <class Entry, class Set, class Visible>
const Entry* newest_visible(const Set& set, IdLp elem, Visible&& visible) {
  // The bounds enclose the element's whole run: `low` keeps the default id and `high` takes the
  // largest peer and Lamport time. A move's counter can stay unset, as the order ignores it.
  Entry low{}, high{};
  low.elem_id = high.elem_id = elem;
  high.id.peer = std::numeric_limits<PeerID>::max();
  high.id.lamport = std::numeric_limits<Lamport>::max();
  const auto first = set.lower_bound(low);
  for (auto it = set.upper_bound(high); it != first;) {
    --it;
    if (visible(*it)) return &*it;
  }
  return nullptr;
}

}  // namespace

bool ListHistoryOrder::operator()(const ListMoveEntry& a, const ListMoveEntry& b) const {
  return order_key(a.elem_id, a.id.peer, a.id.lamport) < order_key(b.elem_id, b.id.peer, b.id.lamport);
}
bool ListHistoryOrder::operator()(const ListSetEntry& a, const ListSetEntry& b) const {
  return order_key(a.elem_id, a.id.peer, a.id.lamport) < order_key(b.elem_id, b.id.peer, b.id.lamport);
}

void MovableListHistoryCache::record_op(const OpView& view) {
  const auto* list = std::get_if<ListOpContent>(&view.op->content);
  check(list != nullptr, "internal error: entered unreachable code");
  if (const auto* move = std::get_if<ListMoveOp>(list)) {
    moves_.insert(ListMoveEntry{move->elem_id, IdFull{view.peer, view.lamport_at_start(), view.counter_at_start()}});
  } else if (const auto* set = std::get_if<ListSetOp>(list)) {
    sets_.insert(ListSetEntry{set->elem_id, IdLp{view.peer, view.lamport_at_start()}, StoredValue{view.counter_at_start()}});
  }
}

void MovableListHistoryCache::record_from_state(IdLp elem_id, const IdFull& slot, VornValue value) {
  // The value is dated by the slot's id, so a recorded set wins over it only with a greater
  // (lamport, peer). Being held, it is visible to every version, while the move below keeps its
  // counter and is still tested against the version.
  sets_.insert(ListSetEntry{elem_id, IdLp{slot.peer, slot.lamport},
                            std::make_shared<const std::optional<VornValue>>(std::move(value))});
  moves_.insert(ListMoveEntry{elem_id, slot});
}

const ListMoveEntry* MovableListHistoryCache::last_move_at(IdLp elem_id, const VersionVector& vv) const {
  return newest_visible<ListMoveEntry>(moves_, elem_id,
                                       [&](const ListMoveEntry& e) { return e.id.counter < vv.counter_of(e.id.peer); });
}

const ListSetEntry* MovableListHistoryCache::last_set_at(IdLp elem_id, const VersionVector& vv) const {
  return newest_visible<ListSetEntry>(
      sets_, elem_id, [&](const ListSetEntry& e) { return history_value_visible(e.value, e.id.peer, vv); });
}

}  // namespace vorn
