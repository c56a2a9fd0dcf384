// Operations on delta ropes: a delta's items kept in order in the sequence tree, with the sum of
// their new lengths (what applying the delta yields) and of their spans (what it also deletes)
// cached per node. One set of templates serves the list, text and rich-text instances; the
// payload `P` (delta_payloads.h) brings the value and attribute rules.
//
// Positions in a rope are positions of its result. A query passes over items that only delete,
// so a position on a boundary lands at the start of the first item with content there.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/btree/delta_payloads.h"
#include "crdt/btree/edits.h"
#include "crdt/btree/instances.h"

namespace vorn {

template <class P>
using DeltaRopeOf = BTree<DeltaItem<P>, DeltaLen>;

template <class P>
std::uint64_t new_len(const DeltaItem<P>& item) {
  return item.is_retain() ? item.as_retain().len : P::units(item.as_replace().value);
}

template <class P>
bool is_empty_item(const DeltaItem<P>& item) {
  return item.rle_len() == 0;
}

// The rope's length: the length of the sequence that applying it yields.
template <class P>
std::uint64_t delta_len(const DeltaRopeOf<P>& rope) {
  return static_cast<std::uint64_t>(rope.tree_cache().a);
}

// The item holding `pos` of the result; found is false at or past the end.
template <class P>
std::optional<QueryResult> delta_query(const DeltaRopeOf<P>& rope, std::uint64_t pos) {
  return rope.query_with(
      pos, [](const DeltaLen& c) { return static_cast<std::uint64_t>(c.a); },
      [](const DeltaItem<P>& item, std::uint64_t left) {
        return std::pair<std::uint64_t, bool>{left, left < new_len(item)};
      });
}

template <class P>
void append_retain(DeltaRopeOf<P>& rope, std::uint64_t n, typename P::Attr attr = {}) {
  push_retain(rope, n, std::move(attr));
}

// Appends at the end, merged into the last item where the item rules allow; an item that keeps,
// inserts and deletes nothing is dropped.
template <class P>
void append_item(DeltaRopeOf<P>& rope, DeltaItem<P> item) {
  if (item.is_retain()) {
    append_retain(rope, item.as_retain().len, std::move(item.as_retain().attr));
    return;
  }
  if (is_empty_item(item)) return;
  rope.push(std::move(item));
}

// Inserts at a query result (the end when there is none): the item there takes it in when it
// can, else the item is split and the new one stands on its own.
template <class P>
void insert_item_at(DeltaRopeOf<P>& rope, std::optional<QueryResult> at, DeltaItem<P> item) {
  if (!at) {
    append_item(rope, std::move(item));
    return;
  }
  TreeCursor c = at->cursor;
  rope.insert_at_cursor(c, std::move(item));
}

// Replaces offsets [s, e) of `item` by `r`; the item keeps the first remaining piece and the
// pieces that must follow it (at most two) are returned in order.
template <class P>
std::vector<DeltaItem<P>> replace_range(DeltaItem<P>& item, std::uint64_t s, std::uint64_t e, DeltaItem<P> r) {
  std::optional<DeltaItem<P>> right;
  if (e < item.rle_len()) right = item.cut_at(e);
  std::optional<DeltaItem<P>> left;
  if (s > 0) {
    item.cut_at(s);  // the middle goes
    left = std::move(item);
  }
  std::optional<DeltaItem<P>> mid = std::move(r);
  if (is_empty_item(*mid)) {
    mid.reset();
    if (left && right && left->can_join(*right)) {
      left->join_back(std::move(*right));
      right.reset();
    }
  } else {
    if (right && !mid->is_retain() && !right->is_retain() && mid->can_join(*right)) {
      mid->join_back(std::move(*right));
      right.reset();
    }
    if (left && !left->is_retain() && !mid->is_retain() && left->can_join(*mid)) {
      left->join_back(std::move(*mid));
      mid.reset();
    }
  }
  std::vector<DeltaItem<P>> out;
  for (auto* piece : {&left, &mid, &right}) {
    if (*piece) out.push_back(std::move(**piece));
  }
  if (out.empty()) {
    item = DeltaItem<P>::retain(0);
    return {};
  }
  item = std::move(out.front());
  out.erase(out.begin());
  return out;
}

namespace delta_detail {

template <class P>
void modify_with_pieces(DeltaRopeOf<P>& rope, LeafIndex leaf, std::vector<DeltaItem<P>> pieces,
                        const std::optional<DeltaItem<P>>& replacement) {
  rope.modify_leaf(leaf, [&](DeltaItem<P>& e) {
    if (replacement) e = *replacement;
    typename DeltaRopeOf<P>::ChangeReport report{true, std::nullopt, std::nullopt};
    if (!pieces.empty()) report.first_piece = std::move(pieces[0]);
    if (pieces.size() > 1) report.second_piece = std::move(pieces[1]);
    return report;
  });
}

// The leaves covering [start, end) of the result after cutting items at both ends.
template <class P>
std::vector<LeafIndex> leaves_between(DeltaRopeOf<P>& rope, TreeCursor start, TreeCursor end) {
  BoundaryInfo be = rope.ensure_boundary(end);
  std::optional<LeafIndex> stop;
  if (be.next) stop = be.next->leaf;
  BoundaryInfo bs = rope.ensure_boundary(start);
  std::vector<LeafIndex> out;
  std::optional<TreeCursor> at = bs.next;
  while (at && !(stop && at->leaf == *stop)) {
    out.push_back(at->leaf);
    at = rope.leaf_after(at->leaf);
  }
  return out;
}

}  // namespace delta_detail

// One `Replace {value, attr, del}` applied at `index` of the rope's result: what it deletes of
// the rope's own insertions cancels them, the rest reaches the base. With `walk` false a
// deletion at the end is not walked (the whole of it stays with the new item). Returns the
// position after the inserted value.
template <class P>
std::uint64_t replace_step(DeltaRopeOf<P>& self, std::uint64_t index, typename P::Value value, typename P::Attr attr,
                           std::uint64_t del, bool walk = true) {
  const std::uint64_t value_len = P::units(value);
  std::uint64_t remaining = del;
  const std::uint64_t len = delta_len<P>(self);
  if (del > 0 && walk && index < len) {
    const std::uint64_t end = std::min(index + del, len);
    TreeCursor s = delta_query<P>(self, index)->cursor;
    TreeCursor e = delta_query<P>(self, end)->cursor;
    if (s.leaf == e.leaf) {
      DeltaItem<P> item = *self.get_elem(s.leaf);
      std::vector<DeltaItem<P>> pieces;
      if (!item.is_retain()) {
        const std::uint64_t n = P::units(item.as_replace().value);
        const std::uint64_t s2 = std::min(s.offset, n), e2 = std::min(e.offset, n);
        item.as_replace().del += del > e2 - s2 ? del - (e2 - s2) : 0;
        pieces = replace_range(item, s2, e2, DeltaItem<P>::replace(std::move(value), 0, std::move(attr)));
      } else {
        pieces = replace_range(item, s.offset, e.offset, DeltaItem<P>::replace(std::move(value), del, std::move(attr)));
      }
      delta_detail::modify_with_pieces<P>(self, s.leaf, std::move(pieces), std::move(item));
      return index + value_len;
    }
    for (LeafIndex leaf : delta_detail::leaves_between<P>(self, s, e)) {
      self.modify_leaf(leaf, [&](DeltaItem<P>& it) {
        const std::uint64_t n = new_len(it);
        check(n <= remaining, "a deletion walk met more than it deletes");
        remaining -= n;
        if (it.is_retain()) {
          it = DeltaItem<P>::replace(P::empty(), n);
        } else {
          it.as_replace().value = P::empty();
          it.as_replace().attr = typename P::Attr{};
        }
        return typename DeltaRopeOf<P>::ChangeReport{true, std::nullopt, std::nullopt};
      });
    }
  }
  if (remaining > 0 || value_len > 0) {
    DeltaItem<P> item = value_len > 0 ? DeltaItem<P>::replace(std::move(value), remaining, std::move(attr))
                                      : DeltaItem<P>::replace(P::empty(), remaining);
    if (self.is_empty()) {
      append_item(self, std::move(item));
    } else {
      insert_item_at(self, delta_query<P>(self, index), std::move(item));
    }
  }
  return index + value_len;
}

template <class Attr>
bool attr_is_empty(const Attr& a) {
  return a == Attr{};
}

// Composing attribute `b` onto `a`.
inline void compose_attr(ListDeltaMeta& a, const ListDeltaMeta& b) { a.from_move = a.from_move || b.from_move; }
inline void compose_attr(StyleMeta& a, const StyleMeta& b) {
  for (const auto& [k, v] : b) a.insert_or_assign(k, v);
}
inline void compose_attr(NoAttr&, const NoAttr&) {}

// Folds `other` (a delta over the result of `self`) into `self`, so that applying `self`
// afterwards has the effect of applying both in turn.
template <class P>
void compose(DeltaRopeOf<P>& self, const DeltaRopeOf<P>& other) {
  if (self.is_empty()) {
    self = other;
    return;
  }
  std::uint64_t index = 0;
  bool appending = false;
  other.for_each([&](LeafIndex, const DeltaItem<P>& item) {
    if (appending || index >= delta_len<P>(self)) {
      if (!appending) {
        append_retain(self, index - delta_len<P>(self));
        appending = true;
      }
      append_item(self, item);
      return;
    }
    if (item.is_retain()) {
      const std::uint64_t n = item.as_retain().len;
      const std::uint64_t len = delta_len<P>(self);
      if (index + n > len) append_retain(self, index + n - len);
      if (n > 0 && !attr_is_empty(item.as_retain().attr)) {
        TreeCursor s = delta_query<P>(self, index)->cursor;
        TreeCursor e = delta_query<P>(self, index + n)->cursor;
        self.update_range(s, e, [&](DeltaItem<P>& it) {
          auto& a = it.is_retain() ? it.as_retain().attr : it.as_replace().attr;
          compose_attr(a, item.as_retain().attr);
        });
      }
      index += n;
      return;
    }
    const auto& r = item.as_replace();
    index = replace_step(self, index, r.value, r.attr, r.del);
  });
}

// The rich-text step alone: applies `value` and `del` at `*pos` and moves `*pos` past the value.
template <class P>
void replace_at(DeltaRopeOf<P>& rope, typename P::Value value, std::uint64_t del, std::uint64_t* pos) {
  const std::uint64_t len = delta_len<P>(rope);
  if (*pos > len) append_retain(rope, *pos - len);
  *pos = replace_step(rope, *pos, std::move(value), typename P::Attr{}, del, *pos != delta_len<P>(rope));
}

template <class P>
void delete_at(DeltaRopeOf<P>& rope, std::uint64_t pos, std::uint64_t count) {
  replace_at<P>(rope, P::empty(), count, &pos);
}

// Inserts `value` at `pos`, padding with a retain when the rope is shorter.
template <class P>
void insert_value(DeltaRopeOf<P>& rope, std::uint64_t pos, typename P::Value value) {
  const std::uint64_t len = delta_len<P>(rope);
  if (pos > len) append_retain(rope, pos - len);
  if (pos >= len) {
    append_item(rope, DeltaItem<P>::replace(std::move(value)));
    return;
  }
  auto at = delta_query<P>(rope, pos);
  check(at.has_value(), "a delta query found no item");
  insert_item_at(rope, at, DeltaItem<P>::replace(std::move(value)));
}

// A whole list as one insertion, in items of at most eight values.
ListDeltaRope list_delta_from_values(const std::vector<VornValue>& values);

// Builds a delta front to back in a plain vector, then into a rope.
template <class P>
class DeltaBuilder {
 public:
  void insert(typename P::Value values, typename P::Attr attr = {}) {
    if (P::units(values) == 0) return;
    if (!items_.empty() && !items_.back().is_retain() && items_.back().as_replace().attr == attr &&
        P::can_join(items_.back().as_replace().value, values)) {
      P::join(items_.back().as_replace().value, std::move(values));
      return;
    }
    items_.push_back(DeltaItem<P>::replace(std::move(values), 0, std::move(attr)));
  }
  void retain(std::uint64_t n, typename P::Attr attr = {}) {
    if (n == 0) return;
    if (!items_.empty() && items_.back().is_retain() && items_.back().as_retain().attr == attr) {
      items_.back().as_retain().len += n;
      return;
    }
    items_.push_back(DeltaItem<P>::retain(n, std::move(attr)));
  }
  void del(std::uint64_t n) {
    if (n == 0) return;
    if (!items_.empty() && !items_.back().is_retain()) {
      items_.back().as_replace().del += n;
      return;
    }
    items_.push_back(DeltaItem<P>::replace(P::empty(), n));
  }
  // Room for `n` items, for a caller that knows about how many it adds: one allocation of the
  // list rather than one per doubling.
  void reserve(std::size_t n) { items_.reserve(n); }
  const std::vector<DeltaItem<P>>& items() const { return items_; }
  // No two items in a row here pass the rope's join test (each push above made the same test),
  // so the rope is built bottom-up in one pass: items that fit one node (the delta of a
  // delivery) become that node at once, and a long delta is built in levels. One of a size in
  // between is pushed, which spares the bulk build's level vector.
  DeltaRopeOf<P> build() && {
    if (items_.size() <= kBuildFill || items_.size() >= kBulkBuild) return DeltaRopeOf<P>::from_elems(std::move(items_));
    DeltaRopeOf<P> rope;
    for (DeltaItem<P>& item : items_) rope.push(std::move(item));
    return rope;
  }

 private:
  static constexpr std::size_t kBulkBuild = 16;
  std::vector<DeltaItem<P>> items_;
};

// A list insertion of any number of values, in groups of at most eight.
void insert_values(DeltaBuilder<ListPayload>& builder, const std::vector<VornValue>& values, ListDeltaMeta attr = {});

}  // namespace vorn
