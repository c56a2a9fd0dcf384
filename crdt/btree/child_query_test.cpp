#include "crdt/btree/child_query.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

NodePosition child_query_key(std::vector<std::uint8_t> bytes, Lamport lamport, PeerID peer) {
  return NodePosition{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), IdLp{peer, lamport}};
}

// Children whose keys share position bytes in pairs, ordered by their Lamport times within a
// pair: enough of them for three levels.
struct Children {
  TreeChildrenTree tree;
  std::vector<NodePosition> keys;
  Children() {
    for (std::uint8_t i = 0; i < 140; ++i) {
      keys.push_back(child_query_key({0x10, static_cast<std::uint8_t>(2 * (i / 2) + 2)}, i % 2 ? 7 : 3, 5));
      tree.push(TreeChildElem{{}, std::make_shared<const NodePosition>(keys.back()), TreeID{5, i}});
    }
  }
  std::uint64_t index_of(TreeCursor c) const {
    return tree.prefix_len(c, [](const TreeChildCache& x) { return x.len; });
  }
};

TEST(ChildKeyQuery, FindsEveryChildAtItsIndex) {
  Children c;
  ASSERT_EQ(c.tree.check_invariants(1), "");
  for (std::size_t i = 0; i < c.keys.size(); ++i) {
    auto q = query_child_key(c.tree, c.keys[i]);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->found) << i;
    EXPECT_EQ(q->cursor.offset, 0u);
    EXPECT_EQ(c.index_of(q->cursor), i);
    EXPECT_EQ(c.tree.get_elem(q->cursor.leaf)->id.counter, static_cast<Counter>(i));
  }
}

TEST(ChildKeyQuery, MissingKeysGiveTheirInsertionPlace) {
  Children c;
  struct Case {
    NodePosition k;
    std::uint64_t index;  // how many children sort before it
  };
  const Case cases[] = {
      {child_query_key({0x01}, 0, 0), 0},               // before all
      {child_query_key({0x10}, 9, 9), 0},               // a prefix sorts first
      {child_query_key({0x10, 0x02}, 3, 4), 0},         // same bytes and time, smaller peer
      {child_query_key({0x10, 0x02}, 5, 0), 1},         // between the two times of one pair
      {child_query_key({0x10, 0x02}, 7, 6), 2},         // after the pair
      {child_query_key({0x10, 0x03}, 0, 0), 2},         // bytes between two pairs
      {child_query_key({0x10, 0x2A, 0x01}, 0, 0), 42},  // longer than the bytes it extends
      {child_query_key({0x10, 0x8C}, 7, 9), 140},       // after the last child
      {child_query_key({0xFF}, 0, 0), 140},             // far after
  };
  for (const Case& x : cases) {
    auto q = query_child_key(c.tree, x.k);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->found) << x.index;
    EXPECT_EQ(c.index_of(q->cursor), x.index);
  }
}

TEST(ChildKeyQuery, EmptyNodeHasNoResult) {
  TreeChildrenTree t;
  EXPECT_FALSE(query_child_key(t, child_query_key({0x80}, 0, 0)));
}

}  // namespace
}  // namespace vorn
