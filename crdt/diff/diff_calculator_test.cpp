/*
 * Checks the calculators that turn recorded operations into container diffs: how modes and version
 * info print, which diffs count as empty, which calculator each container type gets, and what
 * counters add up to. The counter tests work a calculator by hand in the order a calculation does:
 * start_tracking, then apply_change for each operation, then calculate_diff with a pair of
 * versions. What was fed stays in the calculator, so one that was fed once can answer for several
 * pairs.
 */
#include "crdt/diff/diff_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

constexpr PeerID kDiffCalculatorA = 1, kDiffCalculatorB = 2;

TEST(DiffCalculatorForms, PrintModesAndVersionInfo) {
  EXPECT_EQ(debug_text(DiffMode::Checkout), "Checkout");
  EXPECT_EQ(debug_text(DiffMode::Import), "Import");
  EXPECT_EQ(debug_text(DiffMode::ImportGreaterUpdates), "ImportGreaterUpdates");
  EXPECT_EQ(debug_text(DiffMode::Linear), "Linear");
  // A version vector holds the end of each peer's operations, one past the last counter, while a
  // frontier names the last operation itself: 3 for peer 2 goes with the head 2@2, and 1 for peer
  // 1 with 0@1. Peer 2 is given first here and in the heads, yet the expected text has peer 1
  // first, so the printed form must not follow insertion order.
  const VersionVector from{{kDiffCalculatorB, 3}, {kDiffCalculatorA, 1}}, to{{kDiffCalculatorA, 2}}, base;
  const std::vector<ID> heads{{kDiffCalculatorB, 2}, {kDiffCalculatorA, 0}};
  const DiffCalcVersionInfo info{from, to, Frontiers::from_ids(heads), Frontiers(ID{kDiffCalculatorA, 1}), base, true};
  EXPECT_EQ(debug_text(info),
            "DiffCalcVersionInfo { from_vv: {1: 1, 2: 3}, to_vv: {1: 2}, from_frontiers: [0@1, 2@2], "
            "to_frontiers: [1@1], replay_base_vv: {}, replay_base_is_critical: true }");
}

TEST(DiffCalculatorForms, EmptinessPerKind) {
  // NaN is unequal to everything, zero included, so a NaN increment must count as a change; -0.0
  // equals 0.0 and must count as none.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MapDelta one_key;
  // A key without a value stands for a removal, which is still a change to the map.
  one_key.updated.emplace("k", std::nullopt);
  MovableListInnerDelta moved;
  // The list part stays empty, so emptiness has to look at the element updates as well as the list
  // items.
  moved.elements.emplace(IdLp{kDiffCalculatorA, 0}, ElementDelta{});
  struct Case {
    const char* name;
    ContainerDiff diff;
    bool empty;
  };
  const Case cases[] = {
      {"no list item", InternalDiff(ListDiff{}), true},
      {"a list retain", InternalDiff(ListDiff{{ListDiffItem::retain(1)}}), false},
      {"no text item", TextInternalDiff{}, true},
      {"no map key", InternalDiff(MapDelta{}), true},
      {"a removed map key", InternalDiff(one_key), false},
      {"no tree item", InternalDiff(TreeDelta{}), true},
      {"no movable-list change", InternalDiff(MovableListInnerDelta{}), true},
      {"an element update alone", InternalDiff(moved), false},
      {"a zero increment", InternalDiff(CounterDiff{0.0}), true},
      {"a negative zero increment", InternalDiff(CounterDiff{-0.0}), true},
      {"a NaN increment", InternalDiff(CounterDiff{nan}), false},
      {"an increment", InternalDiff(CounterDiff{-2.5}), false},
      {"an unknown container", InternalDiff(UnknownDiff{}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(diff_is_empty(c.diff), c.empty) << c.name;
}

TEST(DiffCalculatorDispatch, KindsFollowContainerTypes) {
  // The number beside Unknown is part of the type but must not affect which calculator is chosen.
  const std::pair<ContainerType, CalculatorKind> kinds[] = {
      {{ContainerKind::Map}, CalculatorKind::Map},
      {{ContainerKind::List}, CalculatorKind::List},
      {{ContainerKind::Text}, CalculatorKind::Richtext},
      {{ContainerKind::Tree}, CalculatorKind::Tree},
      {{ContainerKind::MovableList}, CalculatorKind::MovableList},
      {{ContainerKind::Counter}, CalculatorKind::Counter},
      {{ContainerKind::Unknown, 3}, CalculatorKind::Unknown},
  };
  for (const auto& [type, kind] : kinds) {
    // The index carries its container type, so a kind can be asked for without registering the
    // container in an arena.
    const ContainerIdx idx = ContainerIdx::make(7, type);
    EXPECT_EQ(calculator_kind_of(idx), kind) << to_string(type);
    // The kind is checked on the calculator actually made too, so the lookup and the factory
    // cannot drift apart.
    EXPECT_EQ(make_container_calculator(idx)->kind(), kind) << to_string(type);
  }
}

TEST(DiffCalculatorDispatch, CounterDiffsTakeAwayThenAddPeerByPeer) {
  // Floating-point sums depend on their order, so every device must add in the same one: what
  // only the source holds is taken away first, then what only the target holds is added.
  OpLog log;
  const ContainerIdx counter = ContainerIdx::make(1, {ContainerKind::Counter});
  const VersionVector none;
  const Frontiers f;
  struct Case {
    const char* name;
    std::vector<std::pair<ID, double>> increments;
    VersionVector from, to;
    double want;
  };
  // Traced in the order wanted: the first case is 0 - 2.0 + 1.5 = -0.5. In the second, -1 + 1e16
  // rounds to 1e16, as doubles of that size are 2 apart, and adding -1e16 leaves 0. In the third,
  // the source end of -4 holds nothing, so the whole 3.0 is added.
  const Case cases[] = {
      {"1.5 only in the target, 2.0 only in the source",
       {{{kDiffCalculatorA, 0}, 1.5}, {{kDiffCalculatorB, 0}, 2.0}},
       {{kDiffCalculatorB, 1}},
       {{kDiffCalculatorA, 1}},
       -0.5},
      // Added in id order this would give -1: the large pair cancels first, then 1 is taken away.
      {"the source's part goes first",
       {{{kDiffCalculatorA, 0}, 1e16}, {{kDiffCalculatorA, 1}, -1e16}, {{kDiffCalculatorB, 0}, 1.0}},
       {{kDiffCalculatorB, 1}},
       {{kDiffCalculatorA, 2}},
       0.0},
      {"a negative counter counts as none",
       {{{kDiffCalculatorA, 0}, 3.0}},
       {{kDiffCalculatorA, -4}},
       {{kDiffCalculatorA, 1}},
       3.0},
  };
  for (const Case& c : cases) {
    // A new calculator for each case, since increments fed for one case would otherwise still be
    // there for the next.
    auto calc = make_container_calculator(counter);
    ASSERT_TRUE(calc->start_tracking(log, none, DiffMode::Checkout).has_value());
    std::vector<ChangeOp> ops;
    // Each RichOp is made from a reference to an element of this vector; reserving the full size
    // keeps push_back from moving the earlier elements.
    ops.reserve(c.increments.size());
    for (const auto& [id, amount] : c.increments) {
      ops.push_back(ChangeOp{id.counter, counter, FutureOp{amount, 0, {}}});
      ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(ops.back(), id.peer, 0, 0), nullptr).has_value());
    }
    // Both frontiers stay empty although the versions are not: the wanted sums follow from the
    // version vectors alone.
    auto got = calc->calculate_diff(counter, log, {c.from, c.to, f, f, none, false}, {});
    ASSERT_TRUE(got.has_value()) << c.name;
    // Compared exactly, not within a tolerance, because the rounding left by the order of addition
    // is what is being tested.
    EXPECT_EQ(std::get<CounterDiff>(std::get<InternalDiff>(got->diff)).increment, c.want) << c.name;
  }
}

TEST(DiffCalculatorDispatch, CounterSumsDoNotDependOnHowTheVersionTableGrew) {
  // Two devices holding the same increments reach their version vectors by different import
  // orders, so the tables iterate differently; the sum must still be the same number: peers are
  // added in ascending order (1e16 + 1 loses the 1, then -1e16 gives 0; with the 1 last it is 1).
  OpLog log;
  const ContainerIdx counter = ContainerIdx::make(1, {ContainerKind::Counter});
  constexpr PeerID kC = 3;
  const VersionVector none;
  const Frontiers f;
  auto calc = make_container_calculator(counter);
  ASSERT_TRUE(calc->start_tracking(log, none, DiffMode::Checkout).has_value());
  // All three operations have counter 0 but different peers, so their ids are distinct and none
  // replaces another.
  const ChangeOp a{0, counter, FutureOp{1e16, 0, {}}};
  const ChangeOp b{0, counter, FutureOp{1.0, 0, {}}};
  const ChangeOp c{0, counter, FutureOp{-1e16, 0, {}}};
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(a, kDiffCalculatorA, 0, 0), nullptr).has_value());
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(b, kDiffCalculatorB, 0, 0), nullptr).has_value());
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(c, kC, 0, 0), nullptr).has_value());
  // All six orders in which three peers can enter the table.
  const std::vector<std::vector<PeerID>> growth_orders = {
      {kDiffCalculatorA, kDiffCalculatorB, kC}, {kDiffCalculatorA, kC, kDiffCalculatorB},
      {kDiffCalculatorB, kDiffCalculatorA, kC}, {kDiffCalculatorB, kC, kDiffCalculatorA},
      {kC, kDiffCalculatorA, kDiffCalculatorB}, {kC, kDiffCalculatorB, kDiffCalculatorA}};
  for (const auto& order : growth_orders) {
    VersionVector to;
    // An end of 1 covers just the operation with counter 0.
    for (PeerID p : order) to.set(p, 1);
    auto got = calc->calculate_diff(counter, log, {none, to, f, f, none, false}, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<CounterDiff>(std::get<InternalDiff>(got->diff)).increment, 0.0)
        << order[0] << order[1] << order[2];
  }
}

TEST(DiffCalculatorDispatch, CountersSumWhatOnlyOneVersionHoldsAndUnknownKindsDropTheirOperations) {
  OpLog log;
  const ContainerIdx counter = ContainerIdx::make(1, {ContainerKind::Counter});
  auto calc = make_container_calculator(counter);
  const VersionVector none;
  ASSERT_TRUE(calc->start_tracking(log, none, DiffMode::Checkout).has_value());
  const ChangeOp a0{0, counter, FutureOp{2.0, 0, {}}};
  const ChangeOp a1{1, counter, FutureOp{0.5, 0, {}}};
  const ChangeOp b0{0, counter, FutureOp{-4.0, 0, {}}};
  const ChangeOp b0_again{0, counter, FutureOp{-8.0, 0, {}}};  // the same id: replaces
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(a0, kDiffCalculatorA, 0, 0), nullptr).has_value());
  // The version argument is given here and null in the other calls; the increment must count the
  // same either way.
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(a1, kDiffCalculatorA, 0, 1), &none).has_value());
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(b0, kDiffCalculatorB, 0, 0), nullptr).has_value());
  ASSERT_TRUE(calc->apply_change(log, RichOp::borrowed(b0_again, kDiffCalculatorB, 0, 0), nullptr).has_value());
  struct Case {
    VersionVector from, to;
    double want;
  };
  // With b0 replaced by -8.0, the first case is 2.0 + 0.5 - 8.0 = -5.5, and the second is the same
  // step backwards. The third takes away a1's absence from neither side: only 2.0 is removed and
  // -8.0 added, giving -10.0. Equal versions give 0.
  const Case cases[] = {
      {{}, {{kDiffCalculatorA, 2}, {kDiffCalculatorB, 1}}, -5.5},
      {{{kDiffCalculatorA, 2}, {kDiffCalculatorB, 1}}, {}, 5.5},
      {{{kDiffCalculatorA, 1}}, {{kDiffCalculatorB, 1}}, -10.0},
      {{{kDiffCalculatorA, 2}}, {{kDiffCalculatorA, 2}}, 0.0},
  };
  for (const Case& c : cases) {
    const Frontiers f;
    auto got = calc->calculate_diff(counter, log, {c.from, c.to, f, f, none, false}, {});
    ASSERT_TRUE(got.has_value());
    // Tracking was started in Checkout, yet a counter's result is expected to report Linear.
    EXPECT_EQ(got->mode, DiffMode::Linear);
    EXPECT_EQ(std::get<CounterDiff>(std::get<InternalDiff>(got->diff)).increment, c.want);
  }

  const ContainerIdx unknown = ContainerIdx::make(2, {ContainerKind::Unknown, 9});
  auto drop = make_container_calculator(unknown);
  ASSERT_TRUE(drop->start_tracking(log, none, DiffMode::Linear).has_value());
  // An operation with no amount, only a kind number and raw bytes: the calculator must accept it
  // without an error and let it add nothing to the diff.
  const ChangeOp future{0, unknown, FutureOp{std::nullopt, 3, {1, 2}}};
  ASSERT_TRUE(drop->apply_change(log, RichOp::borrowed(future, kDiffCalculatorA, 0, 0), nullptr).has_value());
  const Frontiers f;
  auto got = drop->calculate_diff(unknown, log, {none, none, f, f, none, false}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(diff_is_empty(got->diff));
}

}  // namespace
}  // namespace vorn
