/*
 * Tests which tracking modes make the tree diff calculator keep the operations fed to it, what a
 * kept item carries, and how the smallest Lamport time at which two versions differ is found. The
 * first two tests call start_tracking, feed operations through apply_change and then read
 * recorded(). The last one builds a small two-peer DAG by hand and asks min_lamport_of_difference
 * in both argument orders, since the answer must not depend on which version comes first.
 */
#include "crdt/state/tree_diff_calculator.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"
#include "crdt/dag/vorn_dag.h"
#include "crdt/state/tree_state.h"
#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kTreeDiffTree = ContainerIdx::make(1, ContainerType{ContainerKind::Tree});

// An absent parent reads differently by kind: the recording test expects the root level for a
// Create and the deleted area for a Delete.
ChangeOp tree_op(Counter counter, TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent, ByteVector position) {
  return ChangeOp{counter, kTreeDiffTree,
                  std::make_shared<const TreeOp>(TreeOp{kind, target, parent, std::move(position)})};
}

TEST(TreeDiffRecording, OnlyLinearAndGreaterUpdateRunsRecord) {
  const ChangeOp create = tree_op(4, TreeOp::Kind::Create, {1, 0}, std::nullopt, {0x80});
  struct Case {
    DiffApplyMode mode;
    TreeDiffCalculator::Recording recording;
  };
  const Case cases[] = {
      {DiffApplyMode::Checkout, TreeDiffCalculator::Recording::Off},
      {DiffApplyMode::Import, TreeDiffCalculator::Recording::Off},
      {DiffApplyMode::Linear, TreeDiffCalculator::Recording::Linear},
      {DiffApplyMode::ImportGreaterUpdates, TreeDiffCalculator::Recording::ImportGreaterUpdates},
  };
  TreeDiffCalculator calc;
  for (const auto& c : cases) {
    // Each run starts from nothing, whatever the run before kept.
    calc.start_tracking(DiffApplyMode::Linear);
    calc.apply_change(1, create, 10);
    // The Linear run just above left one item behind, so the empty check below fails if a restart
    // keeps old items, even when the new mode records nothing.
    calc.start_tracking(c.mode);
    EXPECT_EQ(calc.recording(), c.recording);
    EXPECT_TRUE(calc.recorded().empty());
    calc.apply_change(1, create, 10);
    EXPECT_EQ(calc.recorded().size(), c.recording == TreeDiffCalculator::Recording::Off ? 0u : 1u);
  }
}

TEST(TreeDiffRecording, RecordsParentsPositionsAndSlicedIds) {
  TreeDiffCalculator calc;
  calc.start_tracking(DiffApplyMode::Linear);
  calc.apply_change(7, tree_op(3, TreeOp::Kind::Create, {7, 3}, std::nullopt, {0x80}), 20);
  calc.apply_change(7, tree_op(4, TreeOp::Kind::Move, {7, 3}, kDeletedTreeRoot, {0x90}), 21);
  // The trailing 2 skips into the operation's ids: counter 5 becomes 7 and Lamport 22 becomes 24,
  // which is what items[2] must report.
  calc.apply_change(7, tree_op(5, TreeOp::Kind::Move, {7, 3}, TreeID{2, 9}, {0x10, 0x20}), 22, 2);
  calc.apply_change(7, tree_op(6, TreeOp::Kind::Delete, {7, 3}, std::nullopt, {}), 30);
  const auto& items = calc.recorded();
  ASSERT_EQ(items.size(), 4u);
  using A = TreeDeltaItem::Action;
  EXPECT_EQ(items[0].action, A::Create);
  EXPECT_EQ(items[0].parent, TreeParent::root());
  EXPECT_EQ(*items[0].position, ByteVector{0x80});
  EXPECT_EQ(items[0].last_effective_move_op_id, (IdFull{7, 20, 3}));
  EXPECT_EQ(items[1].action, A::Move);
  // Naming the deleted root as parent keeps the action a Move; only the parent is turned into the
  // deleted area.
  EXPECT_EQ(items[1].parent, TreeParent::deleted());
  EXPECT_EQ(items[2].parent, TreeParent::node({2, 9}));
  EXPECT_EQ(*items[2].position, (ByteVector{0x10, 0x20}));
  EXPECT_EQ(items[2].last_effective_move_op_id, (IdFull{7, 24, 7}));
  EXPECT_EQ(items[3].action, A::Delete);
  EXPECT_EQ(items[3].parent, TreeParent::deleted());
  // A delete carries no position at all: a null pointer, not a pointer to empty bytes.
  EXPECT_EQ(items[3].position, nullptr);
  EXPECT_EQ(items[3].target, (TreeID{7, 3}));

  ChangeOp map_set{9, ContainerIdx::make(2, ContainerType{ContainerKind::Map}), MapSet{}};
  EXPECT_THROW(calc.apply_change(7, map_set, 31), Fault);
}

TEST(TreeDiffRecording, SmallestLamportWhereTwoVersionsDiffer) {
  constexpr PeerID p = 1, q = 2;
  VornDag dag(ChangeStore::new_mem());
  // p's operations 0..5 have Lamport times 0..5; q's 0..4 have 10..14.
  dag.handle_new_change(ChangeSummary{{p, 0}, 6, 0, Frontiers(), 0, std::nullopt});
  // q's change depends on p's last operation. Its Lamport start of 10 leaves a gap after 5, so an
  // expected value shows which peer it came from.
  dag.handle_new_change(ChangeSummary{{q, 0}, 5, 10, Frontiers(ID{p, 5}), 0, std::nullopt});
  struct Case {
    const char* name;
    VersionVector a, b;
    std::optional<Lamport> expected;
  };
  // Counters in a version are exclusive ends, so {p, 5} covers 0..4 and a counter of 0 or below
  // covers nothing. In "both ahead somewhere" p differs from counter 3 (Lamport 3) and q from
  // counter 2 (Lamport 12), giving 3. In "q only" the first differing counter is 1, giving 10 + 1
  // = 11.
  const Case cases[] = {
      {"equal", {{p, 5}, {q, 2}}, {{p, 5}, {q, 2}}, std::nullopt},
      {"only empty counters differ", {{p, 0}, {q, -3}}, {}, std::nullopt},
      {"a ahead", {{p, 5}}, {}, 0},
      {"b ahead", {}, {{q, 3}}, 10},
      {"both ahead somewhere", {{p, 5}, {q, 2}}, {{p, 3}, {q, 4}}, 3},
      {"both ahead, the other side smaller", {{p, 5}, {q, 4}}, {{p, 3}, {q, 1}}, 3},
      {"q only", {{p, 2}, {q, 4}}, {{p, 2}, {q, 1}}, 11},
  };
  for (const auto& c : cases) {
    auto r = min_lamport_of_difference(c.a, c.b, dag);
    // The outer result says whether the lookup worked; the optional inside is empty when the
    // versions hold the same operations.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
    auto swapped = min_lamport_of_difference(c.b, c.a, dag);
    ASSERT_TRUE(swapped) << c.name;
    EXPECT_EQ(*swapped, c.expected) << c.name;
  }
  // Peer 9 has no change in the DAG, so its operation has no Lamport time to look up.
  EXPECT_THROW((void)min_lamport_of_difference({{9, 1}}, {}, dag), Fault);
}

}  // namespace
}  // namespace vorn
