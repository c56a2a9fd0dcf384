/*
 * Maps operation ids to their effects in the tracker rope, as one list of fragments per peer
 * sorted by starting counter. The push functions append at the end of a peer's list, joining the
 * last fragment where they can, so operations of a peer must arrive in ascending counter order.
 * Look-ups find a fragment by binary search and then work with offsets inside it. When rope leaves
 * split, the update functions point the affected insert units at their new leaves without adding
 * or removing fragments. The last list reached is remembered, which spares a hash look-up while
 * one peer's operations follow each other.
 */
#include "crdt/container/richtext/tracker/id_to_cursor.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

// Adds as unsigned because signed overflow is undefined; a sum past the largest counter wraps and
// then simply fails the equality tests of the callers.
Counter add_counter(Counter c, std::uint32_t n) {
  return static_cast<Counter>(static_cast<std::uint32_t>(c) + n);
}

}  // namespace

// The order matters: b must be what directly follows a. Whether the counters also continue is not
// tested here, since a cursor does not know its fragment's counter; push does that.
bool can_merge_cursor(const IdCursor& a, const IdCursor& b) {
  if (const auto* ia = std::get_if<InsertSet>(&a)) {
    const auto* ib = std::get_if<InsertSet>(&b);
    return ib && ia->can_absorb(*ib);
  }
  if (const auto* da = std::get_if<IdSpan>(&a)) {
    const auto* db = std::get_if<IdSpan>(&b);
    return db && IdSpan::is_mergeable(*da, *db);
  }
  // A move is always a fragment of its own, because get_insert accepts only offset 0 in one.
  return false;
}

// Call only after can_merge_cursor has said yes: the insert branch checks the kind of b but not
// whether it can be absorbed.
void merge_cursor(IdCursor& a, const IdCursor& b) {
  if (auto* ia = std::get_if<InsertSet>(&a)) {
    const auto* ib = std::get_if<InsertSet>(&b);
    if (!ib) fault(kUnreachable);
    ia->absorb(*ib);
    return;
  }
  if (auto* da = std::get_if<IdSpan>(&a)) {
    const auto* db = std::get_if<IdSpan>(&b);
    if (!db || !IdSpan::is_mergeable(*da, *db)) fault(kUnreachable);
    IdSpan::merge(*da, *db);
    return;
  }
  fault(kUnreachable);
}

IdToCursor::IdToCursor(IdToCursor&& other) noexcept
    : map_(std::move(other.map_)), pending_(std::move(other.pending_)), batch_(std::move(other.batch_)) {
  // The map's nodes now belong to this object, so the pointer kept in other would reach into a
  // list it no longer owns. This object's own pointer starts out null.
  other.last_list_ = nullptr;
}

IdToCursor& IdToCursor::operator=(IdToCursor&& other) noexcept {
  map_ = std::move(other.map_);
  pending_ = std::move(other.pending_);
  batch_ = std::move(other.batch_);
  // The list it pointed to went away with the old map contents.
  last_list_ = nullptr;
  other.last_list_ = nullptr;
  return *this;
}

// Creates the peer's list when it is absent, so only the recording functions use it; find_list
// looks without adding an empty list.
std::vector<IdFragment>& IdToCursor::list_for(PeerID peer) {
  if (last_list_ && last_peer_ == peer) return *last_list_;
  last_list_ = &map_[peer];
  last_peer_ = peer;
  return *last_list_;
}

std::vector<IdFragment>* IdToCursor::find_list(PeerID peer) {
  if (last_list_ && last_peer_ == peer) return last_list_;
  auto it = map_.find(peer);
  // A miss leaves the remembered list as it was, which is still right for its own peer.
  if (it == map_.end()) return nullptr;
  last_list_ = &it->second;
  last_peer_ = peer;
  return last_list_;
}

void IdToCursor::push(PeerID peer, Counter counter, IdCursor cursor) {
  std::vector<IdFragment>& list = list_for(peer);
  std::uint32_t n = cursor_len(cursor);
  if (!list.empty()) {
    IdFragment& last = list.back();
    std::uint32_t last_len = last.len();
    // A fragment at counter 10 with 5 units can only be continued by counter 15. Joining stops at
    // 255 units: 254 + 1 still joins, 255 + 1 starts a new fragment.
    if (add_counter(last.counter, last_len) == counter && last_len + n <= kMaxFragment - 1 &&
        can_merge_cursor(last.cursor, cursor)) {
      merge_cursor(last.cursor, cursor);
      return;
    }
  }
  auto* set = std::get_if<InsertSet>(&cursor);
  if (!set || set->is_large() || n <= kMaxFragment) {
    list.push_back(IdFragment{std::move(cursor), counter});
    return;
  }
  std::vector<InsertSetEntry> entries = set->entries();
  // The cut below goes by length alone and gives each part the same leaf, which is right only when
  // a single leaf holds all the units.
  if (entries.size() != 1) fault("assertion failed: set.set.len() == 1");
  // 600 units at counter c become fragments of 256, 256 and 88 units, starting at c, c + 256 and c
  // + 512.
  for (std::uint32_t k = 0; k * kMaxFragment < n; ++k) {
    std::uint32_t len = std::min(kMaxFragment, n - k * kMaxFragment);
    list.push_back(IdFragment{InsertSet(entries[0].leaf, len), add_counter(counter, k * kMaxFragment)});
  }
}

void IdToCursor::push_insert(PeerID peer, Counter counter, LeafIndex leaf, std::uint32_t len) {
  // One look-up of the peer's list. Only a one-unit insert can join the last fragment (the merge
  // rule of push: the unit continues the fragment's counters, the fragment stays under its cap,
  // and the unit lands in the set's last leaf); anything else starts fragments of its own.
  std::vector<IdFragment>& list = list_for(peer);
  if (len == 1 && !list.empty()) {
    IdFragment& last = list.back();
    auto* set = std::get_if<InsertSet>(&last.cursor);
    // The set's total is the fragment's length, so this is the same test as in push, with n equal
    // to 1.
    if (set && add_counter(last.counter, set->total()) == counter && set->total() + 1 <= kMaxFragment - 1 &&
        set->can_absorb_unit(leaf)) {
      set->absorb_unit();
      return;
    }
  }
  if (len <= kMaxFragment) {
    list.push_back(IdFragment{InsertSet(leaf, len), counter});
    return;
  }
  // Cut as in push: 300 units give one fragment of 256 and one of 44, the second starting 256
  // counters later.
  for (std::uint32_t k = 0; k * kMaxFragment < len; ++k) {
    list.push_back(IdFragment{InsertSet(leaf, std::min(kMaxFragment, len - k * kMaxFragment)), add_counter(counter, k * kMaxFragment)});
  }
}

void IdToCursor::push_delete(PeerID peer, Counter counter, const IdSpan& removed) {
  std::vector<IdFragment>& list = list_for(peer);
  if (!list.empty()) {
    IdFragment& last = list.back();
    // The merge rule of push: the ids continue the fragment's counters, the fragment stays under
    // its cap, and the removed ids continue the last delete's in its direction.
    auto* d = std::get_if<IdSpan>(&last.cursor);
    // After an insert or a move there is no delete to continue, so the ids start a new fragment.
    if (d) {
      const std::uint32_t last_len = d->counter.content_len();
      if (add_counter(last.counter, last_len) == counter && last_len + removed.counter.content_len() <= kMaxFragment - 1 &&
          IdSpan::is_mergeable(*d, removed)) {
        IdSpan::merge(*d, removed);
        return;
      }
    }
  }
  list.push_back(IdFragment{IdCursor{removed}, counter});
}

void IdToCursor::push_whole(PeerID peer, Counter counter, IdCursor cursor) {
  // Neither joined to the last fragment nor cut, so the fragment may be longer than kMaxFragment.
  list_for(peer).push_back(IdFragment{std::move(cursor), counter});
}

const std::vector<IdFragment>* IdToCursor::fragments(PeerID peer) const {
  // Being const, this reads the remembered list but cannot replace it, so repeated look-ups of
  // another peer go to the map each time.
  if (last_list_ && last_peer_ == peer) return last_list_;
  auto it = map_.find(peer);
  return it == map_.end() ? nullptr : &it->second;
}

std::vector<IdFragment>& IdToCursor::must_list(PeerID peer) {
  std::vector<IdFragment>* list = find_list(peer);
  if (!list) fault("the id-to-cursor map has no fragments for a peer it must re-point");
  return *list;
}

// The index of the last fragment starting at or before `counter`, or list.size() when none does.
std::size_t IdToCursor::fragment_at(const std::vector<IdFragment>& list, Counter counter) {
  // Finds the first fragment that starts after the counter and steps back one. With starts 0, 256
  // and 300, counter 299 gives index 1. The fragment found may end before the counter, since gaps
  // are allowed, so callers must still compare the offset with its length.
  auto it = std::upper_bound(list.begin(), list.end(), counter,
                             [](Counter c, const IdFragment& f) { return c < f.counter; });
  if (it == list.begin()) return list.size();
  return static_cast<std::size_t>(it - list.begin()) - 1;
}

std::optional<LeafIndex> IdToCursor::get_insert(ID id) const {
  const std::vector<IdFragment>* list = fragments(id.peer);
  if (!list) return std::nullopt;
  std::size_t i = fragment_at(*list, id.counter);
  if (i == list->size()) return std::nullopt;
  const IdFragment& f = (*list)[i];
  // Widened to 64 bits first, so that the difference of two distant counters cannot overflow.
  std::int64_t offset = std::int64_t{id.counter} - f.counter;
  // The id falls in a gap after this fragment or past the peer's last one.
  if (offset >= f.len()) return std::nullopt;
  if (const auto* set = std::get_if<InsertSet>(&f.cursor)) return set->leaf_at(static_cast<std::uint64_t>(offset));
  if (const auto* mv = std::get_if<MoveCursor>(&f.cursor)) {
    if (offset != 0) fault("assertion failed: pos == 0");
    return mv->to;
  }
  // A delete left no element in the rope, so asking for its leaf is an internal error, unlike an
  // unknown id, which gives nullopt.
  fault(kUnreachable);
}

void IdToCursor::update_insert(const IdSpan& span, LeafIndex leaf) {
  std::vector<IdFragment>& list = must_list(span.peer);
  std::int64_t from = span.counter.start;
  const std::int64_t to = span.counter.end;
  if (from >= to) return;
  std::size_t i = fragment_at(list, span.counter.start);
  if (i == list.size()) fault("a re-pointed range starts before its peer's first fragment");
  // Takes one fragment per round and turns the rest of the span into offsets within it. For [250,
  // 300) over fragments 0 to 256 and 256 to 356, the first round updates offsets 250 to 256 and
  // the second 0 to 44.
  for (; from < to && i < list.size(); ++i) {
    IdFragment& f = list[i];
    std::int64_t end_in = std::min<std::int64_t>(f.len(), to - f.counter);
    std::int64_t from_in = from - f.counter;
    // A gap ends the walk early: from lies beyond this fragment, or before it when the gap came
    // first. The check after the loop then faults, because from has not reached to.
    if (from_in >= f.len() || from_in < 0) break;
    auto* set = std::get_if<InsertSet>(&f.cursor);
    if (!set) {
      fault(std::holds_alternative<MoveCursor>(f.cursor) ? "internal error: entered unreachable code: update_insert on Move"
                                                          : kUnreachable);
    }
    set->update(static_cast<std::uint64_t>(from_in), static_cast<std::uint64_t>(end_in), leaf);
    from = f.counter + end_in;
  }
  if (from != to) fault("a re-pointed range is not covered by insert fragments");
}

void IdToCursor::update_insert_many(const std::vector<SplitLeaf>& moved) {
  if (moved.empty()) return;
  if (moved.size() == 1) {
    update_insert(moved[0].span, moved[0].leaf);
    return;
  }
  // The re-pointings grouped by (peer, fragment), each group in the order the leaves came: a
  // sort of one flat list instead of a table per peer and per fragment.
  std::vector<PendingRepoint>& pending = pending_;
  pending.clear();
  for (const SplitLeaf& m : moved) {
    const std::vector<IdFragment>* found = find_list(m.span.peer);
    if (!found) continue;
    const std::vector<IdFragment>& list = *found;
    std::int64_t from = m.span.counter.start;
    const std::int64_t to = m.span.counter.end;
    if (from >= to) continue;
    std::size_t i = fragment_at(list, m.span.counter.start);
    if (i == list.size()) fault("a re-pointed range starts before its peer's first fragment");
    for (; from < to && i < list.size(); ++i) {
      const IdFragment& f = list[i];
      std::int64_t from_in = from - f.counter;
      if (from_in >= f.len() || from_in < 0) break;
      if (!std::holds_alternative<InsertSet>(f.cursor)) {
        fault(std::holds_alternative<MoveCursor>(f.cursor)
                  ? "internal error: entered unreachable code: update_insert_many on Move"
                  : kUnreachable);
      }
      std::int64_t end_in = std::min<std::int64_t>(f.len(), to - f.counter);
      // The list's size before the push serves as the place in the call's order.
      pending.push_back(PendingRepoint{m.span.peer, i, pending.size(),
                                       InsertSetUpdate{static_cast<std::uint64_t>(from_in), static_cast<std::uint64_t>(end_in), m.leaf}});
      from = f.counter + end_in;
    }
    if (from != to) fault("a re-pointed range is not covered by insert fragments");
  }
  const auto before = [](const PendingRepoint& a, const PendingRepoint& b) {
    // std::sort is not stable, so the order field is what keeps the updates of one fragment in the
    // sequence they came.
    return std::tuple{a.peer, a.fragment, a.order} < std::tuple{b.peer, b.fragment, b.order};
  };
  // The units one cut moved come in id order, so their re-pointings mostly come grouped already.
  if (!std::is_sorted(pending.begin(), pending.end(), before)) std::sort(pending.begin(), pending.end(), before);
  std::vector<InsertSetUpdate>& updates = batch_;
  // Takes one group of equal peer and fragment per round; j stops at the start of the next group.
  for (std::size_t k = 0; k < pending.size();) {
    std::size_t j = k;
    updates.clear();
    while (j < pending.size() && pending[j].peer == pending[k].peer && pending[j].fragment == pending[k].fragment) {
      updates.push_back(pending[j].update);
      ++j;
    }
    // find_list cannot come back empty here, since records were made only for peers whose list was
    // found.
    std::get<InsertSet>((*find_list(pending[k].peer))[pending[k].fragment].cursor).update_many(updates);
    k = j;
  }
}

std::vector<IdCursorPiece> IdToCursor::iter(const IdSpan& span) const {
  std::vector<IdCursorPiece> out;
  std::vector<IdSpanLeaf> leaves;
  iter_into(span, out, leaves);
  return out;
}

void IdToCursor::iter_into(const IdSpan& span, std::vector<IdCursorPiece>& out, std::vector<IdSpanLeaf>& leaves) const {
  out.clear();
  // Pieces arrive in ascending counter order even for a reversed span: one from 9 down to but not
  // including 5 visits 6 through 9. An unknown peer or an empty span leaves out empty.
  for_each_piece(span, leaves, [&](const IdCursorPiece& p) { out.push_back(p); });
}

}  // namespace vorn
