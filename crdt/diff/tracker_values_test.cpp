/*
 * Checks the value store through its public calls: which appended runs are joined, where the index
 * space ends, and how range reads cut runs into pieces. Appends are checked by the ranges they
 * return and the number of runs kept, reads by the copied values and their offsets.
 */
#include "crdt/diff/tracker_values.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

// The value at index i is i, so the values read back show which window they came from.
std::shared_ptr<std::vector<VornValue>> numbers(int n) {
  auto v = std::make_shared<std::vector<VornValue>>();
  for (int i = 0; i < n; ++i) v->push_back(VornValue::from_i64(i));
  return v;
}

TEST(TrackerValuesStore, JoinsOnlyContinuingWindowsOnOneVector) {
  auto shared = numbers(5);
  auto other = numbers(5);
  struct Case {
    const char* name;
    std::vector<ListValueRun> runs;
    std::vector<Range> ranges;
    std::size_t stored_runs;
  };
  // The second case touches at 3 but in the wrong order: the last run ends at 5 and the next
  // starts at 0, so both are kept. Equal inline values stay apart too, and the empty run gets {0,
  // 0} without being stored.
  const std::vector<Case> cases = {
      {"0..3 then 3..5", {ListValueRun::range(shared, 0, 3), ListValueRun::range(shared, 3, 5)}, {{0, 3}, {3, 5}}, 1},
      {"3..5 then 0..3", {ListValueRun::range(shared, 3, 5), ListValueRun::range(shared, 0, 3)}, {{0, 2}, {2, 5}}, 2},
      {"two vectors", {ListValueRun::range(shared, 0, 3), ListValueRun::range(other, 3, 5)}, {{0, 3}, {3, 5}}, 2},
      {"two inline values", {ListValueRun::one(VornValue::from_i64(1)), ListValueRun::one(VornValue::from_i64(1))}, {{0, 1}, {1, 2}}, 2},
      {"an empty run", {ListValueRun::range(shared, 2, 2), ListValueRun::range(shared, 0, 1)}, {{0, 0}, {0, 1}}, 1},
  };
  for (const Case& c : cases) {
    TrackerValues store;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      auto got = store.push(c.runs[i]);
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.ranges[i]) << c.name << " push " << i;
    }
    EXPECT_EQ(store.run_count(), c.stored_runs) << c.name;
  }
}

TEST(TrackerValuesStore, APushThatReachesTheReservedIndexesFailsAndChangesNothing) {
  TrackerValues store;
  auto small = numbers(2);
  ASSERT_TRUE(store.push(ListValueRun::range(small, 0, 2)).has_value());
  // Only the window's bounds are read, so a huge window on a short vector is enough here.
  auto huge = store.push(ListValueRun::range(small, 0, TrackerValues::kLimit - 2));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().to_string(), VornError::unknown("list tracker values exceed the u32 index space").to_string());
  EXPECT_EQ(store.len(), 2u);
  EXPECT_EQ(store.run_count(), 1u);
  // 2 + (kLimit - 3) is kLimit - 1, the largest total allowed, while one value more was refused
  // above.
  EXPECT_EQ(*store.push(ListValueRun::range(small, 0, TrackerValues::kLimit - 3)), (Range{2, TrackerValues::kLimit - 1}));
}

TEST(TrackerValuesStore, RangeReadsCutRunsAndReportOffsets) {
  TrackerValues store;
  auto a = numbers(10);
  ASSERT_TRUE(store.push(ListValueRun::range(a, 2, 6)).has_value());   // indexes 0..4: values 2..5
  ASSERT_TRUE(store.push(ListValueRun::one(VornValue::from_i64(99))).has_value());  // index 4
  ASSERT_TRUE(store.push(ListValueRun::range(a, 0, 3)).has_value());   // indexes 5..8: values 0..2
  auto read = [&](std::uint32_t from, std::uint32_t to) {
    std::vector<std::pair<std::uint32_t, std::vector<std::int64_t>>> out;
    Status r = store.for_each_range(from, to, [&](const ListValueRun& piece, std::uint32_t offset) {
      std::vector<std::int64_t> values;
      for (const VornValue& v : run_values(piece)) values.push_back(v.as_i64());
      out.emplace_back(offset, values);
    });
    EXPECT_TRUE(r.has_value());
    return out;
  };
  using Pieces = std::vector<std::pair<std::uint32_t, std::vector<std::int64_t>>>;
  // The first run loses its value 2 and gives 3, 4, 5 at offset 0; the inline 99 at index 4 has
  // offset 4 - 1 = 3; the last run is cut after two values, at offset 5 - 1 = 4. The cursor is
  // left on that last run.
  EXPECT_EQ(read(1, 7), (Pieces{{0, {3, 4, 5}}, {3, {99}}, {4, {0, 1}}}));
  EXPECT_EQ(read(5, 8), (Pieces{{0, {0, 1, 2}}}));  // from the cursor's run onwards
  EXPECT_EQ(read(0, 2), (Pieces{{0, {2, 3}}}));     // back before the cursor: found by search
  EXPECT_EQ(read(4, 4), Pieces{});
  // The store holds 8 values, so an end of 9 fails before any piece is handed out.
  EXPECT_FALSE(store.for_each_range(6, 9, [](const ListValueRun&, std::uint32_t) {}).has_value());
}

}  // namespace
}  // namespace vorn
