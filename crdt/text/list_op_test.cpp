/*
 * Exercises the join and slice rules for deletions, text and values. The deletion cases fold small
 * spans through `can_join` and `join` and compare the resulting position, signed length and lowest
 * id. The text and value cases also check the backing storage, because whether runs may join
 * depends on it.
 */
#include "crdt/text/list_op.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Builds a deletion by peer 1; a negative `len` makes it a backspace run.
ListOpContent del(std::int64_t pos, std::int64_t len, Counter counter) { return DeleteSpanWithId{{1, counter}, {pos, len}}; }

// Folds left to right, expecting each step to be joinable before joining it, as `join` requires.
DeleteSpanWithId joined(std::initializer_list<ListOpContent> ops) {
  ListOpContent acc = *ops.begin();
  for (auto it = ops.begin() + 1; it != ops.end(); ++it) {
    EXPECT_TRUE(can_join(acc, *it));
    join(acc, *it);
  }
  return std::get<DeleteSpanWithId>(acc);
}

TEST(ListOperationRuns, DeletionRunsJoin) {
  // Positions and counters both fall by one, so the singles form a backspace run starting at 5
  // whose lowest counter is 7.
  EXPECT_EQ(joined({del(5, 1, 9), del(4, 1, 8), del(3, 1, 7)}), (DeleteSpanWithId{{1, 7}, {5, -3}}));
  EXPECT_EQ(joined({del(5, 1, 7), del(5, 1, 8), del(5, 1, 9)}), (DeleteSpanWithId{{1, 7}, {5, 3}}));
  // The first span already runs forward, so it accepts a follower at 5 and not at 4.
  EXPECT_FALSE(can_join(del(5, 2, 7), del(4, 1, 9)));
  EXPECT_EQ(joined({del(5, 1, 9), del(4, 1, 8)}), (DeleteSpanWithId{{1, 8}, {5, -2}}));
  EXPECT_FALSE(can_join(del(5, 1, 9), DeleteSpanWithId{{2, 8}, {4, 1}}));
  // Position and counter line up, but a forward run and a backspace run have no common direction.
  EXPECT_FALSE(can_join(del(5, 3, 7), del(5, -2, 10)));
  EXPECT_EQ(debug_text(DeleteSpan{5, -3}), "DeleteSpan { pos: 5, signed_len: -3 }");
  DeleteSpan bad{5, 1};
  // Position 9 is neither 5 nor one below it, so no direction fits and `join` faults.
  EXPECT_THROW(bad.join({9, 1}), Fault);
}

TEST(ListOperationRuns, DeletionSlices) {
  const auto run = del(5, -3, 7);
  EXPECT_EQ(std::get<DeleteSpanWithId>(slice(run, 1, 3)), (DeleteSpanWithId{{1, 7}, {4, -2}}));
  EXPECT_EQ(std::get<DeleteSpanWithId>(slice(run, 0, 1)), (DeleteSpanWithId{{1, 9}, {5, -1}}));
  EXPECT_EQ(std::get<DeleteSpanWithId>(slice(del(5, 3, 7), 1, 3)), (DeleteSpanWithId{{1, 8}, {5, 2}}));
}

TEST(ListOperationRuns, TextRunsJoinOnContiguousBytesAndSliceOnCharacters) {
  auto buf = AppendOnlyBytes::with_capacity(64);  // one storage, so neighbouring pushes can merge
  const auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  ListOpContent a = ListInsertText{buf.push(bytes("h\xC3\xA9")), 2, 0};
  // Two characters in five bytes, which makes byte and character offsets differ in the slice
  // below.
  const ListOpContent b = ListInsertText{buf.push(bytes("\xF0\x9F\x98\x80!")), 2, 2};
  const ListOpContent elsewhere = ListInsertText{buf.push(bytes("x")), 1, 9};
  ASSERT_TRUE(can_join(a, b));
  join(a, b);
  EXPECT_EQ(content_len(a), 4u);
  EXPECT_FALSE(can_join(a, elsewhere));  // bytes continue, positions do not
  // Characters [1, 3) of the eight joined bytes are bytes [1, 7): two for the first character and
  // four for the second.
  const auto mid = std::get<ListInsertText>(slice(a, 1, 3));
  EXPECT_EQ(mid.slice.text(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(mid.pos, 1u);
  EXPECT_EQ(mid.unicode_len, 2u);
}

TEST(ListOperationRuns, ValueRunsJoinAndSlice) {
  ListOpContent a = ListInsert{ListValueRun::one(VornValue::from_i64(1)), 0};
  const ListOpContent b = ListInsert{ListValueRun::one(VornValue::from_i64(2)), 1};
  ASSERT_TRUE(can_join(a, b));
  // Both sides are inline, so this join creates the vector that the next one appends to.
  join(a, b);
  auto& run = std::get<ListInsert>(a).slice;
  EXPECT_EQ(run.len(), 2u);
  const ListOpContent c = ListInsert{ListValueRun::one(VornValue::from_i64(3)), 2};
  ASSERT_TRUE(can_join(a, c));  // sole owner at the vector's end: appended in place
  join(a, c);
  EXPECT_EQ(run.values->size(), 3u);
  const auto part = std::get<ListInsert>(slice(a, 1, 3));
  EXPECT_EQ(part.pos, 1u);
  // The piece shares the vector and begins at index 1, which holds 2.
  EXPECT_EQ((*part.slice.values)[part.slice.start].as_i64(), 2);
  // The run has three units, so an end of 4 is out of range.
  EXPECT_THROW(slice(a, 2, 4), Fault);
  EXPECT_FALSE(can_join(ListOpContent(StyleEnd{}), ListOpContent(StyleEnd{})));
  EXPECT_THROW(slice(ListOpContent(StyleEnd{}), 0, 2), Fault);
}

}  // namespace
}  // namespace vorn
