// Walks over a tree state, node values and the snapshot tables built from the walks.
#include <gtest/gtest.h>

#include "crdt/state/tree_state.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kTreeWalksIdx = ContainerIdx::make(1, ContainerType{ContainerKind::Tree});

// Wraps raw bytes as a position, so a test can choose the sibling order directly.
FractionalIndex tree_walks_pos(ByteVector b) { return std::make_shared<const ByteVector>(std::move(b)); }

// Root children A, B; A's children A1, A2; A1's child X; B's child B1.
struct TreeWalksSample {
  TreeID a{1, 0}, b{1, 1}, a1{1, 2}, a2{1, 3}, x{1, 4}, b1{1, 5};
  TreeState s{kTreeWalksIdx, 1};
  TreeWalksSample() {
    Lamport t = 0;
    // ASSERT_TRUE returns from the function around it, which a constructor does not allow, so it
    // sits in a lambda. `t` counts the calls, giving later moves a higher lamport.
    auto put = [&](TreeID id, TreeParent parent, std::uint8_t p) {
      ASSERT_TRUE(s.move_node(id, parent, {id.peer, t++, id.counter}, tree_walks_pos({p}), true));
    };
    // Made out of sibling order, so the walks cannot lean on creation order.
    put(b, TreeParent::root(), 0x20);
    put(a, TreeParent::root(), 0x10);
    put(b1, TreeParent::node(b), 0x10);
    put(a2, TreeParent::node(a), 0x20);
    put(a1, TreeParent::node(a), 0x10);
    put(x, TreeParent::node(a1), 0x10);
  }
};

// Cuts the entries down to their order, so a failed comparison concerns the walk alone.
std::vector<TreeID> ids_of(const std::vector<TreeNodeEntry>& entries) {
  std::vector<TreeID> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The two orders differ only at the end. Depth first expands A1 before B, so X precedes B1;
// breadth first expands B before A1, so B1 precedes X.
TEST(TreeWalks, DepthFirstListsFamiliesTogetherAndBreadthFirstLevelByLevel) {
  TreeWalksSample t;
  std::vector<TreeNodeEntry> dfs;
  t.s.nodes_depth_first(TreeParent::root(), dfs);
  EXPECT_EQ(ids_of(dfs), (std::vector<TreeID>{t.a, t.b, t.a1, t.a2, t.x, t.b1}));
  auto bfs = t.s.nodes_breadth_first(TreeParent::root());
  EXPECT_EQ(ids_of(bfs), (std::vector<TreeID>{t.a, t.b, t.a1, t.a2, t.b1, t.x}));
  // Both walks must report the same facts as the node records, whatever their order.
  for (const auto* walk : {&dfs, &bfs}) {
    for (const auto& e : *walk) {
      const TreeNodeRecord* rec = t.s.node(e.id);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(e.parent, rec->parent);
      EXPECT_EQ(e.index, t.s.get_index_by_tree_id(e.id));
      EXPECT_EQ(e.last_move_id, rec->last_move_id);
      // Compares the bytes behind the pointers, so it does not matter whether the position is
      // shared.
      EXPECT_EQ(*e.position, *rec->position);
    }
  }
  // A walk from a node covers its subtree only; the deleted area is empty.
  EXPECT_EQ(ids_of(t.s.nodes_breadth_first(TreeParent::node(t.a))), (std::vector<TreeID>{t.a1, t.a2, t.x}));
  EXPECT_TRUE(t.s.nodes_breadth_first(TreeParent::deleted()).empty());

  // The nested form must keep sibling order, per-family indexes and parents: A2 has index 1 under
  // A, and X sits two levels below A.
  const auto nested = t.s.nested_children(TreeParent::root());
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].id, t.a);
  ASSERT_EQ(nested[0].children.size(), 2u);
  EXPECT_EQ(nested[0].children[1].id, t.a2);
  EXPECT_EQ(nested[0].children[1].index, 1u);
  EXPECT_EQ(nested[0].children[0].children[0].id, t.x);
  EXPECT_EQ(nested[0].children[0].children[0].parent, TreeParent::node(t.a1));
  EXPECT_EQ(nested[1].children[0].id, t.b1);
}

TEST(TreeWalks, AnEmptyTreeWalksAndWritesNothing) {
  const TreeState s(kTreeWalksIdx, 1);
  std::vector<TreeNodeEntry> dfs;
  for (TreeParent start : {TreeParent::root(), TreeParent::deleted()}) {
    // The walk appends, so one check after the loop covers both starting points.
    s.nodes_depth_first(start, dfs);
    EXPECT_TRUE(s.nodes_breadth_first(start).empty());
    EXPECT_TRUE(s.nested_children(start).empty());
  }
  EXPECT_TRUE(dfs.empty());
  // Empty spans must give empty tables, with no entry set aside for the root or the deleted area.
  const EncodedTreeTables t = encode_tree_tables({}, {});
  EXPECT_TRUE(t.peers.empty() && t.node_ids.empty() && t.nodes.empty() && t.positions.empty() && t.reserved.empty());
  EXPECT_TRUE(s.get_value().as_list().empty());
}

// One node under the root, one under that node and one deleted cover the three parent forms a
// value can show.
TEST(TreeWalks, NodeValuesShowIdsParentsAndPositions) {
  TreeState s(kTreeWalksIdx, 1);
  const TreeID top{3, 1}, child{4, 2}, gone{5, 3};
  ASSERT_TRUE(s.move_node(top, TreeParent::root(), {3, 0, 1}, tree_walks_pos({0x7F, 0x03}), true));
  ASSERT_TRUE(s.move_node(child, TreeParent::node(top), {4, 1, 2}, tree_walks_pos({0x05}), true));
  ASSERT_TRUE(s.move_node(gone, TreeParent::deleted(), {5, 2, 3}, tree_walks_pos({0x80}), true));

  const auto alive = s.nested_children(TreeParent::root());
  ASSERT_EQ(alive.size(), 1u);
  const VornValue v = tree_node_value(alive[0]);
  const auto& m = v.as_map();
  EXPECT_EQ(m.at("id").as_string(), "1@3");
  EXPECT_TRUE(m.at("parent").is(VornValue::Kind::Null));
  // Two hex digits per byte, upper case: 7F, 03 becomes "7F03", and the child's single 05 keeps
  // its leading zero.
  EXPECT_EQ(m.at("fractional_index").as_string(), "7F03");
  EXPECT_EQ(m.at("index").as_i64(), 0);
  // The meta container is a map that carries the node's own peer and counter.
  EXPECT_EQ(m.at("meta"), VornValue::container(ContainerID::normal(3, 1, ContainerType{ContainerKind::Map})));
  const auto& kid = m.at("children").as_list().at(0).as_map();
  EXPECT_EQ(kid.at("parent").as_string(), "1@3");
  EXPECT_EQ(kid.at("fractional_index").as_string(), "05");
  EXPECT_TRUE(kid.at("children").as_list().empty());
  // Equality with a list of `v` alone also shows that the deleted node stays out of the value.
  EXPECT_EQ(s.get_value(), VornValue::list_from_vec({v}));

  const auto deleted = s.nested_children(TreeParent::deleted());
  ASSERT_EQ(deleted.size(), 1u);
  // The text of the deleted root: the largest 32-bit signed counter and the largest 64-bit
  // unsigned peer.
  EXPECT_EQ(tree_node_value(deleted[0]).as_map().at("parent").as_string(), "2147483647@18446744073709551615");
}

TEST(TreeWalks, TablesNumberNodesShareDistinctPositionsAndRegisterPeersInOrder) {
  TreeState s(kTreeWalksIdx, 1);
  // Rows: 0 under the root, 1 under the root, 2 under row 0 (parent 2), 3 under row 2 (parent 4),
  // then a deleted node. Rows 0 and 2 share a position; the deleted node was last moved by peer
  // 99, which owns no node.
  const TreeID n0{10, 0}, n1{20, 0}, n2{10, 1}, n3{30, 5}, gone{20, 1};
  ASSERT_TRUE(s.move_node(n0, TreeParent::root(), {10, 0, 0}, tree_walks_pos({0x30}), true));
  ASSERT_TRUE(s.move_node(n1, TreeParent::root(), {20, 1, 0}, tree_walks_pos({0x40}), true));
  ASSERT_TRUE(s.move_node(n2, TreeParent::node(n0), {10, 4, 1}, tree_walks_pos({0x30}), true));
  ASSERT_TRUE(s.move_node(n3, TreeParent::node(n2), {30, 9, 5}, tree_walks_pos({0x20, 0x01}), true));
  ASSERT_TRUE(s.move_node(gone, TreeParent::root(), {20, 2, 1}, tree_walks_pos({0x50}), true));
  // Moved without a position, the node is written with 0x80 below, and its earlier 0x50 appears in
  // no table.
  ASSERT_TRUE(s.move_node(gone, TreeParent::deleted(), {99, 12, 7}, nullptr, true));

  std::vector<TreeNodeEntry> alive, deleted;
  // The depth-first order fixes the row numbers that the expected tables rely on.
  s.nodes_depth_first(TreeParent::root(), alive);
  s.nodes_depth_first(TreeParent::deleted(), deleted);
  const EncodedTreeTables t = encode_tree_tables(alive, deleted);
  // 99 comes last although its node is listed: move peers are registered in the second pass, after
  // the owners 10, 20 and 30.
  EXPECT_EQ(t.peers, (std::vector<PeerID>{10, 20, 30, 99}));
  // Each pair is a peer index and a counter, so {2, 5} is n3, owned by peer 30.
  EXPECT_EQ(t.node_ids, (std::vector<EncodedTreeNodeId>{{0, 0}, {1, 0}, {0, 1}, {2, 5}, {1, 1}}));
  // In byte order, not in order of use; 0x30 appears once for its two nodes.
  EXPECT_EQ(t.positions, (std::vector<ByteVector>{{0x20, 0x01}, {0x30}, {0x40}, {0x80}}));
  // Columns are parent, peer index, position index, counter and lamport minus counter. Row 3
  // reads: under row 2 (2 + 2 = 4), peer 30 at 2, the lowest position at 0, counter 5, and 9 - 5 =
  // 4.
  EXPECT_EQ(t.nodes, (std::vector<EncodedTreeNode>{{0, 0, 1, 0, 0},
                                                   {0, 1, 2, 0, 1},
                                                   {2, 0, 1, 1, 3},
                                                   {4, 2, 0, 5, 4},
                                                   {1, 3, 3, 7, 5}}));
  EXPECT_TRUE(t.reserved.empty());
}

// Building and reading a tree 100,000 levels deep must cost heap, not call stack: under the
// sanitizers a recursive walk, value build or value release overflows long before this depth.
TEST(TreeWalks, AVeryDeepTreeWalksBuildsItsValueAndRoundTrips) {
  constexpr Counter kDepth = 100'000;
  TreeState s(kTreeWalksIdx, 1);
  TreeParent parent = TreeParent::root();
  // Each new node goes under the one before it. The shared 0x80 is no conflict, since no node has
  // a sibling.
  for (Counter i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(s.move_node(TreeID{1, i}, parent, {1, static_cast<Lamport>(i), i}, tree_walks_pos({0x80}), true));
    parent = TreeParent::node(TreeID{1, i});
  }
  std::vector<TreeNodeEntry> dfs;
  s.nodes_depth_first(TreeParent::root(), dfs);
  ASSERT_EQ(dfs.size(), static_cast<std::size_t>(kDepth));
  // With one child per node, the last entry is the deepest node, which shows that the walk reached
  // the end.
  EXPECT_EQ(dfs.back().id, (TreeID{1, kDepth - 1}));
  EXPECT_EQ(s.nodes_breadth_first(TreeParent::root()).size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(s.is_node_deleted(TreeID{1, kDepth - 1}), false);
  EXPECT_TRUE(s.is_ancestor_of(TreeID{1, 0}, TreeParent::node(TreeID{1, kDepth - 1})));

  const VornValue value = s.get_value();
  std::size_t depth = 0;
  const VornValue* at = &value;
  // Follows the first child down until a list is empty. Each step passes one node, so the count
  // must equal kDepth.
  while (!at->as_list().empty()) {
    at = &at->as_list()[0].as_map().at("children");
    ++depth;
  }
  EXPECT_EQ(depth, static_cast<std::size_t>(kDepth));

  std::vector<std::uint8_t> bytes;
  // The whole state must survive the trip, compared with == and not only by its value.
  s.encode_snapshot(bytes);
  auto back = TreeState::decode_snapshot(kTreeWalksIdx, 1, bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == s);
  // Moving the root of the chain under its deepest node is a cycle, found without recursion.
  auto cyclic = s.move_node(TreeID{1, 0}, TreeParent::node(TreeID{1, kDepth - 1}), {1, kDepth, kDepth},
                            tree_walks_pos({0x10}), true);
  ASSERT_FALSE(cyclic);
  EXPECT_TRUE(cyclic.error().is<err::TreeError>());
  // Deleting the top hides the whole chain.
  ASSERT_TRUE(s.move_node(TreeID{1, 0}, TreeParent::deleted(), {1, kDepth + 1, kDepth + 1}, nullptr, true));
  // The deepest node was never moved itself; it counts as deleted because an ancestor is.
  EXPECT_EQ(s.is_node_deleted(TreeID{1, kDepth - 1}), true);
  EXPECT_TRUE(s.get_value().as_list().empty());
}

}  // namespace
}  // namespace vorn
