/*
 * Checks that the array walk and the tree walk cut id runs to a position range. The array case
 * covers partial, whole and empty runs plus skipping; the tree case takes its start and end from
 * queries on the tree.
 */
#include "crdt/btree/run_slices.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

std::vector<RunSlice> all(auto& it) {
  std::vector<RunSlice> out;
  while (auto s = it.next()) out.push_back(*s);
  return out;
}

const std::vector<IdRun> kRuns = {{1, 4}, {2, 0}, {3, 5}, {4, 3}};  // positions 10..14, 14..19, 19..22

TEST(RunSlices, ArrayClampsPartialFirstWholeMiddleAndPartialLast) {
  ArrayRunSlices it(kRuns, 7, 10, 12, 20);
  EXPECT_EQ(all(it), (std::vector<RunSlice>{{7, 12, 14, 1}, {7, 14, 19, 3}, {7, 19, 20, 4}}));
  EXPECT_EQ(it.size_hint().second, 0u);
  ArrayRunSlices before(kRuns, 7, 10, 0, 5);
  EXPECT_TRUE(all(before).empty());
  ArrayRunSlices skip(kRuns, 7, 10, 10, 30);
  // Drops the slice of run 1; the empty run 2 does not count as an item.
  EXPECT_EQ(skip.nth(1), (RunSlice{7, 14, 19, 3}));
  // Only run 4 is left, so one of the three steps succeeds and 2 remain undone.
  EXPECT_EQ(skip.advance_by(3), 2u);
}

TEST(RunSlices, TreeStopsAtTheFirstEmptySlice) {
  IdToCursorTree t;
  std::vector<LeafIndex> leaves = {LeafIndex{Index{1, 1}}, LeafIndex{Index{2, 1}}, LeafIndex{Index{3, 1}}};
  t.push(IdToCursorFragment{leaves[0], 4});
  t.push(IdToCursorFragment{leaves[1], 5});
  t.push(IdToCursorFragment{leaves[2], 3});
  auto unit = [](const Len32Cache& c) { return static_cast<std::uint64_t>(c.len); };
  // Range [2, 6) of the span, which starts at position 0.
  auto start = t.query_by_finder(2, unit);
  auto end = t.query_by_finder(6, unit);
  TreeRunSlices it(t, start->cursor.leaf, 9, 0, 2, 6, *end);
  auto got = all(it);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (RunSlice{9, 2, 4, run_handle(leaves[0])}));
  EXPECT_EQ(got[1], (RunSlice{9, 4, 6, run_handle(leaves[1])}));
  // The third fragment, 9..12, is empty once clamped to [2, 6); meeting it ends the walk and
  // brings the bound to 0.
  EXPECT_EQ(it.size_hint().second, 0u);
  EXPECT_FALSE(it.next());
  // A range wholly before the span stops at the first element.
  TreeRunSlices none(t, t.first_leaf(), 9, 100, 0, 50, *end);
  EXPECT_FALSE(none.next());
  EXPECT_EQ(none.size_hint().second, 0u);
}

}  // namespace
}  // namespace vorn
