#include "crdt/container/richtext/tracker/tracker_rope.h"

#include <algorithm>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

constexpr const char* kNoCompact = "a counter of 2147483647 has no compact id";

CompactId compact(PeerID peer, std::int64_t counter) {
  if (counter < INT32_MIN || counter > INT32_MAX) fault(kNoCompact);
  auto c = CompactId::make(peer, static_cast<Counter>(counter));
  if (!c) fault(kNoCompact);
  return *c;
}

std::uint64_t active_len(const CrdtRopeCache& c, RopeView view = RopeView::status) {
  const std::int32_t n = view == RopeView::head ? c.c : c.a;
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

const SpanStatus& status_in(const FugueSpan& e, RopeView view) { return view == RopeView::head ? e.head : e.status; }

// Keeps a unit's visibility from before its first change while the rope pins.
void keep_pinned_status(FugueSpan& span, bool pinning) {
  if (pinning && !span.diff_status) span.diff_status = span.status;
}

// A delete's effect on the head: at once, or while head marking in the unit's mark.
void delete_at_head(FugueSpan& span, bool head_marking) {
  if (!head_marking) {
    span.head.delete_times = 1;
    return;
  }
  if (!span.diff_status) span.diff_status = span.head;
  span.diff_status->delete_times = 1;
}

// The fault of a leaf handle that names no live leaf. Its text is built here, out of the way,
// so that elem(), which nearly every step of an edit calls, stays small enough to inline.
[[noreturn]] void fault_leaf_not_live() { fault("a tracker leaf is not live"); }

}  // namespace

const FugueSpan& TrackerRope::elem(LeafIndex leaf) const {
  const FugueSpan* e = tree_.get_elem(leaf);
  if (!e) fault_leaf_not_live();
  return *e;
}

LeafIndex TrackerRope::push_first(FugueSpan span) {
  ++edits_;
  if (!tree_.is_empty()) fault("the tracker rope already has elements");
  return tree_.push(std::move(span)).leaf;
}

namespace {

// The step of an element whose visibility the difference changes: its deletion when it was
// visible, else its insertion.
RopeDelta visibility_step(const FugueSpan& e, bool was_visible) {
  if (was_visible) return RopeDelta{RopeDelta::Kind::Delete, e.rle_len(), {}, {}, {}};
  if (!e.real_id) fault("an element made visible has no real id");
  RopeDelta step{RopeDelta::Kind::Insert, 0, e.content, e.real_id->id(), std::nullopt};
  if (e.id.peer != kPeerIdMax) step.lamport = e.id.lamport;
  return step;
}

// The descent of find_active with its view and its side fixed, so that the loop over a node's
// children reads one field per child and takes no branch on either. Returns the leaf reached,
// what is left of the position in it, and whether every child was passed at some level; none
// when the walk meets a node without children.
template <bool kRight, bool kHead>
std::optional<LeafIndex> descend_active(const CrdtRope& tree, std::uint64_t& left, bool& all_passed) {
  // A rope that never held an element has no root yet.
  if (!tree.root_node()) return std::nullopt;
  NodeIndex node = tree.root();
  for (;;) {
    const auto* n = tree.get_internal(node.index);
    if (!n) fault("a tracker node is not live");
    if (n->children.empty()) return std::nullopt;
    const Child<CrdtRopeCache>* c = n->children.begin();
    const Child<CrdtRopeCache>* const last = n->children.end() - 1;
    for (; c != last; ++c) {
      const std::int32_t field = kHead ? c->cache.c : c->cache.a;
      const std::uint64_t len = field > 0 ? static_cast<std::uint64_t>(field) : 0;
      if (kRight ? left < len : left <= len) break;
      left -= len;
    }
    if (c == last) {
      // The last child is entered with what was left before it; the position lies past the
      // node's children when it passes that child too.
      const std::int32_t field = kHead ? c->cache.c : c->cache.a;
      const std::uint64_t len = field > 0 ? static_cast<std::uint64_t>(field) : 0;
      if (kRight ? left >= len : left > len) all_passed = true;
    }
    node = c->index;
    if (node.is_leaf()) return LeafIndex{node.index};
  }
}

}  // namespace

std::optional<TrackerRope::Found> TrackerRope::find_active(std::uint64_t pos, bool right, RopeView view) const {
  // An empty rope needs no test of its own: the descent finds no child at its root.
  std::uint64_t left = pos;
  bool all_passed = false;
  const bool head = view == RopeView::head;
  const std::optional<LeafIndex> leaf = right ? (head ? descend_active<true, true>(tree_, left, all_passed)
                                       : descend_active<true, false>(tree_, left, all_passed))
                               : (head ? descend_active<false, true>(tree_, left, all_passed)
                                       : descend_active<false, false>(tree_, left, all_passed));
  if (!leaf) return std::nullopt;
  const FugueSpan& e = elem(*leaf);
  Found f;
  f.cursor.leaf = *leaf;
  if (status_in(e, view).is_active()) {
    f.cursor.offset = left;
    f.found = left < e.rle_len();
  } else {
    f.cursor.offset = right ? left : 0;
    f.found = left == 0;
  }
  if (all_passed) f.found = false;
  return f;
}

std::optional<TrackerRope::Found> TrackerRope::find_active_pos_left(std::uint64_t pos, RopeView view) const {
  return find_active(pos, false, view);
}
std::optional<TrackerRope::Found> TrackerRope::find_active_pos_right(std::uint64_t pos, RopeView view) const {
  return find_active(pos, true, view);
}

CrdtRope::Leaf* TrackerRope::continues_last_insert(std::uint64_t pos, const IdFull& id, RopeView view) {
  const LastInsert& last = last_insert_;
  if (!last.valid || last.edits != edits_ || last.view != view || last.end_pos != pos || last.peer != id.peer ||
      last.end_counter != std::int64_t{id.counter}) {
    return nullptr;
  }
  // The leaf's span must still end with the last insert's last unit and count in `view`; a span
  // joined in front of its leaf's span, for one, does not.
  CrdtRope::Leaf* l = tree_.get_leaf_mut(last.leaf);
  if (!l) return nullptr;
  const FugueSpan& e = l->elem;
  const bool goes_on = e.id.peer == id.peer &&
                       std::int64_t{e.id.counter} + static_cast<std::int64_t>(e.rle_len()) == last.end_counter &&
                       status_in(e, view).is_active();
  return goes_on ? l : nullptr;
}

TrackerRope::Place TrackerRope::find_place(std::uint64_t pos, RopeView view, const std::optional<TreeCursor>& known_left) {
  std::vector<LeafIndex>& between = scratch_.between;
  between.clear();
  Place place;
  // The search by the left rule lands in the element of the visible unit before `pos`, right
  // after that unit: every element before it holds fewer visible units than `pos`, and that
  // element is visible as a whole.
  place.start = known_left ? TreeCursor{known_left->leaf, known_left->offset + 1} : find_active_pos_left(pos, view)->cursor;
  const TreeCursor& start = place.start;
  {
    const FugueSpan& s = elem(start.leaf);
    if (start.offset > 0) {
      if (s.rle_len() < start.offset) fault("assertion failed: left_node.elem().rle_len() >= start.offset()");
      place.origin_left = compact(s.id.peer, std::int64_t{s.id.counter} + static_cast<std::int64_t>(start.offset) - 1);
    } else if (auto prev = tree_.leaf_before(start.leaf)) {
      const FugueSpan& p = elem(prev->leaf);
      if (p.rle_len() == 0) fault("assertion failed: left_node.elem().rle_len() > 0");
      place.origin_left = compact(p.id.peer, std::int64_t{p.id.counter} + static_cast<std::int64_t>(p.rle_len()) - 1);
    }
  }
  // The future elements right of the start position, then the first element in the version.
  std::optional<LeafIndex> cur = start.leaf;
  bool first = true;
  while (cur) {
    const FugueSpan& e = elem(*cur);
    if (!(first && start.offset == e.rle_len())) {
      if (status_in(e, view).future) {
        between.push_back(*cur);
      } else {
        std::uint64_t at = first ? start.offset : 0;
        place.origin_right = compact(e.id.peer, std::int64_t{e.id.counter} + static_cast<std::int64_t>(at));
        if ((first && at > 0) || e.origin_left == place.origin_left) place.right_parent = TreeCursor{*cur, at};
        break;
      }
    }
    first = false;
    auto next = tree_.leaf_after(*cur);
    cur = next ? std::optional<LeafIndex>(next->leaf) : std::nullopt;
  }
  return place;
}

TrackerRope::Place TrackerRope::continued_place(const FugueSpan& s) {
  // The search would start at the end of the last insert's span. Right of it lie the future
  // elements the last insert did not pass, then its right origin, the first unit not future:
  // that is the right origin again. No element can name the last insert's last unit as its left
  // origin (it was made just now, after every other element), so the pass over the concurrent
  // siblings stops at the first future element, and the insert goes at the start.
  scratch_.between.clear();
  Place place;
  place.start = TreeCursor{last_insert_.leaf, s.rle_len()};
  place.origin_left = compact(s.id.peer, std::int64_t{s.id.counter} + static_cast<std::int64_t>(s.rle_len()) - 1);
  place.origin_right = last_insert_.origin_right;
  return place;
}

// Inlined into both joins of an insert: a call of its own cost typing 0.3% of a load.
[[gnu::always_inline]] inline RopeInsertResult TrackerRope::grow_by(CrdtRope::Leaf& node, LeafIndex leaf, FugueSpan&& span,
                                                                   std::uint64_t pos, RopeView view,
                                                                   std::optional<CompactId> origin_right) {
  // Typing that goes on from the element left of it (the common case of a replay): the element
  // grows in place, no leaf is made, and the caches on its path change by the element's
  // difference in one walk up, known from the new span without a second count.
  FugueSpan& e = node.elem;
  const std::uint64_t at = e.rle_len();
  const std::uint64_t n = span.rle_len();
  const PeerID peer = span.id.peer;
  const std::int64_t end_counter = std::int64_t{span.id.counter} + static_cast<std::int64_t>(n);
  const CrdtRopeCache::Diff grown = e.join_diff(span);
  e.join_back(std::move(span));
  tree_.add_leaf_cache_diff(node, leaf, grown);
  last_insert_ = LastInsert{true, edits_, view, pos + n, leaf, peer, end_counter, origin_right};
  // The insert's last unit, when it counts in `view`, stands at the position before the end: a
  // backspace right after typing deletes it without a search.
  if (status_in(e, view).is_active()) last_unit_ = KnownUnit{true, edits_, view, pos + n - 1, TreeCursor{leaf, at + n - 1}};
  scratch_.insert_split.clear();
  return RopeInsertResult{leaf, scratch_.insert_split};
}

RopeInsertResult TrackerRope::insert(std::uint64_t pos, FugueSpan&& span, const LeafLookup& lookup, RopeView view) {
  // Held from here to the join below: nothing in between edits the tree.
  CrdtRope::Leaf* const continued = continues_last_insert(pos, span.id, view);
  const LeafIndex continued_leaf = last_insert_.leaf;
  // Typing right after a backspace (or after another author's insert) starts where the last edit
  // left its known unit; a continued insert needs no place.
  std::optional<TreeCursor> known_left;
  if (!continued && last_unit_.valid && last_unit_.edits == edits_ && last_unit_.view == view && last_unit_.pos + 1 == pos) {
    known_left = last_unit_.cursor;
  }
  last_insert_.valid = false;
  last_unit_.valid = false;
  ++edits_;
  // Placed by the head: the current version does not hold it.
  if (view == RopeView::head) span.status = SpanStatus{true, 0};
  span.head = SpanStatus{};
  // Inserted while pinning: not visible at the version pinning began at.
  if (pinning_) span.diff_status = SpanStatus{true, 0};
  // Inserted while head marking: new at the head, which stays at the marking's start.
  if (head_marking_) {
    span.head = SpanStatus{true, 0};
    span.diff_status = SpanStatus{};
  }
  // A continued insert has the leaf of the last one: the rope is not empty.
  if (!continued && tree_.is_empty()) {
    if (pos != 0) fault("an insert into an empty tracker must be at position 0");
    scratch_.insert_split.clear();
    return RopeInsertResult{tree_.push(std::move(span)).leaf, scratch_.insert_split};
  }
  if (pos > active_len(tree_.tree_cache(), view)) fault("an insert position lies past the tracker's active length");
  if (continued) {
    // Typing on (most inserts of a replay): the place is the end of the last insert's element,
    // with the origins continued_place() gives, and that element takes the span in the common
    // case. It grows there as below, with no place built, copied and passed over first.
    FugueSpan& e = continued->elem;
    const std::uint64_t at = e.rle_len();
    span.origin_left = compact(e.id.peer, std::int64_t{e.id.counter} + static_cast<std::int64_t>(at) - 1);
    span.origin_right = last_insert_.origin_right;
    if (e.can_join(span)) return grow_by(*continued, continued_leaf, std::move(span), pos, view, last_insert_.origin_right);
  }
  const Place place = continued ? continued_place(continued->elem) : find_place(pos, view, known_left);
  const std::vector<LeafIndex>& between = scratch_.between;
  const TreeCursor& start = place.start;
  const std::optional<CompactId>& origin_left = place.origin_left;
  const std::optional<CompactId>& origin_right = place.origin_right;
  const std::optional<TreeCursor>& right_parent = place.right_parent;
  span.origin_left = origin_left;
  span.origin_right = origin_right;

  TreeCursor at = start;
  if (!between.empty()) {
    bool scanning = false;
    std::vector<IdSpan>& visited = scratch_.visited;
    visited.clear();
    auto in_visited = [&](const CompactId& id) {
      for (const IdSpan& v : visited) {
        if (v.peer == id.peer() && id.counter() >= v.counter.start && id.counter() < v.counter.end) return true;
      }
      return false;
    };
    for (LeafIndex o_leaf : between) {
      const FugueSpan& o = elem(o_leaf);
      if (o.origin_left != origin_left && (!o.origin_left || !in_visited(*o.origin_left))) break;
      visited.push_back(IdSpan{o.id.peer, CounterSpan{o.id.counter, saturating_counter_add(o.id.counter, static_cast<std::int64_t>(o.rle_len()))}});
      if (o.origin_left == origin_left) {
        if (o.origin_right == origin_right) {
          if (o.id.peer > span.id.peer) break;
          scanning = false;
        } else {
          std::optional<TreeCursor> o_parent;
          if (o.origin_right) {
            ID rid = o.origin_right->id();
            std::optional<LeafIndex> rl = lookup(rid);
            if (!rl) fault("the element of a right origin cannot be found");
            const FugueSpan& r = elem(*rl);
            if (r.id.peer != rid.peer || r.id.counter != rid.counter) fault("a right origin's element starts elsewhere");
            if (r.origin_left == origin_left) o_parent = TreeCursor{*rl, 0};
          }
          CursorOrder order;
          if (!o_parent && !right_parent) {
            order = CursorOrder::Equal;
          } else if (!o_parent) {
            order = CursorOrder::Greater;
          } else if (!right_parent) {
            order = CursorOrder::Less;
          } else {
            order = tree_.compare_cursors(*o_parent, *right_parent);
          }
          if (order == CursorOrder::Less) {
            scanning = true;
          } else if (order == CursorOrder::Equal) {
            if (o.id.peer > span.id.peer) break;
            scanning = false;
          } else {
            scanning = false;
          }
        }
      }
      if (!scanning) at = TreeCursor{o_leaf, o.rle_len()};
    }
  }
  const PeerID peer = span.id.peer;
  const std::uint64_t n = span.rle_len();
  const std::int64_t end_counter = std::int64_t{span.id.counter} + static_cast<std::int64_t>(n);
  std::vector<LeafIndex>& split = scratch_.insert_split;
  split.clear();
  TreeCursor landed;
  CrdtRope::Leaf* const left_leaf = continued && at.leaf == continued_leaf ? continued : tree_.get_leaf_mut(at.leaf);
  if (!left_leaf) fault("a tracker leaf is not live");
  FugueSpan* const left = &left_leaf->elem;
  if (at.offset == left->rle_len() && left->can_join(span)) {
    return grow_by(*left_leaf, at.leaf, std::move(span), pos, view, origin_right);
  }
  if (at.offset > 0 && at.offset == left->rle_len()) {
    // At the end of an element that does not take the span (typing after another peer's text,
    // or a new run's first unit): a leaf right after it, with no second look-up of the leaf nor
    // a second join test, and no cut.
    landed = TreeCursor{tree_.insert_after_leaf(*left_leaf, at.leaf, std::move(span)), 0};
  } else {
    InsertOutcome out = tree_.insert_at_cursor(at, std::move(span));
    if (out.cut_leaf) split.push_back(*out.cut_leaf);
    landed = out.cursor;
  }
  last_insert_ = LastInsert{true, edits_, view, pos + n, landed.leaf, peer, end_counter, origin_right};
  // The insert's last unit, when it counts in `view`, stands at the position before the end: a
  // backspace right after typing deletes it without a search.
  if (status_in(elem(landed.leaf), view).is_active()) {
    last_unit_ = KnownUnit{true, edits_, view, pos + n - 1, TreeCursor{landed.leaf, landed.offset + n - 1}};
  }
  return RopeInsertResult{landed.leaf, split};
}

template <class Apply>
std::vector<SplitLeaf> TrackerRope::edit_pieces(const std::vector<PieceEdit>& edits, const Apply& apply, bool join_right) {
  std::vector<SplitLeaf> moved;
  edit_pieces_into(edits, apply, join_right, moved);
  return moved;
}

template <class Apply>
void TrackerRope::edit_pieces_into(const std::vector<PieceEdit>& edits, const Apply& apply, bool join_right,
                                   std::vector<SplitLeaf>& moved) {
  // The pieces cut off the leaves go to `cut` in leaf order, and `aside` says for each cut leaf
  // where its pieces end.
  auto& diffs = scratch_.diffs;
  auto& cut = scratch_.cut;
  auto& aside = scratch_.aside;
  auto& bounds = scratch_.bounds;
  diffs.clear();
  cut.clear();
  aside.clear();
  for (std::size_t i = 0; i < edits.size();) {
    std::size_t j = i;
    while (j < edits.size() && edits[j].leaf == edits[i].leaf) ++j;
    FugueSpan* e = tree_.get_elem_mut(edits[i].leaf);
    if (!e) fault("a tracker leaf is not live");
    const CrdtRopeCache before = e->elem_cache();
    const std::uint64_t len = e->rle_len();
    if (j == i + 1 && edits[i].start == 0 && edits[i].end == len) {
      // One edit of the whole span, the common case of a checkout: the leaf is not cut.
      if (len > 0) apply(*e, i);
      diffs.emplace_back(edits[i].leaf, CrdtRopeCache::diff(e->elem_cache(), before));
      i = j;
      continue;
    }
    bounds.assign(1, 0);
    for (std::size_t k = i; k < j; ++k) {
      if (edits[k].start > edits[k].end || edits[k].end > len) fault("a tracker edit lies outside its span");
      if (edits[k].start == edits[k].end) continue;
      for (std::uint64_t p : {edits[k].start, edits[k].end}) {
        if (p > 0 && p < len) bounds.push_back(p);
      }
    }
    // One edit's bounds (a delete's) come in order already, and its start lies before its end.
    if (j > i + 1) {
      std::sort(bounds.begin(), bounds.end());
      bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    }
    bounds.push_back(len);
    if (bounds.size() == 2) {
      for (std::size_t k = i; k < j; ++k) {
        if (edits[k].start == edits[k].end) continue;
        if (edits[k].start != 0 || edits[k].end != len) fault("a tracker edit does not cover its span");
        apply(*e, k);
      }
    } else {
      // The first piece stays in the leaf and the rest are inserted after it below. They are cut
      // from the span as it was; then the span is shortened in place to the first piece, which
      // is what slicing it from the start would make (same ids and origins), with no copy out and
      // back. Its entry in `cut` only keeps the places of the others.
      const std::size_t first = cut.size();
      cut.emplace_back();
      for (std::size_t m = 1; m + 1 < bounds.size(); ++m) cut.push_back(e->slice(bounds[m], bounds[m + 1]));
      e->content = e->content.slice(0, bounds[1]);
      for (std::size_t m = 0; m + 1 < bounds.size(); ++m) {
        FugueSpan& piece = m == 0 ? *e : cut[first + m];
        for (std::size_t k = i; k < j; ++k) {
          if (edits[k].start < edits[k].end && edits[k].start <= bounds[m] && edits[k].end >= bounds[m + 1]) {
            apply(piece, k);
          }
        }
      }
      aside.emplace_back(edits[i].leaf, cut.size());
    }
    diffs.emplace_back(edits[i].leaf, CrdtRopeCache::diff(e->elem_cache(), before));
    i = j;
  }
  if (diffs.size() == 1 && aside.size() == 1) {
    // One leaf was cut (most deletes): its pieces after the first, which stayed in the leaf.
    place_cut_pieces(aside.front().first, diffs.front().second, cut.data() + 1, aside.front().second - 1, join_right, moved);
    return;
  }
  if (!diffs.empty()) tree_.apply_leaf_cache_diffs(diffs);
  std::size_t next = 0;
  for (const auto& [leaf, end] : aside) {
    // Skip the piece that stayed in the leaf.
    insert_cut_pieces(leaf, cut.data() + next + 1, end - next - 1, join_right, moved);
    next = end;
  }
}

void TrackerRope::insert_cut_pieces(LeafIndex leaf, FugueSpan* pieces, std::size_t count, bool join_right,
                                    std::vector<SplitLeaf>& moved) {
  TreeCursor at{leaf, elem(leaf).rle_len()};
  for (std::size_t i = 0; i < count; ++i) {
    FugueSpan& piece = pieces[i];
    const IdSpan ids{piece.id.peer, CounterSpan{piece.id.counter, saturating_counter_add(piece.id.counter, static_cast<std::int64_t>(piece.rle_len()))}};
    if (join_right && i + 1 == count) {
      // The last piece ends where the element ended: when the element after it goes on from
      // it (a run of backspaces deletes the unit before the last deleted one), the piece
      // joins that element's front instead of becoming a leaf between the two.
      if (auto after = tree_.leaf_after(at.leaf); after && piece.can_join(elem(after->leaf))) at = *after;
    }
    InsertOutcome out = tree_.insert_at_cursor(at, std::move(piece));
    const LeafIndex holder = out.cursor.leaf;
    if (holder != leaf) moved.push_back(SplitLeaf{ids, holder});
    at = TreeCursor{holder, elem(holder).rle_len()};
  }
}

void TrackerRope::place_cut_pieces(LeafIndex leaf, const CrdtRopeCache::Diff& diff, FugueSpan* pieces, std::size_t count,
                                   bool join_right, std::vector<SplitLeaf>& moved) {
  // The pieces all go right after the leaf, where inserting them one by one would put them, and
  // the caches above its parent go up once for all of them.
  auto& ids = scratch_.piece_ids;
  ids.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const FugueSpan& piece = pieces[i];
    ids.push_back(IdSpan{piece.id.peer, CounterSpan{piece.id.counter, saturating_counter_add(piece.id.counter, static_cast<std::int64_t>(piece.rle_len()))}});
  }
  // The last piece that joins the front of the element after the leaf (see insert_cut_pieces)
  // goes there on its own after the others: they all lie between the leaf and that element.
  std::optional<TreeCursor> join_at;
  if (join_right) {
    if (auto after = tree_.leaf_after(leaf); after && pieces[count - 1].can_join(elem(after->leaf))) join_at = *after;
  }
  const std::size_t placed_count = count - (join_at ? 1 : 0);
  const bool placed = tree_.put_after_leaf(leaf, diff, pieces, placed_count, [&](std::size_t i, LeafIndex holder) {
    if (holder != leaf) moved.push_back(SplitLeaf{ids[i], holder});
  });
  if (placed) {
    if (join_at) {
      TreeCursor at = *join_at;
      InsertOutcome out = tree_.insert_at_cursor(at, std::move(pieces[count - 1]));
      if (out.cursor.leaf != leaf) moved.push_back(SplitLeaf{ids.back(), out.cursor.leaf});
    }
    return;
  }
  // The leaf's parent cannot take them all without a split: one by one, as the general edit
  // puts the pieces of several leaves.
  tree_.add_leaf_cache_diff(leaf, diff);
  insert_cut_pieces(leaf, pieces, count, join_right, moved);
}

template <class Mark>
void TrackerRope::delete_within_leaf(LeafIndex leaf, std::uint64_t from, std::uint64_t to, const Mark& mark,
                                     std::vector<SplitLeaf>& moved) {
  CrdtRope::Leaf* node = tree_.get_leaf_mut(leaf);
  if (!node) fault_leaf_not_live();
  FugueSpan& e = node->elem;
  const CrdtRopeCache before = e.elem_cache();
  const std::uint64_t len = e.rle_len();
  if (from == 0 && to == len) {
    // The whole span: no cut, and its path up the tree takes the difference.
    mark(e);
    tree_.add_leaf_cache_diff(*node, leaf, CrdtRopeCache::diff(e.elem_cache(), before));
    return;
  }
  // The spans cut off after the one that stays in the leaf, sliced from the span as it was: the
  // deleted units when a kept front goes before them, then the units after the delete. The span
  // is then shortened in place to its front, as a slice from its start would make it.
  FugueSpan cuts[2];
  std::size_t count = 0;
  if (from > 0) cuts[count++] = e.slice(from, to);
  if (to < len) cuts[count++] = e.slice(to, len);
  e.content = e.content.slice(0, from > 0 ? from : to);
  mark(from > 0 ? cuts[0] : e);
  place_cut_pieces(leaf, CrdtRopeCache::diff(e.elem_cache(), before), cuts, count, true, moved);
}

const std::vector<SplitLeaf>& TrackerRope::delete_span(ID start_id, std::uint64_t pos, std::uint64_t len, bool reversed,
                                                       const DeleteReport& report, RopeView view) {
  std::vector<SplitLeaf>& moved = scratch_.delete_moved;
  moved.clear();
  if (len == 0) {
    ++edits_;
    return moved;
  }
  if (reversed && len > 1) {
    // Each unit's delete below counts as an edit of its own.
    for (std::uint64_t i = len; i-- > 0;) {
      ID one{start_id.peer, saturating_counter_add(start_id.counter, static_cast<std::int64_t>(i))};
      delete_forward(one, pos + i, 1, report, view, moved);
    }
    return moved;
  }
  delete_forward(start_id, pos, len, report, view, moved);
  return moved;
}

void TrackerRope::delete_forward(ID start_id, std::uint64_t pos, std::uint64_t len, const DeleteReport& report, RopeView view,
                                 std::vector<SplitLeaf>& moved) {
  // The unit the last insert or delete left known, when nothing changed since, is the one at
  // `pos` without a search.
  const bool known = last_unit_.valid && last_unit_.edits == edits_ && last_unit_.view == view && last_unit_.pos == pos;
  last_unit_.valid = false;
  ++edits_;
  if (pos + len > active_len(tree_.tree_cache(), view)) fault("a delete reaches past the tracker's active length");
  Found s = known ? Found{last_unit_.cursor, true} : *find_active_pos_right(pos, view);
  ID running = start_id;
  auto mark = [&](FugueSpan& span) {
    if (report) report(span);
    if (view == RopeView::status) {
      keep_pinned_status(span, pinning_);
      span.status.delete_times = 1;
    }
    delete_at_head(span, head_marking_);
    if (!span.real_id) span.real_id = compact(running.peer, running.counter);
    running.counter = saturating_counter_add(running.counter, static_cast<std::int64_t>(span.rle_len()));
  };
  // The units before the cut stay at the front of the first edited leaf, unchanged and at the
  // same positions: the one before the delete is the next backspace's unit.
  auto keep_unit_before = [&](const PieceEdit& first_edit) {
    if (first_edit.start > 0 && status_in(elem(first_edit.leaf), view).is_active()) {
      last_unit_ = KnownUnit{true, edits_, view, pos - 1, TreeCursor{first_edit.leaf, first_edit.start - 1}};
    }
  };
  std::vector<PieceEdit>& edits = scratch_.delete_edits;
  edits.clear();
  const FugueSpan& first = elem(s.cursor.leaf);
  if (s.cursor.offset + len <= first.rle_len()) {
    if (!status_in(first, view).is_active()) fault("assertion failed: elem.is_activated()");
    const PieceEdit only{s.cursor.leaf, s.cursor.offset, s.cursor.offset + len};
    if (!general_edits_) {
      // Most deletes lie inside one element: its short way.
      delete_within_leaf(only.leaf, only.start, only.end, mark, moved);
      keep_unit_before(only);
      return;
    }
    edits.push_back(only);
  } else {
    Found e = *find_active_pos_left(pos + len, view);
    std::optional<LeafIndex> cur = s.cursor.leaf;
    while (cur) {
      const FugueSpan& span = elem(*cur);
      std::uint64_t from = *cur == s.cursor.leaf ? s.cursor.offset : 0;
      std::uint64_t to = *cur == e.cursor.leaf ? e.cursor.offset : span.rle_len();
      if (status_in(span, view).is_active() && from < to) edits.push_back(PieceEdit{*cur, from, to});
      if (*cur == e.cursor.leaf) break;
      auto next = tree_.leaf_after(*cur);
      cur = next ? std::optional<LeafIndex>(next->leaf) : std::nullopt;
    }
  }
  if (edits.empty()) fault("a delete found no visible unit");
  const PieceEdit first_edit = edits.front();
  edit_pieces_into(edits, [&](FugueSpan& span, std::size_t) { mark(span); }, true, moved);
  keep_unit_before(first_edit);
}

std::vector<SplitLeaf> TrackerRope::update(const std::vector<LeafUpdate>& updates, bool on_diff_status) {
  ++edits_;
  // One update's change of a piece's visibility.
  auto change = [&](FugueSpan& piece, const LeafUpdate& u) {
    SpanStatus* target = &piece.status;
    if (on_diff_status) {
      if (!piece.diff_status) piece.diff_status = piece.status;
      target = &*piece.diff_status;
    } else {
      keep_pinned_status(piece, pinning_);
    }
    if (u.set_future) target->future = *u.set_future;
    target->delete_times = static_cast<std::int16_t>(static_cast<std::uint16_t>(target->delete_times) +
                                                     static_cast<std::uint16_t>(u.delete_times_diff));
  };
  // The units of its leaf's span an update names, as offsets.
  auto range = [](const FugueSpan& e, const LeafUpdate& u) {
    const std::int64_t c = e.id.counter;
    const auto len = static_cast<std::int64_t>(e.rle_len());
    const CounterSpan& s = u.id_span.counter;
    const std::int64_t lo = s.start <= s.end ? s.start : std::int64_t{s.end} + 1;
    const std::int64_t hi = lo + s.content_len();
    return std::pair{static_cast<std::uint64_t>(std::clamp<std::int64_t>(lo - c, 0, len)),
                     static_cast<std::uint64_t>(std::clamp<std::int64_t>(hi - c, 0, len))};
  };
  // An update that covers its leaf whole (most of a checkout's) changes it here, with no cut,
  // the leaves' cache differences then going up the tree together; the updates that cover only
  // some units of a leaf go to the general edit, which cuts their leaves and applies a leaf's
  // edits in their order. A unit's changes commute but for the future flag, which the last
  // update that sets it decides (delete counts add, and the status kept before the first change
  // is the same whichever comes first). So a whole update waits for the general edit only when
  // it sets the flag and an update left there before it sets the other value on the same leaf:
  // never in a checkout, which moves each peer's ids one way (a leaf holds the ids of one peer).
  // The updates left there are few and searched for the leaf; past a handful, such an update
  // waits without the search.
  constexpr std::size_t kSearchedLeftUpdates = 8;
  auto& whole = scratch_.diffs;
  whole.clear();
  // The updates left to the general edit: (leaf key, place in `updates`); sorting the pairs
  // groups them by leaf and keeps each leaf's in the order given, without a stable sort's buffer.
  auto& order = scratch_.update_order;
  order.clear();
  // How many of them set the future flag to false and to true.
  std::size_t left_setting[2] = {0, 0};
  for (std::size_t k = 0; k < updates.size(); ++k) {
    const LeafUpdate& u = updates[k];
    FugueSpan* e = tree_.get_elem_mut(u.leaf);
    if (!e) fault("a tracker leaf is not live");
    const Index& at = u.leaf.index;
    const std::uint64_t key = (std::uint64_t{at.slot} << 32) | at.generation;
    const auto [from, to] = range(*e, u);
    bool now = from == 0 && to == e->rle_len();
    if (now && u.set_future && left_setting[*u.set_future ? 0 : 1] > 0) {
      now = order.size() <= kSearchedLeftUpdates &&
            std::none_of(order.begin(), order.end(), [&](const std::pair<std::uint64_t, std::size_t>& p) {
              return p.first == key && updates[p.second].set_future == !*u.set_future;
            });
    }
    if (now) {
      // An empty span changes nothing, and its cache neither.
      if (to == 0) continue;
      const CrdtRopeCache before = e->elem_cache();
      change(*e, u);
      whole.emplace_back(u.leaf, CrdtRopeCache::diff(e->elem_cache(), before));
      continue;
    }
    order.push_back({key, k});
    if (u.set_future) ++left_setting[*u.set_future ? 1 : 0];
  }
  if (!whole.empty()) tree_.apply_leaf_cache_diffs(whole);
  if (order.empty()) return {};
  if (order.size() > 1) std::sort(order.begin(), order.end());
  std::vector<PieceEdit>& edits = scratch_.update_edits;
  edits.clear();
  for (const auto& [key, k] : order) {
    // The changes made above touch statuses only: the spans' ids and lengths are as they were.
    const auto [from, to] = range(elem(updates[k].leaf), updates[k]);
    edits.push_back(PieceEdit{updates[k].leaf, from, to});
  }
  return edit_pieces(edits, [&](FugueSpan& piece, std::size_t edit) { change(piece, updates[order[edit].second]); });
}

std::optional<std::pair<ID, std::uint64_t>> TrackerRope::id_span_at(std::uint64_t pos) const {
  if (pos >= active_len(tree_.tree_cache())) return std::nullopt;
  Found f = *find_active_pos_right(pos);
  const FugueSpan& e = elem(f.cursor.leaf);
  if (!e.status.is_active() || f.cursor.offset >= e.rle_len()) return std::nullopt;
  ID base = e.real_id ? e.real_id->id() : ID{e.id.peer, e.id.counter};
  base.counter = saturating_counter_add(base.counter, static_cast<std::int64_t>(f.cursor.offset));
  return std::pair{base, e.rle_len() - f.cursor.offset};
}

template <class Edit>
void TrackerRope::edit_marked_leaves(const Edit& edit) {
  if (tree_.tree_cache().b == 0) return;
  // A leaf's entry counts 1 in `b` exactly when its span holds a diff status, so the walk goes
  // only where one is.
  tree_.edit_leaves_under_marked([](const CrdtRopeCache& c) { return c.b > 0; },
                                 [&](FugueSpan& e) {
                                   if (e.diff_status) edit(e);
                                 });
}

void TrackerRope::clear_diff_status() {
  ++edits_;
  edit_marked_leaves([](FugueSpan& e) { e.diff_status.reset(); });
}

void TrackerRope::take_diff_status() {
  ++edits_;
  edit_marked_leaves([](FugueSpan& e) {
    e.status = *e.diff_status;
    e.diff_status.reset();
  });
}

void TrackerRope::take_head_marks(std::vector<RopeDelta>& steps, std::uint64_t& visited) {
  ++edits_;
  head_marking_ = false;
  steps.clear();
  // The root, and below it every entry that holds a mark, as the difference walk counts them.
  visited = 1;
  if (tree_.tree_cache().b == 0) return;
  // Positions count the units visible at the head before: the units of the entries passed and
  // of the marked elements as they stood before their mark was taken.
  std::int64_t pos = 0;
  std::int64_t cursor = 0;
  tree_.edit_leaves_under_marked(
      [&](const CrdtRopeCache& c) {
        if (c.b <= 0) return false;
        ++visited;
        return true;
      },
      [&](const CrdtRopeCache& c) { pos += c.c; },
      [&](FugueSpan& e) {
        const std::int64_t at = pos;
        pos += e.elem_cache().c;
        if (!e.diff_status) return;
        const bool was = e.head.is_active();
        const bool now = e.diff_status->is_active();
        e.head = *e.diff_status;
        e.diff_status.reset();
        if (was == now) return;
        if (at > cursor) steps.push_back(RopeDelta{RopeDelta::Kind::Retain, static_cast<std::uint64_t>(at - cursor), {}, {}, {}});
        steps.push_back(visibility_step(e, was));
        cursor = was ? at + static_cast<std::int64_t>(e.rle_len()) : at;
      });
}

void TrackerRope::restore_pinned() {
  pinning_ = false;
  take_diff_status();
}

std::optional<std::vector<RopeDelta>> TrackerRope::steps_from_empty(std::uint64_t& visited) const {
  std::vector<RopeDelta> out;
  visited = 0;
  bool plain = true;
  // Positions count the units visible at the empty version, as the difference walk's do.
  std::uint64_t pos = 0;
  std::uint64_t cursor = 0;
  tree_.for_each([&](LeafIndex, const FugueSpan& e) {
    ++visited;
    const bool was = e.id.peer == kPeerIdMax;
    if (!plain || (was && e.real_id)) {
      plain = false;
      return;
    }
    const bool now = e.status.is_active();
    const std::uint64_t len = e.rle_len();
    if (was == now) {
      if (was) pos += len;
      return;
    }
    RopeDelta step;
    if (was) {
      step.kind = RopeDelta::Kind::Delete;
      step.len = len;
    } else {
      if (!e.real_id) fault("an element made visible has no real id");
      step.kind = RopeDelta::Kind::Insert;
      step.chunk = e.content;
      step.id = e.real_id->id();
      step.lamport = e.id.lamport;
    }
    if (pos > cursor) out.push_back(RopeDelta{RopeDelta::Kind::Retain, pos - cursor, {}, {}, {}});
    out.push_back(std::move(step));
    if (was) pos += len;
    cursor = pos;
  });
  if (!plain) return std::nullopt;
  return out;
}

TrackerRope::DiffIter::DiffIter(const CrdtRope& tree, RopeView view) : tree_(&tree), view_(view) {
  // A rope that never held an element has no root to go down from; its visit counts all the same.
  if (tree.root_node()) {
    enter(tree.root().index, 0);
  } else {
    ++visited_;
  }
}

void TrackerRope::DiffIter::enter(Index node, std::int64_t pos) {
  const auto* n = tree_->get_internal(node);
  if (!n) fault("a tracker node is not live");
  if (depth_ == stack_.size()) fault("a tracker rope deeper than a path holds");
  ++visited_;
  stack_[depth_++] = Frame{n, 0, pos};
}

std::optional<RopeDelta> TrackerRope::DiffIter::next() {
  if (pending_) return std::exchange(pending_, std::nullopt);
  const bool head = view_ == RopeView::head;
  while (depth_ > 0) {
    Frame& f = stack_[depth_ - 1];
    // The next child that holds a changed span, passing the others' units.
    const Child<CrdtRopeCache>* const first = f.node->children.begin();
    const Child<CrdtRopeCache>* const end = f.node->children.end();
    const Child<CrdtRopeCache>* c = first + f.child;
    std::int64_t at = f.pos;
    for (; c != end && c->cache.b <= 0; ++c) at += head ? c->cache.c : c->cache.a;
    if (c == end) {
      --depth_;
      continue;
    }
    f.child = static_cast<std::size_t>(c - first) + 1;
    f.pos = at + (head ? c->cache.c : c->cache.a);
    if (c->index.is_internal()) {
      enter(c->index.index, at);
      continue;
    }
    ++visited_;
    const FugueSpan* e = tree_->get_elem(LeafIndex{c->index.index});
    if (!e) fault("a tracker leaf is not live");
    if (!e->diff_status) continue;
    const bool was = status_in(*e, view_).is_active();
    const bool now = e->diff_status->is_active();
    if (was == now) continue;
    RopeDelta step = visibility_step(*e, was);
    const std::int64_t kept = at - cursor_;
    cursor_ = step.kind == RopeDelta::Kind::Delete ? at + static_cast<std::int64_t>(step.len) : at;
    if (kept > 0) {
      pending_ = std::move(step);
      return RopeDelta{RopeDelta::Kind::Retain, static_cast<std::uint64_t>(kept), {}, {}, {}};
    }
    return step;
  }
  return std::nullopt;
}

}  // namespace vorn
