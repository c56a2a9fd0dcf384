/*
 * Feeds one calculator increments from three peers, then checks the signed sum and the mode over a
 * table of version pairs. A second test feeds operations that carry no increment and expects a
 * Fault. The amounts are exact in binary, so sums are compared with plain equality.
 */
#include "crdt/diff/counter_diff.h"

#include <gtest/gtest.h>

#include <cmath>

#include "crdt/common/fault.h"
#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

const ContainerIdx kCounter = ContainerIdx::make(1, ContainerType{ContainerKind::Counter});

ChangeOp increment(Counter counter, double by) { return ChangeOp{counter, kCounter, FutureOp{by, 0, {}}}; }

TEST(CounterDiff, IncrementsOnlyInTheTargetMinusThoseOnlyInTheSource) {
  CounterDiffCalculator calc;
  calc.start_tracking(DiffApplyMode::Import);
  calc.apply_change(1, increment(0, 10));  // in both versions below
  calc.apply_change(1, increment(1, 1.5));
  calc.apply_change(2, increment(0, 2.0));
  calc.apply_change(2, increment(1, 0.25));
  // Peer 3 has nothing at counters 0 to 3, so ranges over it also cross counters that hold no
  // increment.
  calc.apply_change(3, increment(4, 100));
  struct Case {
    const char* name;
    VersionVector from, to;
    double expected;
  };
  // First row: peer 2 loses counter 0 (-2.0) and peer 1 gains counter 1 (+1.5), giving -0.5; the
  // 10 is in both versions and is not summed.
  const Case cases[] = {
      {"1.5 only in the target, 2.0 only in the source", {{1, 1}, {2, 1}}, {{1, 2}}, -0.5},
      {"equal versions", {{1, 2}, {2, 2}}, {{1, 2}, {2, 2}}, 0.0},
      {"an empty source", {}, {{1, 2}, {2, 2}}, 13.75},
      {"a peer at counter 0 or below counts as absent", {{1, 0}, {2, -4}}, {{2, 1}}, 2.0},
      {"the source's negative counter reads as 0", {{2, -1}}, {{2, 2}}, 2.25},
      {"increments beyond the fed ones add nothing", {{3, 4}}, {{3, 9}}, 100},
      {"back to the empty version", {{1, 2}, {2, 2}, {3, 5}}, {}, -113.75},
  };
  for (const Case& c : cases) {
    const auto [diff, mode] = calc.calculate_diff(c.from, c.to);
    EXPECT_EQ(diff.increment, c.expected) << c.name;
    EXPECT_EQ(mode, DiffApplyMode::Linear) << c.name;
  }
}

TEST(CounterDiff, ANonIncrementOperationIsABrokenInvariant) {
  CounterDiffCalculator calc;
  EXPECT_THROW(calc.apply_change(1, ChangeOp{0, kCounter, FutureOp{std::nullopt, 3, {1}}}), Fault);
  EXPECT_THROW(calc.apply_change(1, ChangeOp{0, kCounter, MapSet{}}), Fault);
}

}  // namespace
}  // namespace vorn
