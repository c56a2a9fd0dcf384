// Parent links and sibling positions of a tree state: ancestry, deletion, indexes, moves and the
// reader's sibling check.
#include <gtest/gtest.h>

#include "crdt/state/tree_state.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kTreePositionsIdx = ContainerIdx::make(1, ContainerType{ContainerKind::Tree});

FractionalIndex tree_positions_pos(ByteVector b) { return std::make_shared<const ByteVector>(std::move(b)); }

std::vector<TreeID> tree_positions_child_ids(const TreeState& s, const TreeParent& p) {
  std::vector<TreeID> out;
  for (const auto& c : s.children(p)) out.push_back(c.id);
  return out;
}

// a under the root, b under a, c under b; d under the root and then deleted with its child e.
struct TreePositionsChain {
  TreeID a{1, 0}, b{1, 1}, c{1, 2}, d{2, 0}, e{2, 1};
  TreeState s{kTreePositionsIdx, 1};
  TreePositionsChain() {
    Lamport t = 0;
    auto put = [&](TreeID id, TreeParent parent, std::uint8_t p) {
      ASSERT_TRUE(s.move_node(id, parent, {id.peer, t++, id.counter}, tree_positions_pos({p}), true));
    };
    put(a, TreeParent::root(), 0x40);
    put(b, TreeParent::node(a), 0x40);
    put(c, TreeParent::node(b), 0x40);
    put(d, TreeParent::root(), 0x80);
    put(e, TreeParent::node(d), 0x40);
    put(TreeID{2, 2}, TreeParent::node(d), 0x50);
    put(d, TreeParent::deleted(), 0x40);
  }
};

TEST(TreeStatePositions, AncestryAndDeletionFollowTheParentChain) {
  TreePositionsChain t;
  struct Case {
    TreeID maybe;
    TreeParent node;
    bool expected;
  };
  const Case cases[] = {
      {t.a, TreeParent::node(t.a), true},  {t.a, TreeParent::node(t.c), true},  {t.b, TreeParent::node(t.c), true},
      {t.c, TreeParent::node(t.a), false}, {t.a, TreeParent::root(), false},    {t.a, TreeParent::deleted(), false},
      {t.d, TreeParent::node(t.e), true},  {TreeID{9, 9}, TreeParent::node(t.c), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.s.is_ancestor_of(c.maybe, c.node), c.expected) << c.maybe.peer << "/" << c.maybe.counter;

  EXPECT_EQ(t.s.is_node_deleted(t.c), false);
  EXPECT_EQ(t.s.is_node_deleted(t.d), true);
  EXPECT_EQ(t.s.is_node_deleted(t.e), true);
  EXPECT_EQ(t.s.is_node_deleted(TreeID{9, 9}), std::nullopt);
  EXPECT_EQ(TreeState(kTreePositionsIdx, 1).is_node_deleted(t.a), std::nullopt);
}

// Received history can hang a node under one whose creation has not arrived (an unchecked move
// places it there). Walks up from it end at the missing node without a broken invariant, and
// the missing node still counts as the parent it is: moving it under its own child is a cycle.
TEST(TreeStatePositions, ChainsReachingANodeWithoutARecordEndThere) {
  TreePositionsChain t;
  const TreeID missing{7, 0}, hung{7, 1}, below{7, 2};
  ASSERT_TRUE(t.s.move_node(hung, TreeParent::node(missing), {7, 50, 1}, tree_positions_pos({0x40}), false));
  ASSERT_TRUE(t.s.move_node(below, TreeParent::node(hung), {7, 51, 2}, tree_positions_pos({0x40}), true));
  struct Case {
    TreeID maybe;
    TreeParent node;
    bool expected;
  };
  const Case cases[] = {
      {missing, TreeParent::node(below), true}, {hung, TreeParent::node(below), true},
      {t.a, TreeParent::node(below), false},    {below, TreeParent::node(hung), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.s.is_ancestor_of(c.maybe, c.node), c.expected) << c.maybe.peer << "/" << c.maybe.counter;
  EXPECT_EQ(t.s.is_node_deleted(below), std::nullopt);
  EXPECT_EQ(t.s.is_node_deleted(hung), std::nullopt);

  auto cycle = t.s.move_node(missing, TreeParent::node(below), {8, 60, 0}, tree_positions_pos({0x40}), true);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_NE(cycle.error().get<err::TreeError>(), nullptr) << cycle.error().to_string();
  // A node of the root level may go under the hung ones, and come back.
  EXPECT_TRUE(t.s.move_node(t.a, TreeParent::node(below), {8, 61, 1}, tree_positions_pos({0x40}), true).has_value());
  EXPECT_TRUE(t.s.move_node(t.a, TreeParent::root(), {8, 62, 2}, tree_positions_pos({0x40}), true).has_value());
}

TEST(TreeStatePositions, IndexesCountAmongOrderedSiblingsButNotInTheDeletedArea) {
  TreePositionsChain t;
  EXPECT_EQ(t.s.get_index_by_tree_id(t.a), 0u);
  EXPECT_EQ(t.s.get_index_by_tree_id(t.d), std::nullopt);  // directly in the deleted area
  EXPECT_EQ(t.s.get_index_by_tree_id(t.e), 0u);            // under a deleted node: still ordered
  EXPECT_EQ(t.s.get_index_by_tree_id(TreeID{2, 2}), 1u);
  EXPECT_EQ(t.s.get_index_by_tree_id(TreeID{9, 9}), std::nullopt);
}

TEST(TreeStatePositions, MovesRefuseCyclesAndReplaceTheNodesOldPlace) {
  TreePositionsChain t;
  const TreeState before = t.s;
  // Under its own descendant, or under itself: refused, nothing changes.
  for (TreeID under : {t.c, t.a}) {
    auto r = t.s.move_node(t.a, TreeParent::node(under), {1, 50, 9}, tree_positions_pos({0x10}), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Movable Tree Error: `Cycle move` occurs when moving tree nodes.");
    EXPECT_EQ(t.s, before);
  }
  // Into the deleted area is fine, and so is an unchecked move the caller vouches for.
  ASSERT_TRUE(t.s.move_node(t.b, TreeParent::deleted(), {1, 51, 10}, nullptr, true));
  EXPECT_EQ(t.s.is_node_deleted(t.c), true);
  ASSERT_TRUE(t.s.move_node(t.b, TreeParent::root(), {1, 52, 11}, tree_positions_pos({0x30}), false));
  EXPECT_EQ(tree_positions_child_ids(t.s, TreeParent::root()), (std::vector<TreeID>{t.b, t.a}));

  // A new position under the same parent moves the node without leaving a copy behind.
  ASSERT_TRUE(t.s.move_node(t.b, TreeParent::root(), {1, 53, 12}, tree_positions_pos({0x50}), true));
  EXPECT_EQ(tree_positions_child_ids(t.s, TreeParent::root()), (std::vector<TreeID>{t.a, t.b}));
  EXPECT_EQ(t.s.children(TreeParent::deleted()).size(), 1u);

  // Without a position the node sorts at the shared default one and its record keeps none.
  ASSERT_TRUE(t.s.move_node(t.c, TreeParent::root(), {1, 54, 13}, nullptr, true));
  EXPECT_EQ(t.s.node(t.c)->position, nullptr);
  const auto top = t.s.children(TreeParent::root());
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[2].id, t.c);
  EXPECT_EQ(top[2].position.position, default_fractional_index());
}

TEST(TreeStatePositions, ReaderSiblingCheckRefusesOnlyEqualKeys) {
  auto node = [](TreeParent parent, std::uint8_t p, Lamport lamport, PeerID peer, Counter n) {
    auto position = tree_positions_pos({p});
    return DecodedTreeNode{parent, position, NodePosition{position, IdLp{peer, lamport}}, TreeID{5, n}, {peer, lamport, n}};
  };
  const TreeParent root = TreeParent::root(), under = TreeParent::node({5, 0});
  struct Case {
    const char* name;
    std::vector<DecodedTreeNode> nodes;
    std::optional<bool> in_order;  // none: refused
  };
  const Case cases[] = {
      {"ascending", {node(root, 1, 0, 1, 0), node(root, 2, 0, 1, 1)}, true},
      {"same bytes, other lamport", {node(root, 1, 3, 1, 0), node(root, 1, 4, 1, 1)}, true},
      {"descending", {node(root, 2, 0, 1, 0), node(root, 1, 0, 1, 1)}, false},
      {"equal keys, other parents", {node(root, 1, 0, 1, 0), node(under, 1, 0, 1, 1)}, true},
      {"equal keys", {node(root, 1, 3, 1, 0), node(root, 1, 3, 1, 1)}, std::nullopt},
      {"equal keys apart", {node(root, 1, 3, 1, 0), node(under, 4, 0, 1, 1), node(root, 1, 3, 1, 2)}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_sibling_positions(c.nodes);
    if (!c.in_order) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode tree state failed: duplicate sibling position");
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, *c.in_order) << c.name;
  }
}

}  // namespace
}  // namespace vorn
