/*
 * Checks how a change derives its length and last id from its operations, when another change may
 * be appended, and what a slice keeps.
 */
#include "crdt/change/change.h"

#include <gtest/gtest.h>

#include <limits>

#include "crdt/arena/shared_arena.h"

namespace vorn {

namespace {

const ContainerIdx kChangeText{0x10000000u}, kChangeOther{0x10000001u};

// The operation's length is counted in Unicode characters, and its slice points to text held by
// the arena.
ChangeOp change_text_op(const SharedArena& arena, Counter counter, std::string_view text, std::uint32_t pos,
                        ContainerIdx c = kChangeText) {
  const StrAlloc a = *arena.append_text(text);
  return ChangeOp{counter, c, ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(a.unicode_end - a.unicode_start), pos}}};
}

TEST(Change, LengthsAppendingAndSlicing) {
  SharedArena arena;
  Change c;
  c.id = {1, 10};
  c.lamport = 100;
  EXPECT_EQ(c.content_len(), 0);
  EXPECT_EQ(c.last_id(), (ID{1, 9}));
  push_op_merging(c.ops, change_text_op(arena, 10, "abc", 0));
  // Inserted at position 0 and not at 3, where "abc" ends, so the two operations stay separate.
  push_op_merging(c.ops, change_text_op(arena, 13, "xy", 0));
  EXPECT_EQ(c.content_len(), 5);

  Change next;
  next.id = {1, 15};
  next.deps = Frontiers(ID{1, 14});
  next.timestamp = c.timestamp + 60;
  EXPECT_TRUE(c.can_append(next, 60));
  EXPECT_FALSE(c.can_append(next, 59));
  next.commit_msg = std::make_shared<const std::string>("m");
  EXPECT_FALSE(c.can_append(next, 60));

  // The slice's Lamport time moves with its offset, 100 + 2 = 102, and it depends on the atom just
  // before it, counter 11.
  const Change back = c.slice(2, 4);  // counters 12 and 13: the end of one op, the start of the next
  EXPECT_EQ(back.id, (ID{1, 12}));
  EXPECT_EQ(back.lamport, 102u);
  EXPECT_TRUE(back.deps == Frontiers(ID{1, 11}));
  ASSERT_EQ(back.ops.size(), 2u);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(back.ops[0].content)).slice.text(), "c");
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(back.ops[1].content)).slice.text(), "x");
  EXPECT_EQ(back.content_len(), 2);
}

TEST(Change, AnOperationEndingPastTheLargestCounterHasItsLengthAndALastIdHeldThere) {
  constexpr Counter kMax = std::numeric_limits<Counter>::max();
  SharedArena arena;
  Change c;
  c.id = {1, kMax - 1};
  push_op_merging(c.ops, change_text_op(arena, kMax - 1, "abcde", 0));  // ends 3 past the largest counter
  EXPECT_EQ(c.content_len(), 5);
  // The last atom would be kMax - 1 + 5 - 1 = kMax + 3, which a Counter cannot hold.
  EXPECT_EQ(c.last_id(), (ID{1, kMax}));
}

}  // namespace

}  // namespace vorn
