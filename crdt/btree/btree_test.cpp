#include "crdt/btree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crdt/btree/btree_test_family.h"
#include "crdt/btree/instances.h"

namespace vorn {
namespace {

using btree_testing::LenCache;
using btree_testing::Span;
using SpanTree = BTree<Span, LenCache>;

std::string btree_fault_text(auto&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.text();
  }
  return "";
}

std::uint64_t len_of(const LenCache& c) { return static_cast<std::uint64_t>(c.len); }

// Runs that never join their neighbours: starts far apart.
std::vector<Span> separate_runs(std::size_t n, std::uint64_t len = 1) {
  std::vector<Span> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(Span{i * 1000, len});
  return v;
}

const SpanTree::Internal& node(const SpanTree& t, NodeIndex n) { return *t.get_internal(n.index); }
std::vector<std::size_t> child_counts(const SpanTree& t, NodeIndex n) {
  std::vector<std::size_t> out;
  for (const auto& c : node(t, n).children) out.push_back(node(t, c.index).children.size());
  return out;
}

std::vector<Span> elems(const SpanTree& t) {
  std::vector<Span> out;
  t.for_each([&](LeafIndex, const Span& r) { out.push_back(r); });
  return out;
}

SpanTree pushed(std::size_t n) {
  SpanTree t;
  for (const Span& r : separate_runs(n)) t.push(r);
  return t;
}

TEST(BTreeShape, BulkBuildsFillNodesWithTenChildren) {
  SpanTree empty = SpanTree::from_elems(std::vector<Span>{});
  EXPECT_TRUE(node(empty, empty.root()).children.empty());
  EXPECT_EQ(empty.tree_cache().len, 0);

  SpanTree ten = SpanTree::from_elems(separate_runs(10));
  EXPECT_EQ(node(ten, ten.root()).children.size(), 10u);
  EXPECT_TRUE(node(ten, ten.root()).children[0].index.is_leaf());

  SpanTree eleven = SpanTree::from_elems(separate_runs(11));
  EXPECT_EQ(child_counts(eleven, eleven.root()), (std::vector<std::size_t>{10, 1}));

  SpanTree big = SpanTree::from_elems(separate_runs(101, 3));
  EXPECT_EQ(child_counts(big, big.root()), (std::vector<std::size_t>{10, 1}));
  const auto& second = node(big, node(big, big.root()).children[1].index);
  EXPECT_EQ(node(big, second.children[0].index).children.size(), 1u);
  EXPECT_EQ(big.tree_cache().len, 303);
  EXPECT_EQ(node(big, big.root()).slot_in_parent, kUnplacedSlot);
  // Bulk builds may leave small nodes; everything else holds.
  EXPECT_EQ(big.check_invariants(1), "");
  EXPECT_EQ(elems(big), separate_runs(101, 3));
}

// A tree that never held an element has no node; it reads as empty everywhere, and its first
// element, at either end, makes the root under the handle the tree showed before.
TEST(BTreeShape, AnEmptyTreeHoldsNoNodeUntilItsFirstElement) {
  struct Case {
    const char* name;
    void (*first)(SpanTree&);
  };
  const Case cases[] = {
      {"push", [](SpanTree& t) { t.push(Span{7, 2}); }},
      {"prepend", [](SpanTree& t) { t.prepend(Span{7, 2}); }},
      {"insert_piece at no cursor", [](SpanTree& t) { t.insert_piece(std::nullopt, Span{7, 2}); }},
  };
  for (const Case& c : cases) {
    SpanTree t;
    EXPECT_EQ(t.internal_arena().len(), 0u) << c.name;
    EXPECT_EQ(t.root_node(), nullptr) << c.name;
    EXPECT_TRUE(t.is_empty()) << c.name;
    EXPECT_FALSE(t.first_leaf() || t.last_leaf() || t.end_cursor()) << c.name;
    EXPECT_FALSE(t.query_by_finder(0, len_of)) << c.name;
    EXPECT_TRUE(elems(t).empty()) << c.name;
    EXPECT_EQ(t.check_invariants(), "") << c.name;
    const NodeIndex root = t.root();
    c.first(t);
    EXPECT_EQ(t.root(), root) << c.name;
    ASSERT_NE(t.root_node(), nullptr) << c.name;
    EXPECT_EQ(elems(t), (std::vector<Span>{{7, 2}})) << c.name;
    EXPECT_EQ(t.tree_cache().len, 2) << c.name;
    EXPECT_EQ(t.check_invariants(), "") << c.name;
  }
  // A bulk build of nothing makes the root at once.
  SpanTree none = SpanTree::from_elems(std::vector<Span>{});
  ASSERT_NE(none.root_node(), nullptr);
  EXPECT_TRUE(none.is_empty());
  none.push(Span{5, 1});
  EXPECT_EQ(elems(none), (std::vector<Span>{{5, 1}}));
  EXPECT_EQ(none.check_invariants(), "");
}

TEST(BTreeShape, PurgeAndDropDeadChildren) {
  SpanTree t = SpanTree::from_elems(separate_runs(5));
  auto& root = node(t, t.root());
  NodeIndex second = root.children[1].index, fourth = root.children[3].index;
  t.purge_subtree(second);
  t.purge_subtree(fourth);
  t.purge_subtree(fourth);  // stale: nothing happens
  t.drop_dead_children(t.root());
  t.update_cache_upward(t.root(), false, std::nullopt);
  EXPECT_EQ(elems(t), (std::vector<Span>{{0, 1}, {2000, 1}, {4000, 1}}));
  EXPECT_EQ(t.check_invariants(1), "");

  SpanTree big = SpanTree::from_elems(separate_runs(101));
  NodeIndex first = node(big, big.root()).children[0].index;
  big.purge_subtree(first);
  big.drop_dead_children(big.root());
  big.renumber_children(big.root(), 0);
  big.update_cache_upward(big.root(), false, std::nullopt);
  EXPECT_EQ(big.tree_cache().len, 1);
  EXPECT_EQ(big.check_invariants(1), "");
}

TEST(BTreeShape, DeadChildPurgeKeepsLiveEntriesInOrder) {
  SpanTree t = SpanTree::from_elems(separate_runs(4));
  auto children = [&] {
    std::vector<NodeIndex> v;
    for (const auto& c : node(t, t.root()).children) v.push_back(c.index);
    return v;
  };
  auto before = children();
  t.purge_dead_children(t.root());
  EXPECT_EQ(children(), before);
  // A freed slot refilled under a newer generation counts as dead, and so does an entry whose
  // slot lies past the arena: it is planted by hand, as nothing in the tree makes one.
  t.remove_leaf(LeafIndex{before[1].index});
  t.push(Span{90000, 1});  // reuses the slot under generation 2
  auto& raw = const_cast<SpanTree::Internal&>(node(t, t.root()));
  raw.children.insert(1, Child<LenCache>{before[1], LenCache{1}});
  raw.children.push_back(Child<LenCache>{NodeIndex::leaf(Index{500, 1}), LenCache{1}});
  t.purge_dead_children(t.root());
  auto after = children();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[2]);
  EXPECT_EQ(after[2], before[3]);
  EXPECT_EQ(after[3].index, (Index{before[1].index.slot, 2}));
  for (const auto& c : after) t.purge_subtree(c);
  t.purge_dead_children(t.root());
  EXPECT_TRUE(children().empty());
}

TEST(BTreeInsert, TwelveChildrenSplitIntoSixAndSixAndTheRootKeepsItsHandle) {
  SpanTree t = pushed(11);
  NodeIndex root = t.root();
  EXPECT_EQ(node(t, root).children.size(), 11u);
  t.push(Span{50000, 1});
  EXPECT_EQ(t.root(), root);
  EXPECT_EQ(child_counts(t, root), (std::vector<std::size_t>{6, 6}));
  EXPECT_EQ(t.tree_cache().len, 12);
  EXPECT_EQ(t.check_invariants(), "");
}

TEST(BTreeInsert, CuttingInsideAnElementOfAFullParentSplitsItFirst) {
  SpanTree t;
  for (const Span& r : separate_runs(11, 4)) t.push(r);
  // The cursor's element is the tenth leaf: after the 5/6 split it lies under the right half.
  auto q = t.query_by_finder(9 * 4 + 2, len_of);
  ASSERT_TRUE(q && q->found);
  TreeCursor c = q->cursor;
  InsertOutcome out = t.insert_at_cursor(c, Span{777777, 1});
  EXPECT_EQ(child_counts(t, t.root()), (std::vector<std::size_t>{5, 8}));
  ASSERT_TRUE(out.cut_leaf);
  EXPECT_EQ(*t.get_elem(*out.cut_leaf), (Span{9000 + 2, 2}));
  EXPECT_EQ(*t.get_elem(c.leaf), (Span{777777, 1}));
  EXPECT_EQ(c.offset, 0u);
  EXPECT_EQ(t.tree_cache().len, 45);
  EXPECT_EQ(t.check_invariants(1), "");
  auto all = elems(t);
  EXPECT_EQ(all[9], (Span{9000, 2}));
  EXPECT_EQ(all[10], (Span{777777, 1}));
  EXPECT_EQ(all[11], (Span{9002, 2}));
}

TEST(BTreeInsert, JoinsAbsorbsAndPlacesNewLeaves) {
  SpanTree t;
  t.push(Span{0, 3});
  t.push(Span{3, 2});  // joins
  EXPECT_EQ(elems(t), (std::vector<Span>{{0, 5}}));
  LeafIndex leaf = *t.first_leaf();
  TreeCursor front{leaf, 0};
  t.insert_at_cursor(front, Span{100, 1});  // cannot join: goes before
  EXPECT_EQ(elems(t), (std::vector<Span>{{100, 1}, {0, 5}}));
  TreeCursor start{leaf, 0};
  auto out = t.insert_at_cursor(start, Span{98, 2});  // 98 + 2 is not 0: a leaf of its own
  EXPECT_FALSE(out.cut_leaf);
  TreeCursor back{leaf, 5};
  out = t.insert_at_cursor(back, Span{5, 1});  // joins at the back
  EXPECT_EQ(back, (TreeCursor{leaf, 5}));
  EXPECT_EQ(elems(t), (std::vector<Span>{{100, 1}, {98, 2}, {0, 6}}));
  EXPECT_EQ(t.tree_cache().len, 9);

  SpanTree s;
  s.push(Span{0, 4, true});
  TreeCursor mid{*s.first_leaf(), 2};
  out = s.insert_at_cursor(mid, Span{500, 3});
  EXPECT_FALSE(out.cut_leaf);
  EXPECT_EQ(mid.offset, 2u);
  EXPECT_EQ(s.tree_cache().len, 7);
  EXPECT_EQ(elems(s).size(), 1u);
}

TEST(BTreeInsert, CursorPastItsElementFaultsWithItsText) {
  SpanTree t;
  t.push(Span{0, 3});
  TreeCursor c{*t.first_leaf(), 4};
  EXPECT_EQ(btree_fault_text([&] { t.ensure_boundary(c); }), "elem.rle_len=3 but pos.offset=4 Elem:Span(0..3)");
  TreeCursor stale{LeafIndex{Index{9, 1}}, 0};
  EXPECT_NE(btree_fault_text([&] { t.insert_at_cursor(stale, Span{1, 1}); }), "");
}

TEST(BTreeRemove, PairRepairsMergeOrEvenOut) {
  // 6 + 6, one removed from the left: 5 + 6 merge into 11 and the root loses a level.
  SpanTree a = pushed(12);
  NodeIndex root = a.root();
  NodeIndex left = node(a, root).children[0].index;
  a.remove_leaf(*a.first_leaf());
  EXPECT_EQ(a.root(), root);
  EXPECT_EQ(node(a, root).children.size(), 11u);
  EXPECT_TRUE(node(a, root).children[0].index.is_leaf());
  EXPECT_EQ(node(a, root).slot_in_parent, kUnplacedSlot);
  EXPECT_EQ(a.get_internal(left.index), nullptr);  // collapsed into the root
  EXPECT_EQ(a.check_invariants(), "");

  // 6 + 7: 5 + 7 become 6 + 6.
  SpanTree b = pushed(13);
  b.remove_leaf(*b.first_leaf());
  EXPECT_EQ(child_counts(b, b.root()), (std::vector<std::size_t>{6, 6}));
  EXPECT_EQ(b.check_invariants(), "");

  // 6 + 11: 5 + 11 become 8 + 8.
  SpanTree c = pushed(17);
  EXPECT_EQ(child_counts(c, c.root()), (std::vector<std::size_t>{6, 11}));
  c.remove_leaf(*c.first_leaf());
  EXPECT_EQ(child_counts(c, c.root()), (std::vector<std::size_t>{8, 8}));
  EXPECT_EQ(c.check_invariants(), "");
  EXPECT_EQ(elems(c).front(), (Span{1000, 1}));

  // 2 + 11 become 6 + 7: shrink the left node without repair, then repair it.
  SpanTree d = pushed(17);
  NodeIndex dl = node(d, d.root()).children[0].index;
  for (int i = 0; i < 4; ++i) d.purge_subtree(node(d, dl).children[i].index);
  d.drop_dead_children(dl);
  d.update_cache_upward(dl, false, std::nullopt);
  // The root, now of two children, is named as the next node to repair.
  EXPECT_EQ(d.handle_underflow(dl), d.root());
  EXPECT_EQ(child_counts(d, d.root()), (std::vector<std::size_t>{6, 7}));
  EXPECT_EQ(d.check_invariants(), "");
}

TEST(BTreeRemove, TheOnlyElementLeavesAnEmptyRootAndStaleHandlesChangeNothing) {
  SpanTree t;
  NodeIndex root = t.root();
  t.push(Span{0, 5});
  LeafIndex leaf = *t.first_leaf();
  EXPECT_EQ(t.remove_leaf(leaf), (Span{0, 5}));
  EXPECT_EQ(t.root(), root);
  EXPECT_TRUE(t.is_empty());
  EXPECT_EQ(t.tree_cache().len, 0);
  EXPECT_EQ(t.remove_leaf(leaf), std::nullopt);
  t.push(Span{9, 1});
  EXPECT_EQ(t.remove_leaf(leaf), std::nullopt);  // its slot is reused under a new generation
  EXPECT_EQ(t.tree_cache().len, 1);
}

TEST(BTreeQuery, PositionsLandByCachedLengths) {
  SpanTree t;
  t.push(Span{0, 3});
  t.push(Span{100, 0});
  t.push(Span{200, 4});
  auto q = t.query_by_finder(3, len_of);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->found);
  EXPECT_EQ(*t.get_elem(q->cursor.leaf), (Span{200, 4}));
  EXPECT_EQ(q->cursor.offset, 0u);
  auto end = t.query_by_finder(7, len_of);
  EXPECT_FALSE(end->found);
  EXPECT_EQ(*t.get_elem(end->cursor.leaf), (Span{200, 4}));
  EXPECT_EQ(end->cursor.offset, 4u);
  EXPECT_FALSE(SpanTree().query_by_finder(0, len_of));
}

TEST(BTreeQuery, PrefixLenGivesTheQueriedPositionBack) {
  SpanTree t;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) t.push(Span{std::uint64_t(i) * 1000, rng() % 5});
  std::uint64_t total = static_cast<std::uint64_t>(t.tree_cache().len);
  for (std::uint64_t pos = 0; pos < total; pos += 7) {
    auto q = t.query_by_finder(pos, len_of);
    ASSERT_TRUE(q && q->found) << pos;
    EXPECT_EQ(t.prefix_len(q->cursor, len_of), pos);
  }
}

TEST(BTreeNavigate, SiblingsStepsAndOrder) {
  SpanTree t = pushed(40);
  auto first = *t.first_leaf();
  auto last = *t.last_leaf();
  EXPECT_FALSE(t.prev_sibling(NodeIndex::leaf(first.index)));
  EXPECT_FALSE(t.next_sibling(NodeIndex::leaf(last.index)));
  EXPECT_FALSE(t.next_sibling(t.root()));
  // Walking leaf_after from the first leaf visits every element in order, across parents.
  std::vector<Span> walked;
  std::optional<TreeCursor> c = TreeCursor{first, 0};
  while (c) {
    walked.push_back(*t.get_elem(c->leaf));
    c = t.leaf_after(c->leaf);
  }
  EXPECT_EQ(walked, separate_runs(40));
  auto before = t.leaf_before(last);
  EXPECT_EQ(*t.get_elem(before->leaf), (Span{38000, 1}));
  // step_cursor skips empty elements and crosses parents.
  SpanTree z;
  z.push(Span{0, 2});
  z.push(Span{100, 0});
  z.push(Span{200, 1});
  auto s = z.step_cursor(TreeCursor{*z.first_leaf(), 1});
  EXPECT_EQ(*z.get_elem(s->leaf), (Span{200, 1}));
  EXPECT_FALSE(z.step_cursor(*s));
  EXPECT_EQ(t.compare_cursors(TreeCursor{first, 0}, TreeCursor{last, 0}), CursorOrder::Less);
  EXPECT_EQ(t.compare_cursors(TreeCursor{last, 0}, TreeCursor{first, 0}), CursorOrder::Greater);
  EXPECT_EQ(t.compare_cursors(TreeCursor{first, 0}, TreeCursor{first, 0}), CursorOrder::Equal);
  NodePath p = t.path_to_node(NodeIndex::leaf(last.index));
  EXPECT_FALSE(t.next_in_path(p, p.size()));
  EXPECT_EQ(p[p.size() - 1].arena, NodeIndex::leaf(last.index));
  EXPECT_EQ(t.path_to_node(t.root()).size(), 1u);
}

TEST(BTreeNavigate, RangeWalksVisitLeavesBetweenCursors) {
  SpanTree t = pushed(40);
  auto a = t.query_by_finder(5, len_of)->cursor;
  auto b = t.query_by_finder(30, len_of)->cursor;
  auto it = t.iter_range(SpanTree::Bound{SpanTree::Bound::Kind::Included, a},
                         SpanTree::Bound{SpanTree::Bound::Kind::Excluded, b});
  EXPECT_FALSE(it.end_inclusive);
  std::vector<Span> seen;
  while (auto l = it.next()) seen.push_back(*t.get_elem(*l));
  ASSERT_EQ(seen.size(), 26u);  // the end leaf is walked; the user leaves it out
  EXPECT_EQ(seen.front(), (Span{5000, 1}));
  EXPECT_EQ(seen.back(), (Span{30000, 1}));
  auto whole = t.iter_range(SpanTree::Bound{}, SpanTree::Bound{});
  EXPECT_TRUE(whole.end_inclusive);
  EXPECT_EQ(whole.end.offset, 1u);
  std::size_t n = 0;
  while (whole.next()) ++n;
  EXPECT_EQ(n, 40u);
  EXPECT_NE(btree_fault_text([&] { SpanTree().iter_range(SpanTree::Bound{}, SpanTree::Bound{}); }), "");
}

TEST(BTreeCache, BatchedDiffsEqualARecompute) {
  SpanTree t = pushed(500);
  std::unordered_map<NodeIndex, LenCache::Diff, NodeIndexHash> diffs;
  std::mt19937 rng(3);
  std::vector<LeafIndex> leaves;
  t.for_each([&](LeafIndex l, const Span&) { leaves.push_back(l); });
  for (int i = 0; i < 100; ++i) {
    LeafIndex l = leaves[rng() % leaves.size()];
    Span* r = t.get_elem_mut(l);
    std::int64_t grow = rng() % 7;
    r->len += grow;
    diffs[NodeIndex::leaf(l.index)].len += grow;
  }
  // A difference for the root itself is ignored.
  diffs[t.root()] = LenCache::Diff{1000};
  t.apply_cache_diffs(std::move(diffs));
  EXPECT_EQ(t.check_invariants(), "");
}

// Each leaf's difference walks up its own path; a leaf named twice adds both times.
TEST(BTreeCache, LeafDiffsEqualARecompute) {
  for (std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{200}, std::size_t{2000}}) {
    SpanTree t = pushed(500);
    std::vector<LeafIndex> leaves;
    t.for_each([&](LeafIndex l, const Span&) { leaves.push_back(l); });
    std::mt19937 rng(static_cast<unsigned>(count));
    std::vector<std::pair<LeafIndex, LenCache::Diff>> diffs;
    for (std::size_t i = 0; i < count; ++i) {
      LeafIndex l = leaves[rng() % (i % 4 == 3 ? 3 : leaves.size())];  // some leaves repeat
      Span* r = t.get_elem_mut(l);
      std::int64_t grow = rng() % 7;
      r->len += grow;
      diffs.emplace_back(l, LenCache::Diff{grow});
    }
    t.apply_leaf_cache_diffs(diffs);
    EXPECT_EQ(t.check_invariants(), "") << count << " leaf differences";
  }
}

// An element grown or shrunk in place and refreshed by its own difference along its one path
// leaves every cache equal to a recompute, in trees one level deep and several.
TEST(BTreeCache, OneLeafsDiffUpItsPathEqualsARecompute) {
  for (std::size_t n : {std::size_t{3}, std::size_t{500}}) {
    SpanTree t = pushed(n);
    std::vector<LeafIndex> leaves;
    t.for_each([&](LeafIndex l, const Span&) { leaves.push_back(l); });
    std::mt19937 rng(static_cast<unsigned>(n));
    for (int i = 0; i < 60; ++i) {
      const LeafIndex l = leaves[rng() % leaves.size()];
      Span* r = t.get_elem_mut(l);
      const std::int64_t change = static_cast<std::int64_t>(rng() % 9) - static_cast<std::int64_t>(std::min<std::uint64_t>(r->len, 4));
      r->len = static_cast<std::uint64_t>(static_cast<std::int64_t>(r->len) + change);
      t.add_leaf_cache_diff(l, LenCache::Diff{change});
      ASSERT_EQ(t.check_invariants(0), "") << n << " leaves, change " << i;
    }
  }
}

// The marked walk edits exactly the leaves whose own entry and every entry above them (below
// the root) the test accepts, and leaves every cache equal to a recompute. Odd lengths are the
// mark here, so whether a subtree is entered depends on sums the edits change on the way.
TEST(BTreeCache, MarkedWalkEditsTheMarkedLeavesAndKeepsTheCaches) {
  const auto marked = [](const LenCache& c) { return c.len % 2 == 1; };
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{12}, std::size_t{13}, std::size_t{145},
                        std::size_t{500}, std::size_t{3000}}) {
    SpanTree t;
    std::mt19937 rng(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; ++i) t.push(Span{i * 10, 1 + rng() % 4});
    std::vector<std::uint64_t> expected;
    std::int64_t grown = 0;
    t.for_each([&](LeafIndex l, const Span& s) {
      NodePath path = t.path_to_node(NodeIndex::leaf(l.index));
      bool reached = true;
      for (std::size_t i = 1; i < path.size(); ++i) {
        reached = reached && marked(node(t, path[i - 1].arena).children[path[i].arr].cache);
      }
      if (!reached) return;
      expected.push_back(s.start);
      grown += static_cast<std::int64_t>(s.start / 10 % 3 + 1);
    });
    const std::int64_t before = t.tree_cache().len;
    std::vector<std::uint64_t> edited;
    t.edit_leaves_under_marked(marked, [&](Span& s) {
      edited.push_back(s.start);
      s.len += s.start / 10 % 3 + 1;
    });
    std::sort(edited.begin(), edited.end());
    EXPECT_EQ(edited, expected) << n << " leaves";
    EXPECT_EQ(t.tree_cache().len, before + grown) << n << " leaves";
    EXPECT_EQ(t.check_invariants(), "") << n << " leaves";
  }
  // Nothing marked: nothing is edited and the caches stay.
  SpanTree t;
  for (std::size_t i = 0; i < 40; ++i) t.push(Span{i * 10, 2});
  int calls = 0;
  t.edit_leaves_under_marked(marked, [&](Span&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(t.tree_cache().len, 80);
  EXPECT_EQ(t.check_invariants(), "");
}

TEST(BTreeEnds, PrependJoinsOrAddsALeafAndSplitsAFullParent) {
  SpanTree t;
  TreeCursor c = t.prepend(Span{10, 2});
  EXPECT_EQ(c.offset, 0u);
  EXPECT_EQ(t.tree_cache().len, 2);
  c = t.prepend(Span{8, 2});  // 8 + 2 = 10: joins at the front
  EXPECT_EQ(c.leaf, *t.first_leaf());
  EXPECT_EQ(elems(t), (std::vector<Span>{{8, 4}}));
  for (int i = 0; i < 10; ++i) t.prepend(Span{std::uint64_t(100 + i * 10), 1});
  EXPECT_EQ(node(t, t.root()).children.size(), 11u);
  t.prepend(Span{5000, 1});
  EXPECT_EQ(child_counts(t, t.root()), (std::vector<std::size_t>{6, 6}));
  EXPECT_EQ(elems(t).front(), (Span{5000, 1}));
  EXPECT_EQ(t.tree_cache().len, 15);
  EXPECT_EQ(t.check_invariants(), "");
  auto end = t.end_cursor();
  EXPECT_EQ(end->offset, 4u);
  EXPECT_FALSE(SpanTree().end_cursor());
}

TEST(BTreeRange, UpdateRangeCutsAtTheEndThenTheStart) {
  SpanTree t;
  t.push(Span{0, 10});
  LeafIndex leaf = *t.first_leaf();
  int changed = 0;
  auto cut = t.update_range(TreeCursor{leaf, 3}, TreeCursor{leaf, 7}, [&](Span& s) {
    s.sticky = true;
    ++changed;
  });
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(*t.get_elem(cut[0]), (Span{7, 3}));
  EXPECT_EQ(*t.get_elem(cut[1]), (Span{3, 4}));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(t.get_elem(cut[1])->sticky);
  EXPECT_FALSE(t.get_elem(cut[0])->sticky);
  EXPECT_EQ(elems(t), (std::vector<Span>{{0, 3}, {3, 4}, {7, 3}}));

  // Equal ends change nothing and cut at most once; an emptied element is removed.
  changed = 0;
  auto same = t.update_range(TreeCursor{leaf, 1}, TreeCursor{leaf, 1}, [&](Span&) { ++changed; });
  EXPECT_EQ(same.size(), 1u);
  EXPECT_EQ(changed, 0);
  SpanTree u = pushed(30);
  auto q = u.query_by_finder(5, len_of);
  auto e = u.query_by_finder(25, len_of);
  u.update_range(q->cursor, e->cursor, [](Span& s) { s.len = 0; });
  EXPECT_EQ(u.tree_cache().len, 10);
  EXPECT_EQ(u.check_invariants(1), "");
}

TEST(BTreeModifyLeaf, EmptiesRemovePiecesFollowOrJoinTheNextSibling) {
  using Report = SpanTree::ChangeReport;
  // Emptying the only element removes its leaf.
  SpanTree one;
  one.push(Span{0, 3});
  auto out = one.modify_leaf(*one.first_leaf(), [](Span& s) {
    s.len = 0;
    return Report{true, std::nullopt, std::nullopt};
  });
  EXPECT_FALSE(out.alive);
  EXPECT_TRUE(one.is_empty());
  EXPECT_EQ(one.tree_cache().len, 0);

  // One piece that continues the next element joins it; two pieces become two leaves in order.
  SpanTree t;
  t.push(Span{0, 4});
  t.push(Span{100, 2});
  LeafIndex first = *t.first_leaf();
  out = t.modify_leaf(first, [](Span& s) {
    s.len = 2;
    return Report{true, Span{98, 2}, std::nullopt};
  });
  EXPECT_EQ(out.new_leaves.size(), 1u);
  EXPECT_EQ(*t.get_elem(out.new_leaves[0]), (Span{98, 4}));
  EXPECT_EQ(t.tree_cache().len, 6);
  out = t.modify_leaf(first, [](Span&) { return Report{false, Span{500, 1}, Span{600, 1}}; });
  EXPECT_EQ(elems(t), (std::vector<Span>{{0, 2}, {500, 1}, {600, 1}, {98, 4}}));
  EXPECT_EQ(t.tree_cache().len, 8);
  // An emptied element takes its first piece's place; an empty first piece yields to the second.
  out = t.modify_leaf(first, [](Span& s) {
    s.len = 0;
    return Report{true, Span{700, 0}, Span{800, 3}};
  });
  EXPECT_TRUE(out.alive);
  EXPECT_TRUE(out.new_leaves.empty());
  EXPECT_EQ(*t.get_elem(first), (Span{800, 3}));
  EXPECT_EQ(t.tree_cache().len, 9);
  EXPECT_EQ(t.check_invariants(1), "");

  // A parent of 11 receiving one piece is split first; the piece still follows its element.
  SpanTree full = pushed(11);
  LeafIndex last = *full.last_leaf();
  out = full.modify_leaf(last, [](Span&) { return Report{false, Span{99999, 1}, std::nullopt}; });
  EXPECT_EQ(child_counts(full, full.root()), (std::vector<std::size_t>{5, 7}));
  EXPECT_EQ(elems(full).back(), (Span{99999, 1}));
  EXPECT_EQ(full.check_invariants(1), "");
}

TEST(BTreeDrain, TakesTheRangeAndRepairsEvenWhenDroppedEarly) {
  for (bool drop_early : {false, true}) {
    SpanTree t = pushed(1000);
    auto a = t.query_by_finder(100, len_of)->cursor;
    auto b = t.query_by_finder(900, len_of)->cursor;
    std::vector<Span> taken;
    {
      auto d = t.drain(a, b);
      while (auto e = d.next()) {
        taken.push_back(*e);
        if (drop_early) break;
      }
    }
    EXPECT_EQ(taken.size(), drop_early ? 1u : 800u);
    EXPECT_EQ(taken.front(), (Span{100000, 1}));
    EXPECT_EQ(t.tree_cache().len, 200);
    EXPECT_EQ(t.check_invariants(), "") << drop_early;
    auto rest = elems(t);
    EXPECT_EQ(rest[99], (Span{99000, 1}));
    EXPECT_EQ(rest[100], (Span{900000, 1}));
  }
  // A drain inside one element cuts it; a drain of everything leaves an empty root.
  SpanTree one;
  one.push(Span{0, 10});
  LeafIndex l = *one.first_leaf();
  { auto d = one.drain(TreeCursor{l, 2}, TreeCursor{l, 5}); }
  EXPECT_EQ(elems(one), (std::vector<Span>{{0, 2}, {5, 5}}));
  SpanTree all = pushed(500);
  NodeIndex root = all.root();
  { auto d = all.drain(TreeCursor{*all.first_leaf(), 0}, *all.end_cursor()); }
  EXPECT_TRUE(all.is_empty());
  EXPECT_EQ(all.root(), root);
  EXPECT_EQ(all.check_invariants(), "");
}

// Random edits keep every invariant: one depth, 5 to 11 children below the root (a split of 11
// for a cut gives 5), caches equal to a recompute, parent links right, and a leaf handle still
// finding its element after its parent split.
TEST(BTreeProperty, RandomEditsKeepEveryInvariant) {
  SpanTree t;
  std::mt19937_64 rng(11);
  std::uint64_t next_start = 1;
  auto fresh = [&](std::uint64_t len) {
    Span r{next_start, len};
    next_start += len + 1;
    return r;
  };
  LeafIndex watched = t.push(fresh(3)).leaf;
  Span watched_elem = *t.get_elem(watched);
  constexpr int kSteps = 100000;
  for (int step = 1; step <= kSteps; ++step) {
    std::uint64_t total = static_cast<std::uint64_t>(t.tree_cache().len);
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || total == 0) {
      std::uint64_t pos = total ? rng() % (total + 1) : 0;
      auto q = t.query_by_finder(pos, len_of);
      if (!q) {
        t.push(fresh(1 + rng() % 4));
      } else {
        TreeCursor c = q->cursor;
        t.insert_at_cursor(c, fresh(1 + rng() % 4));
      }
    } else if (op < 8) {
      auto q = t.query_by_finder(rng() % total, len_of);
      if (q->cursor.leaf != watched) t.remove_leaf(q->cursor.leaf);
    } else if (op < 9) {
      int kind = static_cast<int>(rng() % 3);
      if (kind == 0) {
        t.push(fresh(1 + rng() % 3));
      } else {
        // A drain or a range update on one side of the watched leaf, so that it stays.
        std::uint64_t w = t.prefix_len(TreeCursor{watched, 0}, len_of);
        std::uint64_t wend = w + t.get_elem(watched)->len;
        std::uint64_t lo, hi;
        if (rng() % 2 && w > 0) {
          lo = rng() % w;
          hi = lo + rng() % (std::min<std::uint64_t>(w - lo, 400) + 1);
        } else {
          lo = wend + rng() % (total - wend + 1);
          hi = lo + rng() % (std::min<std::uint64_t>(total - lo, 400) + 1);
        }
        auto qa = t.query_by_finder(lo, len_of);
        auto qb = t.query_by_finder(hi, len_of);
        if (kind == 1) {
          auto d = t.drain(qa->cursor, qb->cursor);
          bool early = rng() % 4 == 0;
          while (d.next() && !early) {
          }
        } else if (qa->cursor.leaf != watched && qb->cursor.leaf != watched) {
          t.update_range(qa->cursor, qb->cursor, [](Span& s) { s.sticky = !s.sticky; });
        }
      }
    } else {
      std::unordered_map<NodeIndex, LenCache::Diff, NodeIndexHash> diffs;
      for (int i = 0; i < 8; ++i) {
        auto q = t.query_by_finder(rng() % total, len_of);
        if (q->cursor.leaf == watched) continue;
        Span* r = t.get_elem_mut(q->cursor.leaf);
        r->len += 1;
        diffs[NodeIndex::leaf(q->cursor.leaf.index)].len += 1;
      }
      t.apply_cache_diffs(std::move(diffs));
    }
    if (step % 1000 == 0 || step == kSteps) {
      std::string broken = t.check_invariants(5);
      ASSERT_EQ(broken, "") << "step " << step;
      t.for_each([&](LeafIndex, const Span&) {});
      const Span* w = t.get_elem(watched);
      ASSERT_NE(w, nullptr);
      ASSERT_LE(w->len, watched_elem.len);  // cuts may shorten it, never lose it
      ASSERT_EQ(w->start, watched_elem.start);
    }
  }
  EXPECT_GT(t.internal_arena().len(), 10u);
}

// Inserts into the tracker rope's tree, whose cache counts marked spans (a cut of a marked span
// counts twice): new leaves beside a leaf, after a cut inside it, at its ends, and joins of the
// next units of a span, with parents splitting on the way. Every cache stays equal to a
// recompute, and the elements read in order are the model's list.
TEST(BTreeCache, InsertsBesideCutsAndJoinsOfMarkedSpansEqualARecompute) {
  struct Unit {
    PeerID peer;
    Counter counter;
    bool active;
    bool marked;
  };
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    CrdtRope t;
    std::vector<Unit> model;
    PeerID next_peer = 1;
    std::uint32_t text = 0;
    // The last span made, so that the next insert may go on from it and join.
    std::optional<FugueSpan> last;
    auto make = [&](std::uint32_t n) {
      FugueSpan s;
      const bool go_on = last && rng() % 3 == 0;
      if (go_on) {
        const auto len = static_cast<Counter>(last->rle_len());
        s.id = IdFull{last->id.peer, last->id.lamport + static_cast<Lamport>(len), last->id.counter + len};
        s.real_id = CompactId::make(s.id.peer, s.id.counter);
        s.status = last->status;
        s.diff_status = last->diff_status;
        s.head = last->head;
        s.origin_left = CompactId::make(s.id.peer, s.id.counter - 1);
        s.origin_right = last->origin_right;
        s.content = RichtextChunk{last->content.end, last->content.end + n};
      } else {
        s.id = IdFull{next_peer++, 0, 0};
        s.real_id = CompactId::make(s.id.peer, 0);
        s.status = SpanStatus{rng() % 4 == 0, static_cast<std::int16_t>(rng() % 3 == 0)};
        if (rng() % 2) s.diff_status = SpanStatus{false, static_cast<std::int16_t>(rng() % 2)};
        s.head = SpanStatus{false, static_cast<std::int16_t>(rng() % 3 == 0)};
        s.content = RichtextChunk{text, text + n};
      }
      text = s.content.end + 7;
      last = s;
      return s;
    };
    auto units_of = [](const FugueSpan& s) {
      std::vector<Unit> out;
      for (std::uint64_t k = 0; k < s.rle_len(); ++k) {
        out.push_back(Unit{s.id.peer, s.id.counter + static_cast<Counter>(k), s.status.is_active(), s.diff_status.has_value()});
      }
      return out;
    };
    for (int step = 0; step < 3000; ++step) {
      FugueSpan s = make(1 + static_cast<std::uint32_t>(rng() % 4));
      std::vector<Unit> added = units_of(s);
      if (t.is_empty()) {
        t.push(std::move(s));
        model = added;
      } else {
        // A random place: a leaf in order and an offset within it, its ends included; a span
        // that goes on from the last one goes at its end, where it may join.
        std::vector<std::pair<LeafIndex, std::uint64_t>> leaves;
        std::uint64_t units = 0;
        t.for_each([&](LeafIndex l, const FugueSpan& e) {
          leaves.emplace_back(l, units);
          units += e.rle_len();
        });
        std::size_t k = rng() % leaves.size();
        std::uint64_t len = t.get_elem(leaves[k].first)->rle_len();
        std::uint64_t off = rng() % (len + 1);
        TreeCursor c{leaves[k].first, off};
        t.insert_at_cursor(c, std::move(s));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(leaves[k].second + off), added.begin(), added.end());
      }
      if (step % 50 == 0 || step == 2999) {
        ASSERT_EQ(t.check_invariants(1), "") << "seed " << seed << " step " << step;
        std::vector<Unit> seen;
        t.for_each([&](LeafIndex, const FugueSpan& e) {
          for (const Unit& u : units_of(e)) seen.push_back(u);
        });
        ASSERT_EQ(seen.size(), model.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
          ASSERT_TRUE(seen[i].peer == model[i].peer && seen[i].counter == model[i].counter && seen[i].active == model[i].active &&
                      seen[i].marked == model[i].marked)
              << "seed " << seed << " step " << step << " unit " << i;
        }
      }
    }
    EXPECT_GT(t.internal_arena().len(), 20u);
  }
}

// Batches whose leaves come in runs, as a checkout's do: neighbours in order, backwards, a few
// at a time from random places, and whole trees, in trees of one to four levels. The sums formed
// along the way leave every cache equal to a recompute.
TEST(BTreeCache, LeafDiffsInRunsOfNeighboursEqualARecompute) {
  for (std::size_t n : {std::size_t{2}, std::size_t{13}, std::size_t{150}, std::size_t{2000}}) {
    for (unsigned seed = 0; seed < 4; ++seed) {
      SpanTree t = pushed(n);
      std::vector<LeafIndex> leaves;
      t.for_each([&](LeafIndex l, const Span&) { leaves.push_back(l); });
      std::mt19937 rng(seed * 7919u + static_cast<unsigned>(n));
      for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<LeafIndex, LenCache::Diff>> diffs;
        const int shape = static_cast<int>(rng() % 4);
        auto change = [&](LeafIndex l) {
          Span* r = t.get_elem_mut(l);
          const std::int64_t d = static_cast<std::int64_t>(rng() % 9) - static_cast<std::int64_t>(std::min<std::uint64_t>(r->len, 4));
          r->len = static_cast<std::uint64_t>(static_cast<std::int64_t>(r->len) + d);
          diffs.emplace_back(l, LenCache::Diff{d});
        };
        if (shape == 3) {
          for (LeafIndex l : leaves) change(l);
        } else {
          const int runs = 1 + static_cast<int>(rng() % 5);
          for (int k = 0; k < runs; ++k) {
            const std::size_t from = rng() % leaves.size();
            const std::size_t len = std::min<std::size_t>(1 + rng() % 30, leaves.size() - from);
            for (std::size_t i = 0; i < len; ++i) change(leaves[shape == 1 ? from + len - 1 - i : from + i]);
            if (shape == 2 && len > 1) change(leaves[from]);  // a leaf named again after its run
          }
        }
        t.apply_leaf_cache_diffs(diffs);
        ASSERT_EQ(t.check_invariants(), "") << n << " leaves, seed " << seed << ", round " << round << ", shape " << shape;
      }
    }
  }
}

// Pieces put after a leaf in one go land where inserts at the end of each piece before them land
// (joined, absorbed or in new leaves), in the same leaves, with caches equal to a recompute; a
// parent without room for them all, or an empty piece, leaves the tree as it was. Two trees
// built alike take the same edits, one each way, and must stay alike.
TEST(BTreeInsert, PiecesPutAfterALeafLandAsInsertsOneByOneDo) {
  // The general way: the leaf's difference up its path, then each piece at the end of the one
  // before it. Returns the leaf that took each piece's first unit.
  auto one_by_one = [](SpanTree& t, LeafIndex leaf, std::int64_t grow, std::vector<Span> pieces) {
    t.add_leaf_cache_diff(leaf, LenCache::Diff{grow});
    std::vector<LeafIndex> holders;
    TreeCursor at{leaf, t.get_elem(leaf)->rle_len()};
    for (Span& p : pieces) {
      if (p.len == 0) continue;
      const LeafIndex holder = t.insert_at_cursor(at, std::move(p)).cursor.leaf;
      holders.push_back(holder);
      at = TreeCursor{holder, t.get_elem(holder)->rle_len()};
    }
    return holders;
  };
  auto leaves_of = [](const SpanTree& t) {
    std::vector<LeafIndex> out;
    t.for_each([&](LeafIndex l, const Span&) { out.push_back(l); });
    return out;
  };
  int taken = 0, refused = 0;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t n = 1 + rng() % 300;
    SpanTree a = pushed(n), b = pushed(n);
    for (int round = 0; round < 40; ++round) {
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      const std::vector<LeafIndex> leaves = leaves_of(a);
      ASSERT_EQ(leaves, leaves_of(b)) << where;
      const LeafIndex leaf = leaves[rng() % leaves.size()];
      const auto grow = static_cast<std::int64_t>(rng() % 3);
      const bool sticky = rng() % 5 == 0;
      for (SpanTree* t : {&a, &b}) {
        Span* e = t->get_elem_mut(leaf);
        e->len += static_cast<std::uint64_t>(grow);
        e->sticky = sticky;
      }
      // Pieces that go on from the one before them (and join it) or start far away.
      std::vector<Span> pieces;
      std::uint64_t next = a.get_elem(leaf)->start + a.get_elem(leaf)->len;
      const std::size_t count = rng() % 5;
      for (std::size_t k = 0; k < count; ++k) {
        Span p{rng() % 2 ? next : next + 100000 + rng() % 1000, 1 + rng() % 3, rng() % 6 == 0};
        if (rng() % 12 == 0) p.len = 0;
        next = p.start + p.len;
        pieces.push_back(p);
      }
      std::vector<Span> moved_in = pieces;
      std::vector<LeafIndex> heard;
      const std::vector<Span> before = elems(a);
      const bool put = a.put_after_leaf(leaf, LenCache::Diff{grow}, moved_in.data(), moved_in.size(),
                                        [&](std::size_t i, LeafIndex holder) {
                                          EXPECT_EQ(i, heard.size()) << where;
                                          heard.push_back(holder);
                                        });
      if (!put) {
        ++refused;
        EXPECT_TRUE(heard.empty()) << where;
        EXPECT_EQ(elems(a), before) << where;
        one_by_one(a, leaf, grow, pieces);
      } else {
        ++taken;
      }
      const std::vector<LeafIndex> want = one_by_one(b, leaf, grow, pieces);
      if (put) {
        EXPECT_EQ(heard, want) << where;
      }
      ASSERT_EQ(elems(a), elems(b)) << where;
      ASSERT_EQ(leaves_of(a), leaves_of(b)) << where;
      ASSERT_EQ(a.tree_cache(), b.tree_cache()) << where;
      ASSERT_EQ(a.check_invariants(1), "") << where;
      ASSERT_EQ(b.check_invariants(1), "") << where;
      for (SpanTree* t : {&a, &b}) t->get_elem_mut(leaf)->sticky = false;
    }
  }
  // Both ways were taken many times.
  EXPECT_GT(taken, 200);
  EXPECT_GT(refused, 100);
}

// A leaf's place in its parent is found from the place it was last seen at, which every insert
// beside it, cut, split, removal and repair may have moved. After each such edit, a random
// leaf's neighbours must be the ones the in-order walk shows, and a change of its length sent up
// from its entry must leave every cache equal to a recompute (a wrong entry would take it).
TEST(BTreeCache, LeafPlacesHoldAfterTheirNeighboursMove) {
  std::mt19937_64 rng(29);
  SpanTree t;
  std::uint64_t next_start = 1;
  auto fresh = [&](std::uint64_t len) {
    Span r{next_start, len};
    next_start += len + 1;
    return r;
  };
  for (int i = 0; i < 40; ++i) t.push(fresh(2));
  int neighbours_checked = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::string where = "step " + std::to_string(step);
    const auto total = static_cast<std::uint64_t>(t.tree_cache().len);
    const int op = static_cast<int>(rng() % 8);
    if (op < 4 || total < 20) {
      // New leaves beside others, or inside one after a cut.
      TreeCursor c = t.query_by_finder(rng() % total, len_of)->cursor;
      t.insert_at_cursor(c, fresh(1 + rng() % 3));
    } else if (op < 7) {
      t.remove_leaf(t.query_by_finder(rng() % total, len_of)->cursor.leaf);
    } else {
      t.prepend(fresh(1));
    }
    std::vector<LeafIndex> order;
    t.for_each([&](LeafIndex l, const Span&) { order.push_back(l); });
    for (int k = 0; k < 3; ++k) {
      const std::size_t i = rng() % order.size();
      const LeafIndex l = order[i];
      const std::optional<TreeCursor> after = t.leaf_after(l);
      const std::optional<TreeCursor> before = t.leaf_before(l);
      ASSERT_EQ(after.has_value(), i + 1 < order.size()) << where;
      if (after) {
        ASSERT_EQ(after->leaf, order[i + 1]) << where;
      }
      ASSERT_EQ(before.has_value(), i > 0) << where;
      if (before) {
        ASSERT_EQ(before->leaf, order[i - 1]) << where;
      }
      ++neighbours_checked;
      Span* e = t.get_elem_mut(l);
      const std::int64_t change = static_cast<std::int64_t>(rng() % 3);
      e->len += static_cast<std::uint64_t>(change);
      if (rng() % 2) {
        t.add_leaf_cache_diff(l, LenCache::Diff{change});
      } else {
        t.add_leaf_cache_diff(*t.get_leaf_mut(l), l, LenCache::Diff{change});
      }
    }
    ASSERT_EQ(t.check_invariants(1), "") << where;
  }
  EXPECT_GT(neighbours_checked, 10000);
  EXPECT_GT(t.internal_arena().len(), 20u);
}

// A new element put right after a leaf's element that neither joins nor takes it lands where
// insert_at_cursor at that element's end puts it: the same new leaf, the same order of elements
// and leaves, caches equal to a recompute, parents splitting on the way. Two ropes built alike
// take the same edits, the short way in one and the general way in the other. Spans go on from
// their leaf's last unit now and then, with its statuses or others, so the join test refuses
// some that nearly join; those and the places inside or at the start of an element take the
// general way in both.
TEST(BTreeInsert, ANewLeafAfterALeafLandsAsAnInsertAtItsEndDoes) {
  int short_way = 0, general = 0;
  for (std::uint64_t seed : {5u, 6u, 7u, 8u}) {
    std::mt19937_64 rng(seed);
    CrdtRope a, b;
    PeerID next_peer = 1;
    std::uint32_t text = 0;
    auto fresh = [&](std::uint32_t n) {
      FugueSpan s;
      s.id = IdFull{next_peer, static_cast<Lamport>(rng() % 50), 0};
      s.real_id = CompactId::make(s.id.peer, 0);
      ++next_peer;
      s.status = SpanStatus{rng() % 4 == 0, static_cast<std::int16_t>(rng() % 3 == 0)};
      if (rng() % 3 == 0) s.diff_status = SpanStatus{false, static_cast<std::int16_t>(rng() % 2)};
      s.head = SpanStatus{false, static_cast<std::int16_t>(rng() % 3 == 0)};
      s.content = RichtextChunk{text, text + n};
      text += n + 3;
      return s;
    };
    // The units after `e`'s last, with its statuses and origins, so that it may join; now and then
    // one field differs.
    auto going_on = [&](const FugueSpan& e, std::uint32_t n) {
      FugueSpan s = e;
      const auto len = static_cast<Counter>(e.rle_len());
      s.id = IdFull{e.id.peer, e.id.lamport + static_cast<Lamport>(len), e.id.counter + len};
      s.real_id = CompactId::make(s.id.peer, s.id.counter);
      s.origin_left = CompactId::make(e.id.peer, e.id.counter + len - 1);
      s.content = e.content.is_text() ? RichtextChunk{e.content.end, e.content.end + n} : RichtextChunk{text, text + n};
      switch (rng() % 8) {
        case 0: s.status.future = !s.status.future; break;
        case 1: s.head.delete_times = static_cast<std::int16_t>(s.head.delete_times + 1); break;
        case 2: s.content = RichtextChunk{text, text + n}; break;
        case 3: s.origin_right = CompactId::make(next_peer, 1); break;
        default: break;
      }
      text = std::max(text, s.content.end) + 3;
      return s;
    };
    for (int step = 0; step < 2500; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const auto n = 1 + static_cast<std::uint32_t>(rng() % 3);
      if (a.is_empty()) {
        FugueSpan s = fresh(n);
        a.push(s);
        b.push(s);
        continue;
      }
      std::vector<LeafIndex> leaves;
      a.for_each([&](LeafIndex l, const FugueSpan&) { leaves.push_back(l); });
      const LeafIndex leaf = leaves[rng() % leaves.size()];
      const FugueSpan& e = *a.get_elem(leaf);
      const std::uint64_t len = e.rle_len();
      const std::uint64_t off = rng() % 4 == 0 ? rng() % (len + 1) : len;
      const FugueSpan s = rng() % 2 ? going_on(e, n) : fresh(n);
      TreeCursor cb{leaf, off};
      if (off > 0 && off == len && !e.can_join(s)) {
        ++short_way;
        FugueSpan moved = s;
        const LeafIndex got = a.insert_after_leaf(*a.get_leaf_mut(leaf), leaf, std::move(moved));
        const InsertOutcome want = b.insert_at_cursor(cb, s);
        ASSERT_EQ(got, want.cursor.leaf) << where;
        ASSERT_EQ(want.cursor.offset, 0u) << where;
        ASSERT_FALSE(want.cut_leaf.has_value()) << where;
      } else {
        ++general;
        TreeCursor ca{leaf, off};
        a.insert_at_cursor(ca, s);
        b.insert_at_cursor(cb, s);
      }
      ASSERT_EQ(a.tree_cache(), b.tree_cache()) << where;
      if (step % 25 == 0 || step == 2499) {
        std::vector<std::pair<LeafIndex, std::string>> in_a, in_b;
        // Every field of a span, so that a piece that lost its origins or statuses shows.
        auto fields = [](const FugueSpan& x) {
          auto id = [](const std::optional<CompactId>& c) { return c ? std::to_string(c->id().peer) + "/" + std::to_string(c->id().counter) : "-"; };
          auto st = [](const SpanStatus& v) { return std::to_string(v.future) + ":" + std::to_string(v.delete_times); };
          return x.debug() + " lamport " + std::to_string(x.id.lamport) + " real " + id(x.real_id) + " status " + st(x.status) +
                 " diff " + (x.diff_status ? st(*x.diff_status) : "-") + " head " + st(x.head) + " left " + id(x.origin_left) +
                 " right " + id(x.origin_right) + " text " + std::to_string(x.content.start) + ".." + std::to_string(x.content.end);
        };
        a.for_each([&](LeafIndex l, const FugueSpan& x) { in_a.emplace_back(l, fields(x)); });
        b.for_each([&](LeafIndex l, const FugueSpan& x) { in_b.emplace_back(l, fields(x)); });
        ASSERT_EQ(in_a, in_b) << where;
        ASSERT_EQ(a.check_invariants(1), "") << where;
      }
    }
    EXPECT_GT(a.internal_arena().len(), 20u);
  }
  EXPECT_GT(short_way, 2000);
  EXPECT_GT(general, 2000);
}

}  // namespace
}  // namespace vorn
