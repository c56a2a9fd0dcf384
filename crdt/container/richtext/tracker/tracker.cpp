/*
 * Replays inserts, deletes and moves on a rope of spans and moves that rope between versions, so
 * that an operation is placed among the units visible where it was made. The rope holds the spans
 * and their visibility, and the id map finds the leaf of an operation id, so a rope edit that
 * splits leaves is followed by re-pointing the map. current_vv_ is the version the status shows;
 * applied_vv_ covers what has been put in, visible or not. The try_ calls and apply_move refuse to
 * run once an earlier failure has marked the tracker broken.
 */
#include "crdt/container/richtext/tracker/tracker.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

constexpr const char* kBroken = "the tracker was left inconsistent by an earlier error and must be rebuilt";

// Raises vv[peer] to at least `want` (an absent or negative entry reads as 0).
// An absent peer is added even when `want` is below 1 (at 0). One look-up: this runs twice for
// every replayed operation.
void raise_to_at_least(VersionVector& vv, PeerID peer, Counter want) {
  Counter* slot = vv.counter_slot(peer);
  if (!slot) {
    vv.set(peer, std::max(want, Counter{0}));
  } else if (want > std::max(*slot, Counter{0})) {
    *slot = want;
  }
}

IdSpan one_unit(ID id) { return IdSpan{id.peer, CounterSpan{id.counter, saturating_counter_add(id.counter, 1)}}; }

// Calls visit(peer, start, end) for every entry (peer, end) of `above` that reaches past the
// peer's counter in `below` (start; 0 when absent or negative), in peer order. Both lists are
// sorted by peer: one walk over the two, where a look-up per entry would scan `below` again.
template <class F>
void for_each_counters_above(const VersionVector& above, const VersionVector& below, F&& visit) {
  const VersionVector::Entries& low = below.entries();
  std::size_t j = 0;
  // With `above` {1: 5, 2: 3} and `below` {1: 2} this visits (1, 2, 5) and (2, 0, 3). `j` never
  // moves back, which is why both lists must be sorted.
  for (const auto& [peer, end] : above.entries()) {
    while (j < low.size() && low[j].first < peer) ++j;
    const Counter start = j < low.size() && low[j].first == peer ? std::max(low[j].second, Counter{0}) : 0;
    if (start < end) visit(peer, start, end);
  }
}

}  // namespace

// The tracker starts with one long span of unknown units under kPeerIdMax. It is entered in the id
// map like an insert, so that cuts in it can be re-pointed the same way.
Tracker::Tracker() {
  FugueSpan s;
  s.id = IdFull{kPeerIdMax, 0, 0};
  s.content = RichtextChunk::unknown(kUnknownRunLen);
  LeafIndex leaf = rope_.push_first(s);
  id_to_cursor_.push_whole(kPeerIdMax, 0, InsertSet(leaf, kUnknownRunLen));
}

// Points the ids held by freshly split leaves at those leaves. The ids are read from the rope as
// it stands, so this must run before another edit changes the leaves.
void Tracker::update_insert_by_split(const std::vector<LeafIndex>& leaves) {
  if (leaves.empty()) return;
  std::vector<SplitLeaf>& moved = split_scratch_;
  moved.clear();
  for (LeafIndex l : leaves) {
    const FugueSpan* e = rope_.tree().get_elem(l);
    if (!e) fault("a split tracker leaf is not live");
    moved.push_back(SplitLeaf{
        IdSpan{e->id.peer, CounterSpan{e->id.counter, saturating_counter_add(e->id.counter, static_cast<std::int64_t>(e->rle_len()))}},
        l});
  }
  id_to_cursor_.update_insert_many(moved);
}

// Puts a run into the rope and the id map. The id is taken as new; insert_checked is the call that
// first looks whether it is already applied.
void Tracker::insert(std::uint64_t pos, RichtextChunk content, IdFull id, bool update_versions) {
  std::optional<CompactId> real;
  // Units under kPeerIdMax are placeholders and get no real id.
  if (id.peer != kPeerIdMax) {
    real = CompactId::make(id.peer, id.counter);
    if (!real) fault("a counter of 2147483647 has no compact id");
  }
  const std::uint64_t n = content.len();
  // The id map keeps run lengths in 32 bits, so a longer run must stop here, before the rope is
  // changed.
  if (n == 0 || n > UINT32_MAX) fault("a tracker insert must hold between 1 and 4294967295 units");
  // The readied view serves one operation: reading it also puts it back to the status, so the next
  // operation needs its own checkout to be placed by the head.
  const RopeView view = std::exchange(place_view_, RopeView::status);
  // The span is made in the call's own argument: a replay inserts once per typed unit, and a
  // span built aside would be filled and then copied whole.
  RopeInsertResult r = rope_.insert(pos, FugueSpan{.id = id, .real_id = real, .status = {}, .diff_status = std::nullopt, .head = {},
                                              .origin_left = std::nullopt, .origin_right = std::nullopt, .content = content},
                                    [this](ID x) { return id_to_cursor_.get_insert(x); }, view);
  id_to_cursor_.push_insert(id.peer, id.counter, r.leaf, static_cast<std::uint32_t>(n));
  // Most inserts cut nothing: no call for them.
  if (!r.split.empty()) update_insert_by_split(r.split);
  // A run that ends at or below counter 0 leaves both versions alone.
  const Counter end = saturating_counter_add(id.counter, static_cast<std::int64_t>(n));
  if (update_versions && end > 0) {
    // Placed by the head, the insert is not at the current version.
    if (view == RopeView::status) raise_to_at_least(current_vv_, id.peer, end);
    raise_to_at_least(applied_vv_, id.peer, end);
  }
}

// Makes the peer's operations from its current counter up to `end` visible on the status itself.
// It leaves current_vv_ as it is: the caller raises it, and checks first that the units are not
// visible already.
void Tracker::forward_applied(PeerID peer, Counter end) {
  // The checkout's list: no checkout runs meanwhile, and a replay that meets held units calls
  // this for many operations.
  std::vector<LeafUpdate>& updates = checkout_updates_;
  updates.clear();
  forward(IdSpan{peer, CounterSpan{current_vv_.counter_of(peer), end}}, updates);
  id_to_cursor_.update_insert_many(rope_.update(updates, false));
}

// Counts the leading units of [first, first + n) that are already applied, and makes them visible.
// `applied` must be at least `first`, as the result is an unsigned difference. With first 10 and n
// 5, applied 12 gives 2 and leaves current_vv_ for the insert of the rest to raise; applied 20
// gives 5 and raises it to 15 here.
std::uint64_t Tracker::take_held_prefix(PeerID peer, Counter first, std::uint64_t n, Counter applied) {
  const std::int64_t last = std::int64_t{first} + static_cast<std::int64_t>(n) - 1;
  const Counter end = saturating_counter_add(first, static_cast<std::int64_t>(n));
  if (!(last >= 0 && current_vv_.counter_of(peer) > last)) forward_applied(peer, end);
  if (last < applied) {
    if (last >= 0) raise_to_at_least(current_vv_, peer, end);
    return n;
  }
  return static_cast<std::uint64_t>(std::int64_t{applied} - first);
}

void Tracker::insert_checked(IdFull id, std::uint64_t pos, RichtextChunk content) {
  // A held id is not inserted a second time: its unit is shown again if hidden, and the current
  // version is raised over it.
  if (applied_vv_.counter_of(id.peer) > id.counter) {
    const Counter next = saturating_counter_add(id.counter, 1);
    if (!(current_vv_.counter_of(id.peer) > id.counter)) forward_applied(id.peer, next);
    raise_to_at_least(current_vv_, id.peer, next);
    return;
  }
  insert(pos, content, id, true);
}

// Deletes `len` units at `pos` for the operations from `op` on. Operations already applied are
// only made visible again; a delete that is held in part is cut down to its new tail, which then
// runs as a delete of its own.
void Tracker::delete_span(ID op, ID target, std::uint64_t pos, std::uint64_t len, bool reversed) {
  if (len > UINT32_MAX) fault("a tracker delete is longer than 4294967295 units");
  const std::int64_t last = std::int64_t{op.counter} + static_cast<std::int64_t>(len) - 1;
  const Counter applied = applied_vv_.counter_of(op.peer);
  if (op.counter < applied) {
    if (!(last >= 0 && current_vv_.counter_of(op.peer) > last)) {
      forward_applied(op.peer, saturating_counter_add(op.counter, static_cast<std::int64_t>(len)));
    }
    if (last < applied) {
      if (last >= 0) raise_to_at_least(current_vv_, op.peer, saturating_counter_add(op.counter, static_cast<std::int64_t>(len)));
      return;
    }
    // With op counter 10, len 5 and applied 12, k is 2: three units remain, from op counter 12. A
    // forward target moves on by 2. A reversed delete takes its units from the highest counter
    // down, so what remains keeps the same start.
    const auto k = static_cast<std::uint64_t>(std::int64_t{applied} - op.counter);
    len -= k;
    op.counter = applied;
    if (!reversed) target.counter = saturating_counter_add(target.counter, static_cast<std::int64_t>(k));
  }
  const RopeView view = std::exchange(place_view_, RopeView::status);
  std::vector<IdSpan>& removed = removed_scratch_;
  removed.clear();
  const std::vector<SplitLeaf>& moved = rope_.delete_span(target, pos, len, reversed, [&](const FugueSpan& p) {
    const Counter c = p.id.counter;
    const auto n = static_cast<std::int64_t>(p.rle_len());
    // A reversed piece runs downwards with its end excluded: three units from counter 4 become 6
    // to 3, which stands for 6, 5, 4.
    removed.push_back(reversed ? IdSpan{p.id.peer, CounterSpan{saturating_counter_add(c, n - 1), saturating_counter_add(c, -1)}}
                               : IdSpan{p.id.peer, CounterSpan{c, saturating_counter_add(c, n)}});
  }, view);
  // Each removed piece uses up as many delete counters as it has units. At op counter 10, pieces
  // of 3 and 2 units are recorded at 10 and 13.
  Counter t = op.counter;
  for (const IdSpan& s : removed) {
    id_to_cursor_.push_delete(op.peer, t, s);
    t = saturating_counter_add(t, s.counter.content_len());
  }
  if (!moved.empty()) id_to_cursor_.update_insert_many(moved);
  const Counter end = saturating_counter_add(op.counter, static_cast<std::int64_t>(len));
  if (end > 0) {
    if (view == RopeView::status) raise_to_at_least(current_vv_, op.peer, end);
    raise_to_at_least(applied_vv_, op.peer, end);
  }
}

// Moves one element: the unit at from_pos is deleted and an anchor carrying the move's id is
// inserted at to_pos. The id map then ties that id to both the removed unit and the anchor's leaf,
// so a checkout can undo or redo the two together.
void Tracker::move_item(IdFull op_id, ID deleted_id, std::uint64_t from_pos, std::uint64_t to_pos) {
  // A move is placed at the current version only: one readied for the head moves there first
  // (the head's visibility is the operation's).
  if (std::exchange(place_view_, RopeView::status) == RopeView::head) checkout(applied_vv_, false);
  const PeerID peer = op_id.peer;
  const Counter counter = op_id.counter;
  if (applied_vv_.counter_of(peer) > counter) {
    const Counter next = saturating_counter_add(counter, 1);
    if (!(current_vv_.counter_of(peer) > counter)) forward_applied(peer, next);
    raise_to_at_least(current_vv_, peer, next);
    return;
  }
  std::optional<ID> moved;
  // The map is re-pointed before the insert below, because that insert finds leaves through
  // get_insert. The callback keeps the id of the unit really removed, since deleted_id may be the
  // unknown source.
  id_to_cursor_.update_insert_many(rope_.delete_span(deleted_id, from_pos, 1, false, [&](const FugueSpan& p) {
    moved = ID{p.id.peer, p.id.counter};
  }));
  FugueSpan anchor;
  anchor.id = op_id;
  if (peer != kPeerIdMax) {
    auto real = CompactId::make(peer, counter);
    if (!real) fault("a counter of 2147483647 has no compact id");
    anchor.real_id = real;
  }
  anchor.content = RichtextChunk::move_anchor();
  RopeInsertResult r = rope_.insert(to_pos, std::move(anchor), [this](ID x) { return id_to_cursor_.get_insert(x); });
  update_insert_by_split(r.split);
  if (!moved) fault("a move removed no element");
  id_to_cursor_.push(peer, counter, MoveCursor{*moved, r.leaf});
  // The sum below does not saturate, so the largest counter has to be left out.
  if (counter <= INT32_MAX - 1) {
    raise_to_at_least(current_vv_, peer, counter + 1);
    raise_to_at_least(applied_vv_, peer, counter + 1);
  }
}

// Adds `diff` to the delete count of the units that a delete or a move took away. A source is an
// inserted unit or the anchor of an earlier move; a delete cannot be one. `visited` is set when a
// piece is found and is never cleared here.
void Tracker::source_updates(const IdSpan& ids, std::int16_t diff, std::vector<LeafUpdate>& updates, bool& visited) const {
  id_to_cursor_.for_each_piece(ids, source_leaves_, [&](const IdCursorPiece& p) {
    visited = true;
    switch (p.kind) {
      case IdCursorPiece::Kind::Insert:
        updates.push_back(LeafUpdate{p.leaf, p.span, diff, std::nullopt});
        break;
      case IdCursorPiece::Kind::Move:
        updates.push_back(LeafUpdate{p.leaf, one_unit(p.op), diff, std::nullopt});
        break;
      case IdCursorPiece::Kind::Delete:
        fault(kUnreachable);
    }
  });
}

// Forward (`back` false) makes the span's operations visible, retreat (`back` true) hides them:
// inserts lose or gain their future flag, deletes' targets lose or gain one delete, and a move
// does both to its source and its anchor.
void Tracker::collect_updates(const IdSpan& span, bool back, std::vector<LeafUpdate>& updates) const {
  const std::int16_t diff = back ? -1 : 1;
  // This walk uses collect_leaves_ and the nested one in source_updates uses source_leaves_: with
  // one shared list the inner walk would overwrite what the outer one is still reading.
  id_to_cursor_.for_each_piece(span, collect_leaves_, [&](const IdCursorPiece& p) {
    bool visited = false;
    switch (p.kind) {
      case IdCursorPiece::Kind::Insert:
        updates.push_back(LeafUpdate{p.leaf, p.span, 0, back});
        break;
      case IdCursorPiece::Kind::Delete:
        source_updates(p.span, diff, updates, visited);
        break;
      case IdCursorPiece::Kind::Move:
        source_updates(one_unit(p.from), diff, updates, visited);
        // Hiding a move must give its source back, so a source that is not found is a fault. Going
        // forward, it is let pass.
        if (back && !visited) fault("assertion failed: visited");
        updates.push_back(LeafUpdate{p.leaf, one_unit(p.op), 0, back});
        break;
    }
  });
}

void Tracker::forward(const IdSpan& span, std::vector<LeafUpdate>& updates) const { collect_updates(span, false, updates); }

// Moves the status to `vv`, or, with on_diff_status, keeps the status and marks where `vv` would
// differ from it.
void Tracker::checkout(const VersionVector& vv, bool on_diff_status) {
  place_view_ = RopeView::status;
  if (on_diff_status && rope_.pinning()) fault("a difference was asked for inside a pinned replay");
  if (on_diff_status && rope_.head_marking()) fault("a difference on the status was asked for inside a head replay");
  // The marks can be taken over only if they lead from the current version to `vv` and the rope's
  // edit count is the one noted when they were made.
  if (!on_diff_status && marks_.valid && marks_.rope_edits == rope_.edits() && marks_.to == vv &&
      marks_.from == current_vv_ && !rope_.pinning()) {
    // The marks of the last checkout on the diff status hold exactly this version's visibility
    // where it differs from the current one, and nothing has changed since: they become it.
    rope_.take_diff_status();
    current_vv_ = vv;
    marks_.valid = false;
    return;
  }
  // Marks left by an earlier difference would mix with the new ones.
  if (on_diff_status) rope_.clear_diff_status();
  std::vector<LeafUpdate>& updates = checkout_updates_;
  updates.clear();
  // From {1: 5, 2: 3} to {1: 3, 2: 7}, this hides counters 3 and 4 of peer 1, and the next walk
  // shows 3 to 6 of peer 2. Both walks compare with current_vv_, so it may change only after them.
  for_each_counters_above(current_vv_, vv, [&](PeerID peer, Counter start, Counter end) {
    collect_updates(IdSpan{peer, CounterSpan{start, end}}, true, updates);
  });
  for_each_counters_above(vv, current_vv_, [&](PeerID peer, Counter start, Counter end) {
    forward(IdSpan{peer, CounterSpan{start, end}}, updates);
  });
  // With the diff status the version stays where it was: only the diff marks move.
  if (!on_diff_status) current_vv_ = vv;
  // A replay checks out the version it is at for most changes: nothing moves then.
  if (!updates.empty()) id_to_cursor_.update_insert_many(rope_.update(updates, on_diff_status));
  // A plain checkout moves the status the marks were measured from, so it also ends their
  // validity.
  marks_.valid = on_diff_status;
  if (on_diff_status) {
    marks_.to = vv;
    marks_.from = current_vv_;
    marks_.rope_edits = rope_.edits();
  }
}

// Runs one public call. A failure may stop between a rope edit and its id map update, so any
// error, returned or raised as a fault, marks the tracker broken and later calls are refused.
template <class F>
Result<void> Tracker::guarded(F&& body) {
  if (broken_) return fail(VornError::unknown(kBroken));
  Result<void> r = guard_entry([&]() -> Result<void> { return body(); });
  if (!r) broken_ = true;
  return r;
}

Result<void> Tracker::apply_move(IdFull op_id, IdLp elem, std::uint64_t from_pos, std::uint64_t to_pos,
                                 MoveSourceLookup* history) {
  return guarded([&]() -> Result<void> {
    // A move the current version already covers has nothing to place or show.
    if (current_vv_.counter_of(op_id.peer) > op_id.counter) return {};
    ID deleted = kUnknownMoveSource;
    if (history) {
      // The source is looked up at current_vv_, so the tracker must already be at the move's
      // version. Without a history the unknown source stands in. An error here breaks the tracker
      // too, although the rope is still untouched.
      Result<std::optional<ID>> source = history->visible_source(elem, current_vv_);
      if (!source) return fail(source.error());
      if (!*source) return fail(VornError::unknown("moved element should have a visible source position"));
      deleted = **source;
    }
    move_item(op_id, deleted, from_pos, to_pos);
    return {};
  });
}

Result<void> Tracker::try_insert(std::uint64_t pos, RichtextChunk content, IdFull id) {
  return guarded([&]() -> Result<void> {
    insert(pos, content, id, true);
    return {};
  });
}

Result<void> Tracker::try_delete(ID op, ID target, std::uint64_t pos, std::uint64_t len, bool reversed) {
  return guarded([&]() -> Result<void> {
    delete_span(op, target, pos, len, reversed);
    return {};
  });
}

Result<void> Tracker::try_checkout(const VersionVector& vv, bool on_diff_status) {
  return guarded([&]() -> Result<void> {
    checkout(vv, on_diff_status);
    return {};
  });
}

std::vector<RopeDelta> Tracker::diff_steps(RopeView view) const {
  std::vector<RopeDelta> out;
  TrackerRope::DiffIter it = rope_.diff(view);
  while (auto step = it.next()) out.push_back(std::move(*step));
  diff_nodes_visited_ = it.nodes_visited();
  return out;
}

// Readies the tracker for an operation made at `vv`.
Result<void> Tracker::try_checkout_for_op(const VersionVector& vv) {
  return guarded([&]() -> Result<void> {
    // If `vv` covers all that is applied, nothing needs hiding, so the next operation can be
    // placed by the head and the status stays put. With {1: 5} applied, {1: 5, 2: 3} takes this
    // way, while {1: 4} needs a real checkout.
    if (!rope_.head_marking() && !rope_.pinning() && applied_vv_ <= vv) {
      place_view_ = RopeView::head;
      return {};
    }
    checkout(vv, false);
    return {};
  });
}

Result<void> Tracker::try_begin_head_replay() {
  return guarded([&]() -> Result<void> {
    if (rope_.pinning() || rope_.head_marking()) fault("a head replay was begun inside a pinned or head replay");
    place_view_ = RopeView::status;
    rope_.clear_diff_status();
    rope_.set_head_marking(true);
    return {};
  });
}

// The steps returned are a view into head_steps_, so they last only until that list is next
// changed.
Result<std::span<const RopeDelta>> Tracker::try_end_head_replay() {
  if (broken_) return fail(VornError::unknown(kBroken));
  Result<std::span<const RopeDelta>> r = guard_entry([&]() -> Result<std::span<const RopeDelta>> {
    if (!rope_.head_marking()) fault("a head replay was ended that was not begun");
    place_view_ = RopeView::status;
    rope_.take_head_marks(head_steps_, diff_nodes_visited_);
    return std::span<const RopeDelta>(head_steps_);
  });
  if (!r) broken_ = true;
  return r;
}

// Between this call and try_end_pinned_replay the status may move as operations are replayed; the
// end puts visibility and version back to where they were here.
Result<void> Tracker::try_begin_pinned_replay() {
  return guarded([&]() -> Result<void> {
    if (rope_.pinning()) fault("a pinned replay was begun inside another");
    if (rope_.head_marking()) fault("a pinned replay was begun inside a head replay");
    rope_.clear_diff_status();
    pinned_vv_ = current_vv_;
    rope_.set_pinning(true);
    return {};
  });
}

Result<void> Tracker::try_end_pinned_replay() {
  return guarded([&]() -> Result<void> {
    if (!rope_.pinning()) fault("a pinned replay was ended that was not begun");
    rope_.restore_pinned();
    // The version must go back together with the rope's visibility, or later checkouts would
    // compute their moves from the wrong start.
    current_vv_ = std::move(pinned_vv_);
    pinned_vv_ = VersionVector{};
    return {};
  });
}

// Lists the steps from an empty document to `vv` and leaves the tracker at `vv`.
Result<std::vector<RopeDelta>> Tracker::try_diff_from_empty(const VersionVector& vv) {
  if (broken_) return fail(VornError::unknown(kBroken));
  Result<std::vector<RopeDelta>> r = guard_entry([&]() -> Result<std::vector<RopeDelta>> {
    if (rope_.pinning()) fault("a difference was asked for inside a pinned replay");
    checkout(vv, false);
    if (auto steps = rope_.steps_from_empty(diff_nodes_visited_)) return std::move(*steps);
    // When the rope gives no direct answer, the status goes to the empty version, `vv` is marked
    // on the diff status, and the steps are read from the marks.
    checkout(VersionVector{}, false);
    checkout(vv, true);
    std::vector<RopeDelta> out = diff_steps();
    // Reading the steps changes no version, so this checkout can take over the marks just made
    // instead of walking the operations again.
    checkout(vv, false);
    return out;
  });
  if (!r) broken_ = true;
  return r;
}

// Reads the marks of the last checkout on the diff status, so that checkout must come first. The
// call is const, yet a failure still marks the tracker broken.
Result<std::vector<RopeDelta>> Tracker::try_diff() const {
  if (broken_) return fail(VornError::unknown(kBroken));
  Result<std::vector<RopeDelta>> r = guard_entry([&]() -> Result<std::vector<RopeDelta>> {
    if (rope_.pinning()) fault("a difference was asked for inside a pinned replay");
    if (rope_.head_marking()) fault("a difference on the status was asked for inside a head replay");
    return diff_steps();
  });
  if (!r) broken_ = true;
  return r;
}

}  // namespace vorn
