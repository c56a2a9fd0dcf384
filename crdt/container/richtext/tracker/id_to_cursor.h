// Where each operation replayed into a tracker left its effect in the tracker rope, keyed by the
// operation's id: the leaves that hold an insert's units, the ids a delete removed, and a move's
// source and anchor. The rope finds a right origin's element through it, and the tracker finds
// the units whose visibility an operation changes when it moves between versions.
//
// Per peer the fragments are in ascending counter order and never overlap; gaps are allowed. A
// fragment covers at most 256 counters (an insert run of the unknown-content peer excepted), and a
// run of one-unit inserts into one leaf shares a fragment up to 255 units.
//
// Inputs that break these rules (a re-pointed range not covered by inserts, a move looked up
// inside its unit, a peer that has no list) raise the internal fault; the tracker that owns the
// map is not used again after one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/container/richtext/tracker/insert_set.h"
#include "crdt/container/richtext/tracker/tracker_rope.h"

namespace vorn {

struct MoveCursor {
  ID from;        // the tracker id of the unit the move took away
  LeafIndex to;   // the leaf of the anchor it put in
};

// Insert: an InsertSet; Delete: the ids removed, backwards for a reversed delete; Move: one unit.
using IdCursor = std::variant<InsertSet, IdSpan, MoveCursor>;

// Inline: the walks over a peer's fragments read every fragment's length.
inline std::uint32_t cursor_len(const IdCursor& c) {
  if (const auto* s = std::get_if<InsertSet>(&c)) return s->total();
  if (const auto* d = std::get_if<IdSpan>(&c)) return d->counter.content_len();
  return 1;
}

struct IdFragment {
  IdCursor cursor;
  Counter counter = 0;
  std::uint32_t len() const { return cursor_len(cursor); }
};

// One piece of an iteration over a span of operation ids.
struct IdCursorPiece {
  enum class Kind { Insert, Delete, Move } kind = Kind::Insert;
  LeafIndex leaf;   // Insert: the leaf; Move: the anchor's leaf
  IdSpan span;      // Insert: the tracker ids in the leaf; Delete: the removed ids
  ID from;          // Move: the moved unit
  ID op;            // Move: the move's own id
};

// Fragment merge rules: an insert absorbs a following one-unit insert into its last leaf; two
// deletes join when the second's ids continue the first's in its direction.
bool can_merge_cursor(const IdCursor& a, const IdCursor& b);
void merge_cursor(IdCursor& a, const IdCursor& b);

class IdToCursor {
 public:
  static constexpr std::uint32_t kMaxFragment = 256;

  IdToCursor() = default;
  // Both forget the list they last reached (see `last_list_`).
  IdToCursor(IdToCursor&& other) noexcept;
  IdToCursor& operator=(IdToCursor&& other) noexcept;

  void push(PeerID peer, Counter counter, IdCursor cursor);
  // push(peer, counter, InsertSet(leaf, len)), without building the set when a one-unit insert
  // joins the last fragment (typing: most inserts).
  void push_insert(PeerID peer, Counter counter, LeafIndex leaf, std::uint32_t len);
  // push(peer, counter, removed) for the ids one delete removed, without a cursor made and moved
  // for each piece (a replay records one for every piece of every delete).
  void push_delete(PeerID peer, Counter counter, const IdSpan& removed);
  // Records a cursor whole, without the 256-unit cut (the run of unknown content a tracker starts from).
  void push_whole(PeerID peer, Counter counter, IdCursor cursor);
  std::optional<LeafIndex> get_insert(ID id) const;
  void update_insert(const IdSpan& span, LeafIndex leaf);
  void update_insert_many(const std::vector<SplitLeaf>& moved);
  std::vector<IdCursorPiece> iter(const IdSpan& span) const;
  // The same pieces written into `out` (emptied first); `leaves` is working room. A replay walks
  // spans for every checkout, and buffers kept by the caller spare it two lists per span.
  void iter_into(const IdSpan& span, std::vector<IdCursorPiece>& out, std::vector<IdSpanLeaf>& leaves) const;
  // The same pieces handed to `visit` one by one, in order, with no list between (a checkout
  // turns each straight into a visibility change); `leaves` is working room.
  template <class F>
  void for_each_piece(const IdSpan& span, std::vector<IdSpanLeaf>& leaves, F&& visit) const;

  const std::vector<IdFragment>* fragments(PeerID peer) const;

 private:
  std::vector<IdFragment>& must_list(PeerID peer);
  // The peer's list, made empty when it has none; or none.
  std::vector<IdFragment>& list_for(PeerID peer);
  std::vector<IdFragment>* find_list(PeerID peer);
  static std::size_t fragment_at(const std::vector<IdFragment>& list, Counter counter);

  std::unordered_map<PeerID, std::vector<IdFragment>> map_;
  // The working lists of update_insert_many, kept between calls so that the re-pointing after
  // most deletes and checkouts of a replay does not allocate them each time: the re-pointings
  // with the fragment each goes to and its place in the call's order, and one fragment's batch.
  struct PendingRepoint {
    PeerID peer = 0;
    std::size_t fragment = 0;
    std::size_t order = 0;
    InsertSetUpdate update;
  };
  std::vector<PendingRepoint> pending_;
  std::vector<InsertSetUpdate> batch_;
  // The list a push or re-pointing last reached, and its peer: a replay's operations come in runs
  // of one peer, so most look-ups ask for that peer again. Lists are never removed and the map's
  // nodes stay where they are when it grows, so the pointer holds while the map lives.
  PeerID last_peer_ = 0;
  std::vector<IdFragment>* last_list_ = nullptr;
};

template <class F>
void IdToCursor::for_each_piece(const IdSpan& span, std::vector<IdSpanLeaf>& leaves, F&& visit) const {
  const std::vector<IdFragment>* list = fragments(span.peer);
  if (!list || span.counter.start == span.counter.end) return;
  const bool backwards = span.counter.start > span.counter.end;
  const std::int64_t lo = backwards ? std::int64_t{span.counter.end} + 1 : span.counter.start;
  const std::int64_t hi = backwards ? std::int64_t{span.counter.start} + 1 : span.counter.end;
  std::size_t i = fragment_at(*list, static_cast<Counter>(lo));
  if (i == list->size()) i = 0;
  for (; i < list->size(); ++i) {
    const IdFragment& f = (*list)[i];
    if (f.counter >= hi) break;
    const std::int64_t f_end = std::int64_t{f.counter} + f.len();
    if (f_end <= lo) continue;
    if (const auto* set = std::get_if<InsertSet>(&f.cursor)) {
      auto put = [&](const IdSpanLeaf& l) { visit(IdCursorPiece{IdCursorPiece::Kind::Insert, l.leaf, l.span, {}, {}}); };
      if (set->each_small_in_range(span.peer, f.counter, static_cast<Counter>(lo), static_cast<Counter>(hi), put)) continue;
      leaves.clear();
      set->iter_range(span.peer, f.counter, static_cast<Counter>(lo), static_cast<Counter>(hi), leaves);
      for (const IdSpanLeaf& l : leaves) put(l);
    } else if (const auto* del = std::get_if<IdSpan>(&f.cursor)) {
      auto from = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, f.counter) - f.counter);
      auto to = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, f_end) - f.counter);
      if (from < to) visit(IdCursorPiece{IdCursorPiece::Kind::Delete, {}, IdSpan{del->peer, del->counter.slice(from, to)}, {}, {}});
    } else {
      const auto& mv = std::get<MoveCursor>(f.cursor);
      visit(IdCursorPiece{IdCursorPiece::Kind::Move, mv.to, {}, mv.from, ID{span.peer, f.counter}});
    }
  }
}

}  // namespace vorn
