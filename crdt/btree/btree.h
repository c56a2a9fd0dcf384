// The balanced sequence tree with cached aggregates under every sequence of the engine.
//
// `BTree<E, C>` keeps elements of type E in order, one per leaf, all leaves at one depth. Each
// internal node holds 1 to 11 children between operations (12 only inside one), non-root nodes
// at least 6 except those a bulk build made smaller; every child entry holds the cache C of what
// lies beneath it and `tree_cache()` the cache of the whole tree. The root keeps its handle for
// the tree's whole life (except that a bulk build installs its own top node).
//
// What the tree asks of E (all const unless noted):
//   std::uint64_t rle_len();                       length in cursor units
//   C elem_cache();                                the cache of one leaf
//   typename C::Diff new_elem_diff();              what one new element adds above it
//   bool can_join(const E& right);                 whether `right` may follow as one element
//   void join_back(E&& right);   void join_front(E&& left);   (non-const)
//   E cut_at(std::uint64_t offset);                keeps [0, offset), returns the rest (non-const)
//   std::optional<E> absorb_at(std::uint64_t offset, E&& e);  takes e in place or hands it back
//   std::string debug() ;                          the element's debug text
// and of C:
//   C{} is the zero cache;  static C cache_of_children(const Child<C>*, const Child<C>*);
//   typename C::Diff;  static Diff diff(const C& now, const C& before);  void apply(const Diff&);
//   static Diff add_diffs(const Diff&, const Diff&);
//
// Broken invariants (stale handles where a live node is required, a cursor past its element,
// paths deeper than ten levels, refused joins) raise the internal fault with a fixed text: the
// callers drive the tree with positions taken from synced operations, so a fault must reach the
// document boundary as an error rather than end the process.
#pragma once

#include <algorithm>
#include <exception>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/btree/arena.h"
#include "crdt/btree/node.h"
#include "crdt/btree/path.h"
#include "crdt/common/fault.h"

namespace vorn {

struct QueryResult {
  TreeCursor cursor;
  bool found = false;
};

struct LenFinder {
  std::uint64_t left = 0;
  std::uint8_t slot = 0;
  std::optional<Index> parent;
};

struct BoundaryInfo {
  Index parent;
  std::optional<TreeCursor> next;
  std::optional<LeafIndex> prev_leaf;
  std::uint64_t insert_pos = 0;
  std::optional<NodeIndex> new_leaf;
};

struct InsertOutcome {
  TreeCursor cursor;
  std::optional<LeafIndex> cut_leaf;
};

enum class CursorOrder { Less, Equal, Greater };

template <class E, class C>
class BTree {
 public:
  using Elem = E;
  using Cache = C;
  using Diff = typename C::Diff;
  using Internal = InternalNode<C>;
  using Leaf = LeafNode<E>;

  // A cache that is not a sum (the tree-children cache) is recomputed on every path instead of
  // carrying differences.
  static constexpr bool kRecompute = requires { C::kAlwaysRecompute; };

  BTree() {
    root_ = NodeIndex::internal(internal_.insert(Internal{}));
  }

  // Builds the tree bottom-up in levels of ten children; time proportional to the element count.
  template <class Range>
  static BTree from_elems(Range&& elems) {
    BTree t;
    Index r0 = t.root_.index;
    std::vector<Index> level;
    level.push_back(t.internal_.insert(Internal{}));
    if constexpr (requires { elems.size(); }) t.leaves_.reserve(elems.size());
    for (auto&& e : elems) {
      Internal* last = t.internal_.get(level.back());
      if (last->children.size() == kBuildFill) {
        level.push_back(t.internal_.insert(Internal{}));
        last = t.internal_.get(level.back());
      }
      C cache = e.elem_cache();
      Index leaf = t.leaves_.insert(Leaf{std::move(e), level.back()});
      last = t.internal_.get(level.back());
      last->children.push_back(Child<C>{NodeIndex::leaf(leaf), std::move(cache)});
    }
    while (level.size() > 1) {
      std::vector<Index> up;
      up.reserve((level.size() + kBuildFill - 1) / kBuildFill);
      up.push_back(t.internal_.insert(Internal{}));
      std::uint8_t pos = 0;
      for (Index c : level) {
        if (t.internal_.get(up.back())->children.size() == kBuildFill) {
          up.push_back(t.internal_.insert(Internal{}));
        }
        Internal& child = t.must_internal(c);
        C cache = C::cache_of_children(child.children.begin(), child.children.end());
        child.parent = NodeIndex::internal(up.back());
        child.slot_in_parent = pos;
        t.must_internal(up.back()).children.push_back(Child<C>{NodeIndex::internal(c), std::move(cache)});
        pos = pos == kBuildFill - 1 ? 0 : pos + 1;
      }
      level = std::move(up);
    }
    Internal& top = t.must_internal(level.front());
    t.tree_cache_ = C::cache_of_children(top.children.begin(), top.children.end());
    t.internal_.remove(r0);
    t.root_ = NodeIndex::internal(level.front());
    return t;
  }

  // ---- access ----
  NodeIndex root() const { return root_; }
  const C& tree_cache() const { return tree_cache_; }
  const Arena<Internal>& internal_arena() const { return internal_; }
  const Arena<Leaf>& leaf_arena() const { return leaves_; }
  const Internal* get_internal(Index i) const { return internal_.get(i); }
  const Leaf* get_leaf(LeafIndex i) const { return leaves_.get(i.index); }
  const E* get_elem(LeafIndex i) const {
    const Leaf* l = leaves_.get(i.index);
    return l ? &l->elem : nullptr;
  }
  bool is_empty() const { return must_internal(root_.index).children.empty(); }

  // Changes one element in place; the caller then refreshes its caches (update_cache_upward).
  E* get_elem_mut(LeafIndex i) {
    Leaf* l = leaves_.get(i.index);
    return l ? &l->elem : nullptr;
  }

  // ---- freeing and pruning ----

  // Frees a node and everything beneath it with an explicit work stack. The parent's entry stays;
  // callers drop it with drop_dead_children and refresh the caches.
  void purge_subtree(NodeIndex node) {
    std::vector<NodeIndex> stack{node};
    while (!stack.empty()) {
      NodeIndex n = stack.back();
      stack.pop_back();
      if (n.is_leaf()) {
        leaves_.remove(n.index);
      } else if (std::optional<Internal> removed = internal_.remove(n.index)) {
        for (const Child<C>& c : removed->children) stack.push_back(c.index);
      }
    }
  }

  void renumber_children(NodeIndex node, std::size_t start) {
    Internal& n = must_internal(node.unwrap_internal());
    if (start >= n.children.size() || n.children[0].index.is_leaf()) return;
    for (std::size_t i = start; i < n.children.size(); ++i) {
      must_internal(n.children[i].index.unwrap_internal()).slot_in_parent = static_cast<std::uint8_t>(i);
    }
  }

  // Takes the entries of children no longer live out of one node's list (a freed slot, a slot
  // refilled under a newer generation, a slot past the arena). Caches are left as they were.
  void purge_dead_children(NodeIndex node) { drop_dead_children(node); }

  void drop_dead_children(NodeIndex node) {
    Internal& n = must_internal(node.unwrap_internal());
    ChildArray<C> kept;
    for (Child<C>& c : n.children) {
      bool live = c.index.is_leaf() ? leaves_.contains(c.index.index) : internal_.contains(c.index.index);
      if (live) kept.push_back(std::move(c));
    }
    n.children = std::move(kept);
  }

  // ---- insertion and splitting ----

  BoundaryInfo ensure_boundary(TreeCursor cursor) {
    for (;;) {
      Leaf& leaf = must_leaf(cursor.leaf.index);
      Index pidx = leaf.parent;
      Internal& p = must_internal(pidx);
      std::size_t k = leaf_position(p, cursor.leaf.index);
      BoundaryInfo b;
      b.parent = pidx;
      if (k > 0) b.prev_leaf = LeafIndex{p.children[k - 1].index.unwrap_leaf()};
      std::uint64_t len = leaf.elem.rle_len();
      if (cursor.offset == 0) {
        b.next = TreeCursor{cursor.leaf, 0};
        b.insert_pos = k;
        return b;
      }
      if (cursor.offset == len) {
        b.insert_pos = k + 1;
        if (k + 1 < p.children.size()) {
          b.next = TreeCursor{LeafIndex{p.children[k + 1].index.unwrap_leaf()}, 0};
        } else if (auto n = next_sibling(NodeIndex::leaf(cursor.leaf.index))) {
          b.next = TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
        }
        return b;
      }
      if (cursor.offset > len) {
        fault("elem.rle_len=" + std::to_string(len) + " but pos.offset=" + std::to_string(cursor.offset) +
              " Elem:" + leaf.elem.debug());
      }
      if (p.children.size() >= kMaxChildren - 1) {
        split_full_node(NodeIndex::internal(pidx));
        continue;
      }
      C whole = leaf.elem.elem_cache();
      E right = leaf.elem.cut_at(cursor.offset);
      C left_cache = leaf.elem.elem_cache();
      C right_cache = right.elem_cache();
      // The parts of a cut add up to the whole for every length; a marker field (the tracker
      // rope's count of changed spans) counts both parts, and the caches above must follow.
      std::optional<Diff> cut_change;
      if constexpr (!kRecompute) {
        Child<C> parts[2] = {Child<C>{{}, left_cache}, Child<C>{{}, right_cache}};
        C sum = C::cache_of_children(parts, parts + 2);
        if (!(sum == whole)) cut_change = C::diff(sum, whole);
      }
      Index nl = leaves_.insert(Leaf{std::move(right), pidx});
      Internal& p2 = must_internal(pidx);
      p2.children[k].cache = std::move(left_cache);
      p2.children.insert(k + 1, Child<C>{NodeIndex::leaf(nl), std::move(right_cache)});
      if (cut_change) add_cache_diff_upward(NodeIndex::internal(pidx), *cut_change);
      b.next = TreeCursor{LeafIndex{nl}, 0};
      b.insert_pos = k + 1;
      b.new_leaf = NodeIndex::leaf(nl);
      return b;
    }
  }

  InsertOutcome insert_at_cursor(TreeCursor& cursor, E elem) {
    Leaf* leaf = &must_leaf(cursor.leaf.index);
    Diff diff = elem.new_elem_diff();
    InsertOutcome out{cursor, std::nullopt};
    bool split_parent = false;
    std::optional<Index> parent;
    // A join or an absorption refreshes by the leaf's exact change rather than by the new
    // element's cache: for a cache with a marker field (the tracker rope's count of changed
    // spans) the two differ, and the caches above must stay equal to a recompute.
    C before{};
    if constexpr (!kRecompute) before = leaf->elem.elem_cache();
    std::optional<E> back = leaf->elem.absorb_at(cursor.offset, std::move(elem));
    if (!back) {
      if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
    } else {
      E e = std::move(*back);
      std::uint64_t len = leaf->elem.rle_len();
      if (cursor.offset == 0 && e.can_join(leaf->elem)) {
        leaf->elem.join_front(std::move(e));
        if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
      } else if (cursor.offset == len && leaf->elem.can_join(e)) {
        leaf->elem.join_back(std::move(e));
        if constexpr (!kRecompute) diff = C::diff(leaf->elem.elem_cache(), before);
      } else {
        BoundaryInfo b = ensure_boundary(cursor);
        C cache = e.elem_cache();
        Index nl = leaves_.insert(Leaf{std::move(e), b.parent});
        Internal& p = must_internal(b.parent);
        p.children.insert(b.insert_pos, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
        split_parent = p.children.size() >= kMaxChildren;
        parent = b.parent;
        if (b.new_leaf) out.cut_leaf = LeafIndex{b.new_leaf->index};
        // The cursor's leaf may have moved under a new sibling in ensure_boundary; its own entry
        // is refreshed below from its current parent, and the new leaf sits beside it.
        out.cursor = TreeCursor{LeafIndex{nl}, 0};
      }
    }
    refresh_with(NodeIndex::leaf(cursor.leaf.index), diff);
    if (split_parent) split_full_node(NodeIndex::internal(*parent));
    cursor = out.cursor;
    return out;
  }

  void split_full_node(NodeIndex node) {
    Index nidx = node.unwrap_internal();
    Internal& n = must_internal(nidx);
    std::size_t count = n.children.size();
    std::size_t h = count / 2;
    ChildArray<C> moved;
    for (std::size_t i = h; i < count; ++i) moved.push_back(std::move(n.children[i]));
    n.children.truncate(h);
    C left_cache = C::cache_of_children(n.children.begin(), n.children.end());
    std::optional<NodeIndex> parent = n.parent;
    std::uint8_t slot = n.slot_in_parent;
    Internal fresh;
    fresh.parent = parent;
    Index s = internal_.insert(std::move(fresh));
    reparent(s, moved, 0);
    C right_cache = C::cache_of_children(moved.begin(), moved.end());
    must_internal(s).children = std::move(moved);
    Child<C> right{NodeIndex::internal(s), std::move(right_cache)};
    if (!parent) {
      grow_root(std::move(left_cache), std::move(right));
      return;
    }
    Index pidx = parent->unwrap_internal();
    Internal& p = must_internal(pidx);
    p.children[slot].cache = std::move(left_cache);
    p.children.insert(slot + 1, std::move(right));
    renumber_children(*parent, slot + 1);
    if (must_internal(pidx).children.size() >= kMaxChildren) split_full_node(*parent);
  }

  void grow_root(C left_cache, Child<C> right) {
    Index r = root_.index;
    Internal& rs = must_internal(right.index.unwrap_internal());
    rs.parent = root_;
    rs.slot_in_parent = 1;
    Internal m;
    m.children = std::move(must_internal(r).children);
    m.parent = root_;
    m.slot_in_parent = 0;
    Index mi = internal_.insert(std::move(m));
    Internal& root = must_internal(r);
    root.children.clear();
    root.parent.reset();
    root.children.push_back(Child<C>{NodeIndex::internal(mi), std::move(left_cache)});
    root.children.push_back(std::move(right));
    tree_cache_ = C::cache_of_children(root.children.begin(), root.children.end());
    ChildArray<C>& mc = must_internal(mi).children;
    reparent(mi, mc, 0);
  }

  // Appends one element at the end, joining it into the last element when they may be one.
  // Returns the cursor of the element's first unit.
  TreeCursor push(E elem) {
    Internal& root = must_internal(root_.index);
    if (root.children.empty()) {
      C cache = elem.elem_cache();
      Diff diff = elem.new_elem_diff();
      Index nl = leaves_.insert(Leaf{std::move(elem), root_.index});
      must_internal(root_.index).children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
      refresh_with(root_, diff);
      return TreeCursor{LeafIndex{nl}, 0};
    }
    LeafIndex last = *last_leaf();
    Leaf& leaf = must_leaf(last.index);
    Diff diff = elem.new_elem_diff();
    if (leaf.elem.can_join(elem)) {
      std::uint64_t at = leaf.elem.rle_len();
      C before{};
      if constexpr (!kRecompute) before = leaf.elem.elem_cache();
      leaf.elem.join_back(std::move(elem));
      if constexpr (!kRecompute) diff = C::diff(leaf.elem.elem_cache(), before);
      refresh_with(NodeIndex::leaf(last.index), diff);
      return TreeCursor{last, at};
    }
    Index pidx = leaf.parent;
    C cache = elem.elem_cache();
    Index nl = leaves_.insert(Leaf{std::move(elem), pidx});
    Internal& p = must_internal(pidx);
    p.children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    bool full = p.children.size() >= kMaxChildren;
    refresh_with(NodeIndex::internal(pidx), diff);
    if (full) split_full_node(NodeIndex::internal(pidx));
    return TreeCursor{LeafIndex{nl}, 0};
  }

  // Puts one element before all others, joining it onto the first element when they may be one.
  TreeCursor prepend(E elem) {
    auto first = first_leaf();
    if (!first) {
      C cache = elem.elem_cache();
      Index nl = leaves_.insert(Leaf{std::move(elem), root_.index});
      must_internal(root_.index).children.push_back(Child<C>{NodeIndex::leaf(nl), std::move(cache)});
      update_cache_upward(NodeIndex::leaf(nl), !kRecompute, std::nullopt);
      return TreeCursor{LeafIndex{nl}, 0};
    }
    Leaf& f = must_leaf(first->index);
    if (elem.can_join(f.elem)) {
      f.elem.join_front(std::move(elem));
      update_cache_upward(NodeIndex::leaf(first->index), !kRecompute, std::nullopt);
      return TreeCursor{*first, 0};
    }
    Index pidx = f.parent;
    C cache = elem.elem_cache();
    Index nl = leaves_.insert(Leaf{std::move(elem), pidx});
    Internal& p = must_internal(pidx);
    p.children.insert(0, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
    bool full = p.children.size() >= kMaxChildren;
    update_cache_upward(NodeIndex::leaf(first->index), !kRecompute, std::nullopt);
    if (full) split_full_node(NodeIndex::internal(pidx));
    return TreeCursor{LeafIndex{nl}, 0};
  }

  // The cursor after the last unit, or none for an empty tree.
  std::optional<TreeCursor> end_cursor() const {
    auto last = last_leaf();
    if (!last) return std::nullopt;
    return TreeCursor{*last, must_leaf(last->index).elem.rle_len()};
  }

  // ---- removal and underflow repair ----

  std::optional<E> remove_leaf(LeafIndex leaf) {
    const Leaf* l = leaves_.get(leaf.index);
    if (!l) return std::nullopt;
    Index pidx = l->parent;
    Internal& p = must_internal(pidx);
    std::size_t k = leaf_position(p, leaf.index);
    std::size_t n = p.children.size();
    p.children.erase(k);
    E elem = std::move(leaves_.remove(leaf.index)->elem);
    update_cache_upward(NodeIndex::internal(pidx), !kRecompute, std::nullopt);
    if (n == 1) {
      remove_empty_node(pidx);
    } else if (n < kMinChildren + 1) {
      repair_from(NodeIndex::internal(pidx));
    }
    return elem;
  }

  void remove_empty_node(Index node) {
    while (node != root_.index) {
      std::optional<Internal> gone = internal_.remove(node);
      if (!gone) fault("a removed node is not live");
      if (!gone->parent) fault(arena_detail::kUnreachable);
      Index pidx = gone->parent->unwrap_internal();
      Internal& p = must_internal(pidx);
      p.children.erase(gone->slot_in_parent);
      renumber_children(NodeIndex::internal(pidx), gone->slot_in_parent);
      std::size_t left = must_internal(pidx).children.size();
      if (left == 0) {
        node = pidx;
        continue;
      }
      if (left < kMinChildren) repair_from(NodeIndex::internal(pidx));
      return;
    }
  }

  std::optional<NodeIndex> handle_underflow(NodeIndex node) {
    if (node == root_) {
      reduce_levels();
      return std::nullopt;
    }
    Index nidx = node.unwrap_internal();
    Internal& n = must_internal(nidx);
    if (!n.parent) fault(arena_detail::kUnreachable);
    NodeIndex parent = *n.parent;
    Index pidx = parent.unwrap_internal();
    std::uint8_t s = n.slot_in_parent;
    if (n.children.empty()) {
      must_internal(pidx).children.erase(s);
      internal_.remove(nidx);
      renumber_children(parent, s);
      return parent;
    }
    Internal& p = must_internal(pidx);
    if (s == 0 && p.children.size() < 2) return parent;
    std::size_t pl = s > 0 ? s - 1 : 0;
    std::size_t pr = pl + 1;
    Index li = p.children[pl].index.unwrap_internal();
    Index ri = p.children[pr].index.unwrap_internal();
    p.children[pl].cache = C{};
    p.children[pr].cache = C{};
    auto [lp, rp] = internal_.get2_mut(li, ri);
    if (!lp || !rp) fault("a node of the repaired pair is not live");
    std::size_t a = lp->children.size(), b = rp->children.size();
    if (a + b <= kMaxChildren - 1) {
      if (nidx == li) {
        for (Child<C>& c : rp->children) lp->children.push_back(std::move(c));
        rp->children.clear();
        reparent(li, lp->children, a);
        C cache = C::cache_of_children(lp->children.begin(), lp->children.end());
        Internal& p2 = must_internal(pidx);
        p2.children[pl].cache = std::move(cache);
        p2.children.erase(pr);
        purge_subtree(NodeIndex::internal(ri));
        renumber_children(parent, pr);
      } else {
        ChildArray<C> merged;
        for (Child<C>& c : lp->children) merged.push_back(std::move(c));
        for (Child<C>& c : rp->children) merged.push_back(std::move(c));
        lp->children.clear();
        rp->children = std::move(merged);
        reparent(ri, rp->children, 0);
        C cache = C::cache_of_children(rp->children.begin(), rp->children.end());
        Internal& p2 = must_internal(pidx);
        p2.children[pr].cache = std::move(cache);
        p2.children.erase(pl);
        purge_subtree(NodeIndex::internal(li));
        renumber_children(parent, pl);
      }
    } else {
      if (a < b) {
        std::size_t m = (b - a) / 2;
        for (std::size_t i = 0; i < m; ++i) lp->children.push_back(std::move(rp->children[i]));
        rp->children.erase_range(0, m);
      } else {
        std::size_t m = (a - b) / 2;
        ChildArray<C> merged;
        for (std::size_t i = a - m; i < a; ++i) merged.push_back(std::move(lp->children[i]));
        for (Child<C>& c : rp->children) merged.push_back(std::move(c));
        lp->children.truncate(a - m);
        rp->children = std::move(merged);
      }
      reparent(li, lp->children, 0);
      reparent(ri, rp->children, 0);
      C lc = C::cache_of_children(lp->children.begin(), lp->children.end());
      C rc = C::cache_of_children(rp->children.begin(), rp->children.end());
      Internal& p2 = must_internal(pidx);
      p2.children[pl].cache = std::move(lc);
      p2.children[pr].cache = std::move(rc);
    }
    if (must_internal(pidx).children.size() < kMinChildren) return parent;
    return std::nullopt;
  }

  void reduce_levels() {
    bool reduced = false;
    for (;;) {
      Internal& root = must_internal(root_.index);
      if (root.children.size() != 1 || root.children[0].index.is_leaf()) break;
      Index ci = root.children[0].index.index;
      std::optional<Internal> c = internal_.remove(ci);
      if (!c) fault("a node below the root is not live");
      must_internal(root_.index).children = std::move(c->children);
      reduced = true;
    }
    if (!reduced) return;
    Internal& root = must_internal(root_.index);
    root.parent.reset();
    root.slot_in_parent = kUnplacedSlot;
    reparent(root_.index, root.children, 0);
  }

  // Applies `change` to every element in [start, end); the change must not alter element
  // lengths except to empty an element, which is then removed. Cuts at the end first, so that
  // `start`, which lies before it, still names the same place. Returns the leaves made by the
  // cuts, the one at the end before the one at the start.
  template <class F>
  std::vector<LeafIndex> update_range(TreeCursor start, TreeCursor end, F&& change) {
    std::vector<LeafIndex> cut;
    BoundaryInfo be = ensure_boundary(end);
    if (be.new_leaf) cut.push_back(LeafIndex{be.new_leaf->index});
    std::optional<LeafIndex> e;
    if (be.next) e = be.next->leaf;
    BoundaryInfo bs = ensure_boundary(start);
    if (bs.new_leaf) cut.push_back(LeafIndex{bs.new_leaf->index});
    if (!bs.next) return cut;
    NodePath path = path_to_node(NodeIndex::leaf(bs.next->leaf.index));
    std::vector<LeafIndex> emptied;
    for (;;) {
      LeafIndex l{path[path.size() - 1].arena.unwrap_leaf()};
      if (e && l == *e) break;
      E& elem = must_leaf(l.index).elem;
      change(elem);
      if (elem.rle_len() == 0) emptied.push_back(l);
      if (!next_in_path(path, path.size())) break;
    }
    Internal& r = must_internal(root_.index);
    tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
    for (LeafIndex l : emptied) remove_leaf(l);
    return cut;
  }

  class Drain;

  // Takes the elements of [start, end) out one by one; the tree is repaired when the drain is
  // finished or dropped (a drain dropped early still removes its whole range). Elements are cut
  // at both cursors first, so the range may begin or end inside an element.
  Drain drain(TreeCursor start, TreeCursor end) {
    BoundaryInfo be = ensure_boundary(end);
    std::optional<LeafIndex> stop;
    if (be.next) stop = be.next->leaf;
    BoundaryInfo bs = ensure_boundary(start);
    std::optional<LeafIndex> first;
    if (bs.next) first = bs.next->leaf;
    return Drain(*this, first, stop);
  }

  // Removes the leaves already taken out of the leaf arena from their parents, frees the nodes
  // left empty, refreshes the caches and repairs underfull nodes. `touched` are the parents of
  // the taken leaves. Runs without recursion.
  void finish_drain(const std::vector<Index>& touched) {
    std::vector<Index> level = touched;
    std::vector<Index> survivors;
    while (!level.empty()) {
      std::vector<Index> up;
      for (Index n : level) {
        Internal* node = internal_.get(n);
        if (!node) continue;
        drop_dead_children(NodeIndex::internal(n));
        renumber_children(NodeIndex::internal(n), 0);
        Internal& live = must_internal(n);
        if (live.children.empty() && NodeIndex::internal(n) != root_) {
          if (!live.parent) fault(arena_detail::kUnreachable);
          Index parent = live.parent->index;
          internal_.remove(n);
          if (up.empty() || up.back() != parent) up.push_back(parent);
        } else if (survivors.empty() || survivors.back() != n) {
          survivors.push_back(n);
        }
      }
      level = std::move(up);
    }
    for (Index n : survivors) {
      if (internal_.contains(n)) update_cache_upward(NodeIndex::internal(n), false, std::nullopt);
    }
    Internal& r = must_internal(root_.index);
    tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
    // Two boundary nodes side by side may both be small, and a merge of two small nodes is still
    // small: repeat until no tracked node is underfull. Each merge frees a node, so this ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (Index n : survivors) {
        const Internal* node = internal_.get(n);
        if (!node || NodeIndex::internal(n) == root_ || node->children.size() >= kMinChildren) continue;
        std::size_t before = internal_.len();
        repair_from(NodeIndex::internal(n));
        const Internal* after = internal_.get(n);
        if (internal_.len() != before || (after && after->children.size() >= kMinChildren)) changed = true;
      }
    }
    reduce_levels();
  }

  // What a caller's change to one element reports: whether the element's cache inputs changed,
  // and up to two pieces that must follow the element in order.
  struct ChangeReport {
    bool cache_changed = false;
    std::optional<E> first_piece;
    std::optional<E> second_piece;
  };
  struct ModifyOutcome {
    bool alive = true;
    std::vector<LeafIndex> new_leaves;  // at most two, in sequence order
  };

  // Changes one leaf's element in place and absorbs the consequences: an emptied element is
  // removed (with repair), a single piece joins the next element under the same parent when it
  // may, other pieces become new leaves right after the changed one. An element of length 0 is
  // empty.
  template <class F>
  ModifyOutcome modify_leaf(LeafIndex leaf, F&& change) {
    ChangeReport report = change(must_leaf(leaf.index).elem);
    std::optional<E> first = std::move(report.first_piece);
    std::optional<E> second = std::move(report.second_piece);
    if (second && second->rle_len() == 0) second.reset();
    if (first && first->rle_len() == 0) first.reset();
    if (!first && second) std::swap(first, second);
    Leaf* l = &must_leaf(leaf.index);
    if (l->elem.rle_len() == 0 && first) {
      l->elem = std::move(*first);
      first = std::move(second);
      second.reset();
      report.cache_changed = true;
    }
    bool emptied = l->elem.rle_len() == 0;
    if (report.cache_changed) update_cache_upward(NodeIndex::leaf(leaf.index), !kRecompute, std::nullopt);
    if (emptied) {
      remove_leaf(leaf);
      return ModifyOutcome{false, {}};
    }
    if (!first) return ModifyOutcome{};
    Index pidx = must_leaf(leaf.index).parent;
    if (!second) {
      Internal& p = must_internal(pidx);
      std::size_t i = leaf_position(p, leaf.index);
      if (i + 1 < p.children.size()) {
        Index next = p.children[i + 1].index.unwrap_leaf();
        Leaf& nl = must_leaf(next);
        if (first->can_join(nl.elem)) {
          nl.elem.join_front(std::move(*first));
          update_cache_upward(NodeIndex::leaf(next), !kRecompute, std::nullopt);
          return ModifyOutcome{true, {LeafIndex{next}}};
        }
      }
    }
    std::size_t k = second ? 2 : 1;
    if (must_internal(pidx).children.size() + k >= kMaxChildren) {
      split_full_node(NodeIndex::internal(pidx));
      pidx = must_leaf(leaf.index).parent;
    }
    ModifyOutcome out;
    std::size_t at = leaf_position(must_internal(pidx), leaf.index) + 1;
    for (std::optional<E>* piece : {&first, &second}) {
      if (!*piece) continue;
      C cache = (*piece)->elem_cache();
      Index nl = leaves_.insert(Leaf{std::move(**piece), pidx});
      must_internal(pidx).children.insert(at++, Child<C>{NodeIndex::leaf(nl), std::move(cache)});
      out.new_leaves.push_back(LeafIndex{nl});
    }
    if (must_internal(pidx).children.size() >= kMaxChildren) fault("assertion failed: !parent.is_full()");
    update_cache_upward(NodeIndex::internal(pidx), !kRecompute, std::nullopt);
    return out;
  }

  // Puts one piece at a cursor, or at the end when there is none.
  void insert_piece(std::optional<TreeCursor> cursor, E piece) {
    if (cursor) {
      insert_at_cursor(*cursor, std::move(piece));
    } else {
      push(std::move(piece));
    }
  }

  // ---- cache maintenance ----

  void update_cache_upward(NodeIndex node, bool use_diff, std::optional<Diff> diff) {
    if (node.is_leaf()) {
      Leaf& l = must_leaf(node.index);
      C cache = l.elem.elem_cache();
      Internal& p = must_internal(l.parent);
      p.children[leaf_position(p, node.index)].cache = std::move(cache);
      node = NodeIndex::internal(l.parent);
    }
    Index idx = node.unwrap_internal();
    if (use_diff && diff) {
      add_cache_diff_upward(node, *diff);
      return;
    }
    if (use_diff) {
      Internal& n = must_internal(idx);
      if (!n.parent) {
        tree_cache_ = C::cache_of_children(n.children.begin(), n.children.end());
        return;
      }
      Index q = n.parent->unwrap_internal();
      auto [qp, np] = internal_.get2_mut(q, idx);
      if (!qp || !np) fault("a node on the cache path is not live");
      C now = C::cache_of_children(np->children.begin(), np->children.end());
      Child<C>& entry = qp->children[np->slot_in_parent];
      Diff d = C::diff(now, entry.cache);
      entry.cache = std::move(now);
      add_cache_diff_upward(NodeIndex::internal(q), d);
      return;
    }
    for (;;) {
      Internal& n = must_internal(idx);
      if (!n.parent) break;
      Index q = n.parent->unwrap_internal();
      auto [qp, np] = internal_.get2_mut(q, idx);
      if (!qp || !np) fault("a node on the cache path is not live");
      qp->children[np->slot_in_parent].cache = C::cache_of_children(np->children.begin(), np->children.end());
      idx = q;
    }
    Internal& r = must_internal(idx);
    tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
  }

  void add_cache_diff_upward(NodeIndex node, const Diff& diff) {
    Index idx = node.unwrap_internal();
    for (;;) {
      Internal& n = must_internal(idx);
      if (!n.parent) break;
      Index q = n.parent->unwrap_internal();
      std::uint8_t s = n.slot_in_parent;
      must_internal(q).children[s].cache.apply(diff);
      idx = q;
    }
    tree_cache_.apply(diff);
  }

  // Applies many leaves' differences level by level, so each ancestor is visited once a pass.
  void apply_cache_diffs(std::unordered_map<NodeIndex, Diff, NodeIndexHash> diffs) {
    std::unordered_set<NodeIndex, NodeIndexHash> current;
    for (auto& [k, v] : diffs) current.insert(k);
    auto carry = [&](std::unordered_set<NodeIndex, NodeIndexHash>& next, NodeIndex p, const Diff& d) {
      next.insert(p);
      auto it = diffs.find(p);
      if (it == diffs.end()) diffs.emplace(p, d);
      else it->second = C::add_diffs(it->second, d);
    };
    while (!current.empty()) {
      std::unordered_set<NodeIndex, NodeIndexHash> next;
      for (NodeIndex n : current) {
        if (n.is_leaf()) {
          Leaf& l = must_leaf(n.index);
          Index pidx = l.parent;
          auto it = diffs.find(n);
          if (it == diffs.end()) fault("a changed leaf has no cache difference");
          Diff d = std::move(it->second);
          diffs.erase(it);
          Internal& p = must_internal(pidx);
          p.children[leaf_position(p, n.index)].cache.apply(d);
          carry(next, NodeIndex::internal(pidx), d);
          continue;
        }
        Internal& node = must_internal(n.index);
        if (!node.parent) continue;
        Index q = node.parent->unwrap_internal();
        auto [qp, np] = internal_.get2_mut(q, n.index);
        if (!qp || !np) fault("a node on the cache path is not live");
        Child<C>& entry = qp->children[np->slot_in_parent];
        auto it = diffs.find(n);
        if (it != diffs.end()) {
          Diff d = std::move(it->second);
          diffs.erase(it);
          entry.cache.apply(d);
          carry(next, *node.parent, d);
        } else {
          C now = C::cache_of_children(np->children.begin(), np->children.end());
          Diff d = C::diff(now, entry.cache);
          entry.cache = std::move(now);
          carry(next, *node.parent, d);
        }
      }
      current = std::move(next);
    }
    Internal& r = must_internal(root_.index);
    tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
  }

  // ---- paths, navigation and queries ----

  NodePath path_to_node(NodeIndex node) const {
    NodePath reversed;
    while (node != root_) {
      if (node.is_leaf()) {
        const Leaf& l = must_leaf(node.index);
        const Internal& p = must_internal(l.parent);
        reversed.push(Idx{node, static_cast<std::uint8_t>(leaf_position(p, node.index))});
        node = NodeIndex::internal(l.parent);
      } else {
        const Internal& n = must_internal(node.index);
        if (!n.parent) fault(arena_detail::kUnreachable);
        reversed.push(Idx{node, n.slot_in_parent});
        node = *n.parent;
      }
    }
    reversed.push(Idx{root_, 0});
    reversed.reverse();
    return reversed;
  }

  bool next_in_path(NodePath& path, std::size_t n) const {
    if (n < 2) return false;
    Idx e = path[n - 1];
    const Internal& p = must_internal(path[n - 2].arena.unwrap_internal());
    if (std::size_t{e.arr} + 1 < p.children.size()) {
      path[n - 1] = Idx{p.children[e.arr + 1].index, static_cast<std::uint8_t>(e.arr + 1)};
      return true;
    }
    if (!next_in_path(path, n - 1)) return false;
    const Internal& np = must_internal(path[n - 2].arena.unwrap_internal());
    path[n - 1] = Idx{np.children[0].index, 0};
    return true;
  }

  std::optional<NodeIndex> next_sibling(NodeIndex node) const {
    if (node.is_internal()) {
      const Internal& n = must_internal(node.index);
      if (!n.parent) return std::nullopt;
      const Internal& p = must_internal(n.parent->index);
      if (std::size_t{n.slot_in_parent} + 1 < p.children.size()) return p.children[n.slot_in_parent + 1].index;
      auto q = next_sibling(*n.parent);
      if (!q) return std::nullopt;
      const Internal& qn = must_internal(q->index);
      if (qn.children.empty()) return std::nullopt;
      return qn.children[0].index;
    }
    const Leaf& l = must_leaf(node.index);
    const Internal& p = must_internal(l.parent);
    std::size_t pos = leaf_position(p, node.index);
    if (pos + 1 < p.children.size()) return p.children[pos + 1].index;
    auto q = next_sibling(NodeIndex::internal(l.parent));
    if (!q) return std::nullopt;
    const Internal& qn = must_internal(q->index);
    if (qn.children.empty()) fault("a node beside a leaf's parent has no children");
    return qn.children[0].index;
  }

  std::optional<NodeIndex> prev_sibling(NodeIndex node) const {
    if (node.is_internal()) {
      const Internal& n = must_internal(node.index);
      if (!n.parent) return std::nullopt;
      const Internal& p = must_internal(n.parent->index);
      if (n.slot_in_parent > 0) return p.children[n.slot_in_parent - 1].index;
      auto q = prev_sibling(*n.parent);
      if (!q) return std::nullopt;
      const Internal& qn = must_internal(q->index);
      if (qn.children.empty()) return std::nullopt;
      return qn.children[qn.children.size() - 1].index;
    }
    const Leaf& l = must_leaf(node.index);
    const Internal& p = must_internal(l.parent);
    std::size_t pos = leaf_position(p, node.index);
    if (pos > 0) return p.children[pos - 1].index;
    auto q = prev_sibling(NodeIndex::internal(l.parent));
    if (!q) return std::nullopt;
    const Internal& qn = must_internal(q->index);
    if (qn.children.empty()) fault("a node beside a leaf's parent has no children");
    return qn.children[qn.children.size() - 1].index;
  }

  std::optional<LeafIndex> first_leaf() const { return edge_leaf(false); }
  std::optional<LeafIndex> last_leaf() const { return edge_leaf(true); }

  std::optional<TreeCursor> leaf_after(LeafIndex leaf) const {
    auto n = next_sibling(NodeIndex::leaf(leaf.index));
    if (!n) return std::nullopt;
    return TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
  }
  std::optional<TreeCursor> leaf_before(LeafIndex leaf) const {
    auto n = prev_sibling(NodeIndex::leaf(leaf.index));
    if (!n) return std::nullopt;
    return TreeCursor{LeafIndex{n->unwrap_leaf()}, 0};
  }

  // Descends to the element holding `pos`, measuring every child by `unit(cache)` and the final
  // element by `unit(elem_cache())`. `found` is false when the position is at or past the end.
  template <class Unit>
  std::optional<QueryResult> query_by_finder(std::uint64_t pos, Unit&& unit, LenFinder* finder_out = nullptr) const {
    return query_with(
        pos, unit,
        [&](const E& e, std::uint64_t left) { return std::pair<std::uint64_t, bool>{left, left < unit(e.elem_cache())}; },
        finder_out);
  }

  // The same descent with the instance's own rule at the element: `leaf_rule(elem, left)` gives
  // the offset inside the element and whether the position lies inside it.
  template <class Unit, class LeafRule>
  std::optional<QueryResult> query_with(std::uint64_t pos, Unit&& unit, LeafRule&& leaf_rule,
                                        LenFinder* finder_out = nullptr) const {
    std::uint64_t unused = 0;
    return query_counting(pos, unit, leaf_rule, [](const C&) { return std::uint64_t{0}; }, unused, finder_out);
  }

  // The same descent that also sums `second(cache)` over every child passed over on the way down
  // into `passed`. When the position lies at or past the end, the last child taken at each level
  // is not counted, as its length was not taken from the position either.
  template <class Unit, class LeafRule, class Second>
  std::optional<QueryResult> query_counting(std::uint64_t pos, Unit&& unit, LeafRule&& leaf_rule, Second&& second,
                                            std::uint64_t& passed, LenFinder* finder_out = nullptr) const {
    passed = 0;
    LenFinder f{pos, 0, std::nullopt};
    const Internal* node = &must_internal(root_.index);
    if (node->children.empty()) {
      if (finder_out) *finder_out = f;
      return std::nullopt;
    }
    bool found = true;
    for (;;) {
      std::size_t chosen = node->children.size();
      std::uint64_t last = f.left;
      std::uint64_t last_passed = passed;
      for (std::size_t i = 0; i < node->children.size(); ++i) {
        last = f.left;
        last_passed = passed;
        std::uint64_t len = unit(node->children[i].cache);
        if (f.left >= len) {
          f.left -= len;
          passed += second(node->children[i].cache);
        } else {
          chosen = i;
          break;
        }
      }
      if (chosen == node->children.size()) {
        chosen = node->children.size() - 1;
        f.left = last;
        passed = last_passed;
        found = false;
      }
      const Child<C>& c = node->children[chosen];
      if (c.index.is_internal()) {
        f.parent = c.index.index;
        node = &must_internal(c.index.index);
        continue;
      }
      f.slot = static_cast<std::uint8_t>(chosen);
      const Leaf& l = must_leaf(c.index.index);
      auto [offset, inside] = leaf_rule(l.elem, f.left);
      if (finder_out) *finder_out = f;
      return QueryResult{TreeCursor{LeafIndex{c.index.index}, offset}, found && inside};
    }
  }

  // The length, in `unit`, of everything before the cursor, plus the cursor's offset.
  template <class Unit>
  std::uint64_t prefix_len(TreeCursor cursor, Unit&& unit) const {
    return prefix_len_with(cursor, unit, [](const E&, std::uint64_t offset) { return offset; });
  }

  // The same sum with the element's own part of the cursor in the chosen unit.
  template <class Unit, class ElemPart>
  std::uint64_t prefix_len_with(TreeCursor cursor, Unit&& unit, ElemPart&& elem_part) const {
    std::uint64_t sum = elem_part(must_leaf(cursor.leaf.index).elem, cursor.offset);
    const Leaf& l = must_leaf(cursor.leaf.index);
    const Internal* p = &must_internal(l.parent);
    for (const Child<C>& c : p->children) {
      if (c.index.index == cursor.leaf.index) break;
      sum += unit(c.cache);
    }
    while (p->parent) {
      std::uint8_t s = p->slot_in_parent;
      const Internal& q = must_internal(p->parent->index);
      for (std::size_t i = 0; i < s; ++i) sum += unit(q.children[i].cache);
      p = &q;
    }
    return sum;
  }

  std::optional<TreeCursor> step_cursor(TreeCursor cursor) const {
    const Leaf& l = must_leaf(cursor.leaf.index);
    if (cursor.offset + 1 < l.elem.rle_len()) return TreeCursor{cursor.leaf, cursor.offset + 1};
    std::uint64_t r = cursor.offset + 1;
    const Internal* p = &must_internal(l.parent);
    std::size_t i = leaf_position(*p, cursor.leaf.index);
    NodeIndex pnode = NodeIndex::internal(l.parent);
    for (;;) {
      for (; i < p->children.size(); ++i) {
        Index li = p->children[i].index.unwrap_leaf();
        std::uint64_t len = must_leaf(li).elem.rle_len();
        if (r < len) return TreeCursor{LeafIndex{li}, r};
        r -= len;
      }
      auto q = next_sibling(pnode);
      if (!q) return std::nullopt;
      pnode = *q;
      p = &must_internal(q->index);
      i = 0;
      r = 0;
    }
  }

  CursorOrder compare_cursors(TreeCursor a, TreeCursor b) const {
    auto order = [](auto x, auto y) {
      return x < y ? CursorOrder::Less : (x == y ? CursorOrder::Equal : CursorOrder::Greater);
    };
    if (a.leaf == b.leaf) return order(a.offset, b.offset);
    const Leaf& la = must_leaf(a.leaf.index);
    const Leaf& lb = must_leaf(b.leaf.index);
    if (la.parent == lb.parent) {
      const Internal& p = must_internal(la.parent);
      for (const Child<C>& c : p.children) {
        if (c.index.index == a.leaf.index) return CursorOrder::Less;
        if (c.index.index == b.leaf.index) return CursorOrder::Greater;
      }
      fault("a leaf is missing from its parent's children");
    }
    const Internal* x = &must_internal(la.parent);
    const Internal* y = &must_internal(lb.parent);
    for (;;) {
      if (!x->parent || !y->parent) {
        if (x->parent || y->parent) fault("leaves at different depths");
        return order(x->slot_in_parent, y->slot_in_parent);
      }
      if (*x->parent == *y->parent) return order(x->slot_in_parent, y->slot_in_parent);
      x = &must_internal(x->parent->index);
      y = &must_internal(y->parent->index);
    }
  }

  // A walk over the leaves between two cursors, the start's leaf first and the end's leaf last.
  // `start`, `end` and `end_inclusive` are for the user of the items, for example to leave out
  // an end leaf that the range ends before (an exclusive end at offset 0).
  struct RangeIter {
    const BTree* tree;
    NodePath end_path;
    NodePath path;
    bool done = false;
    TreeCursor start;
    TreeCursor end;
    bool end_inclusive = true;

    std::optional<LeafIndex> next() {
      if (done) return std::nullopt;
      LeafIndex current{path[path.size() - 1].arena.unwrap_leaf()};
      if (path[path.size() - 1] == end_path[end_path.size() - 1]) {
        done = true;
      } else if (!tree->next_in_path(path, path.size())) {
        done = true;
      }
      return current;
    }
  };
  struct Bound {
    enum class Kind { Included, Excluded, Unbounded } kind = Kind::Unbounded;
    TreeCursor cursor;
  };

  RangeIter iter_range(Bound from, Bound to) const {
    TreeCursor start, end;
    bool inclusive = true;
    if (from.kind == Bound::Kind::Excluded) fault("an excluded start bound is not accepted");
    if (from.kind == Bound::Kind::Included) {
      start = from.cursor;
    } else {
      auto f = first_leaf();
      if (!f) fault("an unbounded range of a tree without elements");
      start = TreeCursor{*f, 0};
    }
    if (to.kind == Bound::Kind::Unbounded) {
      auto e = end_cursor();
      if (!e) fault("an unbounded range of a tree without elements");
      end = *e;
    } else {
      end = to.cursor;
      inclusive = to.kind == Bound::Kind::Included;
    }
    return RangeIter{this, path_to_node(NodeIndex::leaf(end.leaf.index)), path_to_node(NodeIndex::leaf(start.leaf.index)),
                     false, start, end, inclusive};
  }

  // In-order visit of every element with its leaf handle.
  template <class F>
  void for_each(F&& f) const {
    auto first = first_leaf();
    if (!first) return;
    NodePath path = path_to_node(NodeIndex::leaf(first->index));
    do {
      LeafIndex li{path[path.size() - 1].arena.unwrap_leaf()};
      f(li, must_leaf(li.index).elem);
    } while (next_in_path(path, path.size()));
  }

  // ---- checks ----

  // Verifies every structural invariant and that every cache equals a full recompute; returns
  // the first broken one as text, empty when all hold. `min_children` is the least count allowed
  // below the root (bulk builds leave nodes down to 1). Used by tests.
  std::string check_invariants(std::size_t min_children = kMinChildren) const;

 private:
  Internal& must_internal(Index i) {
    Internal* n = internal_.get(i);
    if (!n) fault("internal node " + debug_text(i) + " is not live");
    return *n;
  }
  const Internal& must_internal(Index i) const { return const_cast<BTree*>(this)->must_internal(i); }
  Leaf& must_leaf(Index i) {
    Leaf* l = leaves_.get(i);
    if (!l) fault("leaf " + debug_text(i) + " is not live");
    return *l;
  }
  const Leaf& must_leaf(Index i) const { return const_cast<BTree*>(this)->must_leaf(i); }

  static std::size_t leaf_position(const Internal& p, Index leaf) {
    for (std::size_t i = 0; i < p.children.size(); ++i) {
      if (p.children[i].index.is_leaf() && p.children[i].index.index == leaf) return i;
    }
    fault("a leaf is missing from its parent's children");
  }

  // Points every child in `children` from position `from` on back at `owner`.
  void reparent(Index owner, ChildArray<C>& children, std::size_t from) {
    for (std::size_t i = from; i < children.size(); ++i) {
      const NodeIndex& c = children[i].index;
      if (c.is_leaf()) {
        must_leaf(c.index).parent = owner;
      } else {
        Internal& ci = must_internal(c.index);
        ci.parent = NodeIndex::internal(owner);
        ci.slot_in_parent = static_cast<std::uint8_t>(i);
      }
    }
  }

  // Refreshes the caches above `node` after a change whose difference is `diff`.
  void refresh_with(NodeIndex node, const Diff& diff) {
    if constexpr (kRecompute) {
      update_cache_upward(node, false, std::nullopt);
    } else {
      update_cache_upward(node, true, diff);
    }
  }

  void repair_from(NodeIndex node) {
    std::optional<NodeIndex> next = node;
    while (next) next = handle_underflow(*next);
  }

  std::optional<LeafIndex> edge_leaf(bool last) const {
    const Internal* n = &must_internal(root_.index);
    for (;;) {
      if (n->children.empty()) return std::nullopt;
      const Child<C>& c = last ? n->children[n->children.size() - 1] : n->children[0];
      if (c.index.is_leaf()) return LeafIndex{c.index.index};
      n = &must_internal(c.index.index);
    }
  }

  Arena<Internal> internal_;
  Arena<Leaf> leaves_;
  NodeIndex root_;
  C tree_cache_{};
};


}  // namespace vorn

#include "crdt/btree/drain.h"
#include "crdt/btree/invariants.h"
