// The balanced sequence tree with cached aggregates under every sequence of the engine.
//
// `BTree<E, C>` keeps elements of type E in order, one per leaf, all leaves at one depth. Each
// internal node holds 1 to 11 children between operations (12 only inside one), non-root nodes
// at least 6 except those a bulk build made smaller; every child entry holds the cache C of what
// lies beneath it and `tree_cache()` the cache of the whole tree. The root keeps its handle for
// the tree's whole life (except that a bulk build installs its own top node), from its first
// element on: a tree that never held one has no node at all (most delta ropes are made empty,
// and many stay so) and reads as a root without children.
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
//
// The class is declared here; its longer operations are defined, by concept, in the headers
// included at the end: insertion.h, removal.h, leaf_update.h, cache_upkeep.h, navigation.h,
// drain.h and invariants.h. Include this header (or instances.h), never those.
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

  BTree() = default;

  // Builds the tree bottom-up in levels of ten children; time proportional to the element count.
  template <class Range>
  static BTree from_elems(Range&& elems) {
    BTree t;
    const Index first = t.internal_.emplace();
    if constexpr (requires { elems.size(); }) {
      t.leaves_.reserve(elems.size());
      // Elements that fit one node are that node alone, with no list of the levels: the delta
      // of one delivery is a step or two.
      if (elems.size() <= kBuildFill) {
        std::uint8_t slot = 0;
        for (auto&& e : elems) {
          C cache = e.elem_cache();
          const Index leaf = t.emplace_leaf(std::move(e), first, slot++);
          t.must_internal(first).children.push_back(Child<C>{NodeIndex::leaf(leaf), std::move(cache)});
        }
        Internal& top = t.must_internal(first);
        t.tree_cache_ = C::cache_of_children(top.children.begin(), top.children.end());
        t.root_ = NodeIndex::internal(first);
        return t;
      }
    }
    std::vector<Index> level;
    level.push_back(first);
    for (auto&& e : elems) {
      Internal* last = t.internal_.get(level.back());
      if (last->children.size() == kBuildFill) {
        level.push_back(t.internal_.insert(Internal{}));
        last = t.internal_.get(level.back());
      }
      C cache = e.elem_cache();
      Index leaf = t.leaves_.insert(Leaf{std::move(e), level.back(), static_cast<std::uint8_t>(last->children.size())});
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
    t.root_ = NodeIndex::internal(level.front());
    return t;
  }

  // ---- access ----
  NodeIndex root() const { return root_; }
  // The root node, or null while the tree has none (it never held an element).
  const Internal* root_node() const { return internal_.get(root_.index); }
  const C& tree_cache() const { return tree_cache_; }
  const Arena<Internal>& internal_arena() const { return internal_; }
  const Arena<Leaf>& leaf_arena() const { return leaves_; }
  const Internal* get_internal(Index i) const { return internal_.get(i); }
  const Leaf* get_leaf(LeafIndex i) const { return leaves_.get(i.index); }
  const E* get_elem(LeafIndex i) const {
    const Leaf* l = leaves_.get(i.index);
    return l ? &l->elem : nullptr;
  }
  bool is_empty() const {
    const Internal* r = root_node();
    return !r || r->children.empty();
  }

  // Changes one element in place; the caller then refreshes its caches (update_cache_upward).
  E* get_elem_mut(LeafIndex i) {
    Leaf* l = leaves_.get(i.index);
    return l ? &l->elem : nullptr;
  }
  // The leaf itself, for a caller that changes its element and then refreshes the caches above
  // it by add_leaf_cache_diff(leaf node, ...) without looking the leaf up again.
  Leaf* get_leaf_mut(LeafIndex i) { return leaves_.get(i.index); }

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

  BoundaryInfo ensure_boundary(TreeCursor cursor) { return ensure_boundary_with(cursor, true); }
  // The same, finding the cursor after the boundary (`next`) only when `want_next`: an insert
  // needs only the parent and the place, and the leaf after a leaf's last child costs a climb.
  BoundaryInfo ensure_boundary_with(TreeCursor cursor, bool want_next);

  InsertOutcome insert_at_cursor(TreeCursor& cursor, E elem);
  // insert_at_cursor at the end of the element of `leaf` (`node`, live), for a caller that has
  // found that this element neither joins `elem` nor takes it in, and that it is not empty: the
  // new leaf goes right after it under the same parent, as insert_at_cursor would put it, without
  // the look-ups and tests the caller has already made. Returns the new leaf; nothing is cut.
  // `node` may not be used after the call (the leaf store may move).
  // Only for a cache that carries differences.
  LeafIndex insert_after_leaf(Leaf& node, LeafIndex leaf, E&& elem)
    requires(!kRecompute);

  void split_full_node(NodeIndex node);

  void grow_root(C left_cache, Child<C> right);

  // Appends one element at the end, joining it into the last element when they may be one.
  // Returns the cursor of the element's first unit.
  TreeCursor push(E elem);

  // Puts `count` pieces in order right after the element of `leaf`, each as insert_at_cursor at
  // the end of the element before it puts it (joined onto that element when it may be, else a new
  // leaf beside it), after adding `diff` to the leaf's own entry (its element changed in place by
  // that difference). All of it stays under the leaf's parent, so the caches above the parent take
  // the sum of the changes in one walk rather than one walk each. `placed(i, holder)` hears which
  // leaf took the first unit of piece i. Returns false, changing nothing, when the parent has no
  // room for every piece as a new leaf without filling (a split) or an element is empty: the
  // caller then takes the general way.
  template <class Placed>
  bool put_after_leaf(LeafIndex leaf, const Diff& diff, E* pieces, std::size_t count, Placed&& placed);

  // Puts one element before all others, joining it onto the first element when they may be one.
  TreeCursor prepend(E elem);

  // The cursor after the last unit, or none for an empty tree.
  std::optional<TreeCursor> end_cursor() const {
    auto last = last_leaf();
    if (!last) return std::nullopt;
    return TreeCursor{*last, must_leaf(last->index).elem.rle_len()};
  }

  // ---- removal and underflow repair ----

  std::optional<E> remove_leaf(LeafIndex leaf);

  void remove_empty_node(Index node);

  std::optional<NodeIndex> handle_underflow(NodeIndex node);

  void reduce_levels();

  // Applies `change` to every element in [start, end); the change must not alter element
  // lengths except to empty an element, which is then removed. Cuts at the end first, so that
  // `start`, which lies before it, still names the same place. Returns the leaves made by the
  // cuts, the one at the end before the one at the start.
  template <class F>
  std::vector<LeafIndex> update_range(TreeCursor start, TreeCursor end, F&& change);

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
  // the taken leaves; the list is the walk's first level. Runs without recursion.
  void finish_drain(std::vector<Index> touched);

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
  ModifyOutcome modify_leaf(LeafIndex leaf, F&& change);

  // Puts one piece at a cursor, or at the end when there is none.
  void insert_piece(std::optional<TreeCursor> cursor, E piece);

  // ---- cache maintenance ----

  void update_cache_upward(NodeIndex node, bool use_diff, std::optional<Diff> diff);

  void add_cache_diff_upward(NodeIndex node, const Diff& diff);

  // Adds one leaf's difference to its own entry and to every node above it: the refresh after an
  // element changed in place by a known difference (a unit typed onto it, say), one walk up.
  void add_leaf_cache_diff(LeafIndex leaf, const Diff& diff);
  // The same for a leaf the caller holds: `node` is the live leaf at `leaf`.
  void add_leaf_cache_diff(Leaf& node, LeafIndex leaf, const Diff& diff);

  // Applies many leaves' differences level by level, so each ancestor is visited once a pass.
  void apply_cache_diffs(std::unordered_map<NodeIndex, Diff, NodeIndexHash> diffs);

  // Adds each leaf's difference to every node above it; a leaf may appear more than once. The
  // differences of one level are summed per node (a sort of a short list kept between calls)
  // before they go up, so an ancestor shared by many changed leaves is updated once, with no
  // hash sets as apply_cache_diffs builds. Both give the same caches because differences add.
  void apply_leaf_cache_diffs(const std::vector<std::pair<LeafIndex, Diff>>& diffs);

  // Hands the element of every leaf whose entry's cache `marked` accepts to `edit(E&)`, going
  // down only into children whose cache it accepts, and keeps the caches on the way: the walk
  // knows where each entry stands, so each edited leaf's difference goes into its entry and every
  // node's summed difference into its own as the walk comes back up, once, with no search for a
  // leaf's place and no sort. `edit` changes an element's state only, never the tree's shape.
  template <class Marked, class Edit>
  void edit_leaves_under_marked(const Marked& marked, const Edit& edit);
  // The same, telling `passed(cache)` of every entry the walk does not go into, in order between
  // the edits: a caller that sums a length over those and over the edited elements as they
  // stood knows where each edited element began.
  template <class Marked, class Passed, class Edit>
  void edit_leaves_under_marked(const Marked& marked, const Passed& passed, const Edit& edit);

  // ---- paths, navigation and queries ----

  NodePath path_to_node(NodeIndex node) const;

  bool next_in_path(NodePath& path, std::size_t n) const;

  std::optional<NodeIndex> next_sibling(NodeIndex node) const;

  std::optional<NodeIndex> prev_sibling(NodeIndex node) const;

  std::optional<LeafIndex> first_leaf() const { return edge_leaf(false); }
  std::optional<LeafIndex> last_leaf() const { return edge_leaf(true); }

  std::optional<TreeCursor> leaf_after(LeafIndex leaf) const;
  std::optional<TreeCursor> leaf_before(LeafIndex leaf) const;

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
                                            std::uint64_t& passed, LenFinder* finder_out = nullptr) const;

  // The length, in `unit`, of everything before the cursor, plus the cursor's offset.
  template <class Unit>
  std::uint64_t prefix_len(TreeCursor cursor, Unit&& unit) const {
    return prefix_len_with(cursor, unit, [](const E&, std::uint64_t offset) { return offset; });
  }

  // The same sum with the element's own part of the cursor in the chosen unit.
  template <class Unit, class ElemPart>
  std::uint64_t prefix_len_with(TreeCursor cursor, Unit&& unit, ElemPart&& elem_part) const;

  std::optional<TreeCursor> step_cursor(TreeCursor cursor) const;

  CursorOrder compare_cursors(TreeCursor a, TreeCursor b) const;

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

  RangeIter iter_range(Bound from, Bound to) const;

  // In-order visit of every element with its leaf handle.
  template <class F>
  void for_each(F&& f) const;

  // ---- checks ----

  // Verifies every structural invariant and that every cache equals a full recompute; returns
  // the first broken one as text, empty when all hold. `min_children` is the least count allowed
  // below the root (bulk builds leave nodes down to 1). Used by tests.
  std::string check_invariants(std::size_t min_children = kMinChildren) const;

 private:
  // for_each below one internal node.
  template <class F>
  void for_each_below(Index node, F& f) const;

  Internal& must_internal(Index i) {
    Internal* n = internal_.get(i);
    if (!n) fault_node_not_live(NodeIndex::internal(i));
    return *n;
  }
  const Internal& must_internal(Index i) const { return const_cast<BTree*>(this)->must_internal(i); }
  Leaf& must_leaf(Index i) {
    Leaf* l = leaves_.get(i);
    if (!l) fault_node_not_live(NodeIndex::leaf(i));
    return *l;
  }
  const Leaf& must_leaf(Index i) const { return const_cast<BTree*>(this)->must_leaf(i); }

  static std::size_t leaf_position(const Internal& p, Index leaf) {
    const Child<C>* const first = p.children.begin();
    for (const Child<C>* c = first; c != p.children.end(); ++c) {
      if (c->index.index == leaf && c->index.is_leaf()) return static_cast<std::size_t>(c - first);
    }
    fault("a leaf is missing from its parent's children");
  }
  // The same for the leaf `l` at `leaf`, whose parent is `p`: the entry its hint names when that
  // is the leaf's (most edits touch a leaf that nothing has moved since it was last found), else
  // the scan.
  static std::size_t leaf_position(const Internal& p, const Leaf& l, Index leaf) {
    const std::size_t hint = l.slot_hint;
    if (hint < p.children.size()) {
      const Child<C>& c = p.children.begin()[hint];
      if (c.index.index == leaf && c.index.is_leaf()) return hint;
    }
    return leaf_position(p, leaf);
  }
  // leaf_position, keeping the place found in the leaf's hint for the next look-up.
  static std::size_t find_leaf_slot(const Internal& p, Leaf& l, Index leaf) {
    const std::size_t k = leaf_position(p, l, leaf);
    l.slot_hint = static_cast<std::uint8_t>(k);
    return k;
  }
  // Makes a leaf for `elem` under `parent`, where it will stand at `slot` of the child list.
  Index emplace_leaf(E&& elem, Index parent, std::size_t slot) {
    return leaves_.emplace(std::move(elem), parent, static_cast<std::uint8_t>(slot));
  }

  // The root, made first when the tree has none: what an insert into an empty tree starts from.
  Internal& root_for_insert() {
    if (Internal* r = internal_.get(root_.index)) return *r;
    root_ = NodeIndex::internal(internal_.emplace());
    return must_internal(root_.index);
  }

  // Points every child in `children` from position `from` on back at `owner`.
  void reparent(Index owner, ChildArray<C>& children, std::size_t from) {
    for (std::size_t i = from; i < children.size(); ++i) {
      const NodeIndex& c = children[i].index;
      if (c.is_leaf()) {
        Leaf& l = must_leaf(c.index);
        l.parent = owner;
        l.slot_hint = static_cast<std::uint8_t>(i);
      } else {
        Internal& ci = must_internal(c.index);
        ci.parent = NodeIndex::internal(owner);
        ci.slot_in_parent = static_cast<std::uint8_t>(i);
      }
    }
  }

  // Adds `diff` to the entry of `node` in its parent and to every entry above, and to the tree's.
  void add_diff_above(Internal& node, const Diff& diff);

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
    const Internal* n = root_node();
    if (!n) return std::nullopt;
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
  template <class Marked, class Passed, class Edit>
  Diff edit_leaves_under_marked_in(Index node, const Marked& marked, const Passed& passed, const Edit& edit);

  // The working list of apply_leaf_cache_diffs (nodes and the summed differences of one level),
  // kept between calls so that a checkout's many small batches do not allocate it each time.
  std::vector<std::pair<Index, Diff>> cache_batch_;
};


}  // namespace vorn

#include "crdt/btree/insertion.h"
#include "crdt/btree/removal.h"
#include "crdt/btree/leaf_update.h"
#include "crdt/btree/cache_upkeep.h"
#include "crdt/btree/navigation.h"
#include "crdt/btree/drain.h"
#include "crdt/btree/invariants.h"
