/*
 * Exercises the sibling family in its vector and tree forms. The tests cover growth past the
 * vector's capacity, the order of keys, and the refusal of children that would break it, running
 * the same expectations against both forms.
 */
#include "crdt/state/tree_children.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;

NodePosition key(ByteVector bytes, Lamport lamport = 0, PeerID peer = 1) {
  return {std::make_shared<const ByteVector>(std::move(bytes)), IdLp{peer, lamport}};
}

std::vector<TreeID> ids(const NodeChildren& c) {
  std::vector<TreeID> out;
  c.for_each([&](const TreeChild& child) { out.push_back(child.id); });
  return out;
}

TEST(NodeChildren, SeventeenthChildMovesTheFamilyToTheTreeInOrder) {
  // Child i has position {2i + 2}; the same family is built three ways.
  auto child = [](int i) { return TreeChild{key({static_cast<std::uint8_t>(2 * i + 2)}), TreeID{7, i}}; };
  std::vector<TreeID> expected;
  for (int i = 0; i < 17; ++i) expected.push_back({7, i});
  std::vector<int> scrambled;
  // 5 and 17 share no factor, so the products modulo 17 visit each index once: 0, 5, 10, 15, 3 and
  // so on.
  for (int i = 0; i < 17; ++i) scrambled.push_back((i * 5) % 17);
  std::vector<int> in_order(17);
  for (int i = 0; i < 17; ++i) in_order[i] = i;

  struct Way {
    const char* name;
    std::vector<int> order;
    bool push;
  };
  for (const Way& way : {Way{"inserted scrambled", scrambled, false}, Way{"inserted in order", in_order, false},
                         Way{"pushed in order", in_order, true}}) {
    NodeChildren c;
    for (std::size_t n = 0; n < way.order.size(); ++n) {
      // Checked before each placement, when the family holds `n` children. At n = 16 it is still a
      // vector; the placement that follows moves it, which the assertion after the loop sees.
      EXPECT_EQ(c.in_tree_form(), n > NodeChildren::kVectorCapacity) << way.name << " " << n;
      if (way.push) c.push_child_in_order(child(way.order[n]));
      else c.insert_child(child(way.order[n]));
    }
    ASSERT_TRUE(c.in_tree_form()) << way.name;
    EXPECT_EQ(ids(c), expected) << way.name;
    for (int i = 0; i < 17; ++i) EXPECT_EQ(c.index_of({7, i}), static_cast<std::size_t>(i)) << way.name;
    // A child between two others still lands at its sorted place in the tree form.
    c.insert_child({key({3}), TreeID{8, 0}});
    // Position {3} falls between {2} and {4}, the positions of children 0 and 1.
    EXPECT_EQ(c.index_of({8, 0}), 1u) << way.name;
    // Removing the first child shifts {8, 0} from index 1 to 0. The id {9, 9} is not present, so
    // the size is 17 + 1 − 1 = 17.
    c.remove({7, 0});
    c.remove({9, 9});
    EXPECT_EQ(c.index_of({8, 0}), 0u) << way.name;
    EXPECT_EQ(c.size(), 17u) << way.name;
    EXPECT_EQ(c.index_of({7, 0}), std::nullopt) << way.name;
  }
}

TEST(NodeChildren, OrdersByPositionBytesThenLamportThenPeer) {
  struct Case {
    const char* name;
    NodePosition smaller, greater;
  };
  const Case cases[] = {
      {"prefix first", key({0x80}), key({0x80, 0x00})},
      {"bytes unsigned", key({0x7F, 0xFF}), key({0x80})},
      {"bytes before lamport", key({0x10}, 9, 9), key({0x11}, 0, 0)},
      {"same bytes, lamport", key({0x80}, 1, 9), key({0x80}, 2, 1)},
      {"same bytes and lamport, peer", key({0x80}, 2, 1), key({0x80}, 2, 2)},
  };
  for (const auto& c : cases) {
    // In the vector form, and in the tree form after a wide family of later positions.
    for (bool wide : {false, true}) {
      NodeChildren family;
      // Twenty children force the tree form. Their first byte 0xF0 sorts after every position in
      // the cases, so the pair under test still lands at 0 and 1.
      if (wide)
        for (int i = 0; i < 20; ++i) family.insert_child({key({0xF0, static_cast<std::uint8_t>(i)}), TreeID{9, i}});
      // The greater key goes in first, so the smaller one has to be placed before it; plain
      // appending would fail the test.
      family.insert_child({c.greater, TreeID{1, 1}});
      family.insert_child({c.smaller, TreeID{1, 0}});
      EXPECT_EQ(family.in_tree_form(), wide);
      EXPECT_EQ(family.index_of({1, 0}), 0u) << c.name << " wide " << wide;
      EXPECT_EQ(family.index_of({1, 1}), 1u) << c.name << " wide " << wide;
    }
  }
}

TEST(NodeChildren, RefusesEqualKeysAndOutOfOrderAppendsInBothForms) {
  for (bool wide : {false, true}) {
    NodeChildren family;
    // 20 exceeds the vector capacity of 16, while 3 stays below it.
    const int count = wide ? 20 : 3;
    for (int i = 0; i < count; ++i) family.push_child_in_order({key({static_cast<std::uint8_t>(0x10 + i)}), TreeID{2, i}});
    const std::vector<TreeID> before = ids(family);
    // Child 1 already has position 0x11 with the same default Lamport time and peer, so the whole
    // key is equal.
    EXPECT_THROW(family.insert_child({key({0x11}), TreeID{3, 0}}), Fault);
    // The last position is 0x12 in the small family and 0x23 in the wide one, so 0x11 is out of
    // order in both.
    EXPECT_THROW(family.push_child_in_order({key({0x11}), TreeID{3, 0}}), Fault);
    // The position is free this time; the id {2, 0} is what is already taken.
    EXPECT_THROW(family.insert_child({key({0x01}), TreeID{2, 0}}), Fault);
    EXPECT_EQ(ids(family), before);
  }
  NodeChildren tree;
  // An empty family can be upgraded by hand, and only the second call is a fault.
  tree.upgrade();
  EXPECT_THROW(tree.upgrade(), Fault);
}

}  // namespace
}  // namespace vorn
