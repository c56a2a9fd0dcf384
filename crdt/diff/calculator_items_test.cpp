/*
 * Feeds hand-made records to the two item builders and compares what they append. The tree test
 * looks at order, parent, shared positions and the failure on a missing position. The movable-list
 * test runs one set of steps twice, with recording on and then off, so that the slots and the
 * element table are checked separately.
 */
#include "crdt/diff/calculator_items.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Each call makes a new one-byte position, so equal pointers further down can only come from
// sharing.
FractionalIndex calculator_items_pos(std::uint8_t b) { return std::make_shared<const std::vector<std::uint8_t>>(1, b); }

TEST(TreeCreateItems, OneCreatePerChildInTheGivenOrderUnderOneParent) {
  const FractionalIndex shared = calculator_items_pos(0x10);
  // Neither the ids nor the positions are in ascending order, so sorting by either one would fail
  // the test.
  const CollectedChild children[] = {
      {{3, 1}, shared, {3, 7, 1}},
      {{1, 4}, calculator_items_pos(0x20), {1, 2, 4}},
      {{2, 0}, calculator_items_pos(0x05), {2, 9, 0}},
  };
  std::vector<TreeDeltaItem> out(1);  // appended after what is there
  tree_create_items(children, TreeID{9, 9}, out);
  // One item was there before and three children were added, which is why the created items start
  // at index 1.
  ASSERT_EQ(out.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i + 1].target, children[i].id);
    EXPECT_EQ(out[i + 1].action, TreeDeltaItem::Action::Create);
    EXPECT_EQ(out[i + 1].parent, TreeParent::node({9, 9}));
    EXPECT_EQ(out[i + 1].last_effective_move_op_id, children[i].last_move);
  }
  EXPECT_EQ(out[1].position.get(), shared.get());  // shared, not copied

  const CollectedChild no_position[] = {{{1, 1}, nullptr, {1, 1, 1}}};
  EXPECT_THROW(tree_create_items(no_position, TreeID{9, 9}, out), Fault);
}

TEST(MovableListItems, SlotsGetConsecutiveIdsAndShowTheElementTheyCarry) {
  using K = SlotDiffItem::Kind;
  constexpr PeerID p = 4;
  // The fields after the kind are length, peer, Lamport, counter and moved element, so the first
  // insert covers Lamports 20 to 23 and counters 10 to 13.
  const TrackedSlotItem steps[] = {
      {K::Retain, 5, 0, 0, 0, std::nullopt},
      {K::Delete, 2, 0, 0, 0, std::nullopt},
      {K::Insert, 4, p, 20, 10, std::nullopt},    // four inserted values
      {K::Insert, 1, 7, 50, 30, std::nullopt},    // a slot made by a move, found in the move map
      {K::Insert, 2, 8, 60, 40, IdLp{6, 3}},      // moved slots that name their element
      {K::Insert, 1, 8, 62, 42, std::nullopt},
  };
  // The second entry names counter 41, the second slot of the run that starts at 8/40 and carries
  // its own moved element; the two sources disagree there on purpose.
  const MoveMap moves{{ID{7, 30}, IdLp{5, 1}}, {ID{8, 41}, IdLp{5, 2}}};
  ElementTable elements;
  // Lamport 21 is the second of the four inserted values, so this filled record must come out
  // empty.
  elements[IdLp{p, 21}] = ElementDelta{IdLp{1, 1}, VornValue::from_i64(3), true, IdLp{1, 1}};
  std::vector<SlotDiffItem> out;
  movable_list_items(steps, moves, elements, true, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].kind, K::Retain);
  EXPECT_EQ(out[0].len, 5u);
  EXPECT_EQ(out[1].kind, K::Delete);
  EXPECT_EQ(out[1].len, 2u);
  ASSERT_EQ(out[2].ids.size(), 4u);
  for (Counter j = 0; j < 4; ++j)
    EXPECT_EQ(out[2].ids[j], (IdFull{p, 20 + static_cast<Lamport>(j), 10 + j}));
  EXPECT_EQ(out[3].ids, (std::vector<IdFull>{{7, 50, 30}}));
  EXPECT_EQ(out[4].ids, (std::vector<IdFull>{{8, 60, 40}, {8, 61, 41}}));
  EXPECT_EQ(out[5].ids, (std::vector<IdFull>{{8, 62, 42}}));

  // Recorded elements: the inserted ones, the move map's, the run's moved one, each emptied.
  ElementTable expected;
  for (Lamport l = 20; l < 24; ++l) expected[IdLp{p, l}] = ElementDelta{};
  expected[IdLp{5, 1}] = ElementDelta{};
  expected[IdLp{6, 3}] = ElementDelta{};  // slot (8, 40)
  expected[IdLp{5, 2}] = ElementDelta{};  // slot (8, 41): the move map wins over the run
  expected[IdLp{8, 62}] = ElementDelta{};
  // Equal sizes together with the lookup of every expected key rule out extra elements: four
  // inserted, two from the move map, one from the run and one from the last insert.
  ASSERT_EQ(elements.size(), expected.size());
  for (const auto& [id, delta] : expected) {
    ASSERT_TRUE(elements.contains(id)) << id.peer << "@" << id.lamport;
    EXPECT_FALSE(elements[id].pos.has_value());
    EXPECT_FALSE(elements[id].value_updated);
  }

  ElementTable untouched;
  std::vector<SlotDiffItem> again;
  movable_list_items(steps, moves, untouched, false, again);
  // Without recording the table stays empty, yet there is still one item per step.
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(again.size(), 6u);
}

}  // namespace
}  // namespace vorn
