/*
 * Sends hand-built operations from one arena to another and checks that container, counter and
 * content arrive while the storage is not shared. Each test registers its container in the first
 * arena, then goes through op_to_portable, intern_portable_op or both. Text inserts, values
 * inserts and content that needs no conversion each have a test.
 */
#include "crdt/arena/portable_op.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Two root ids and one normal id, so both of an arena's id indexes are used.
const ContainerID kPortableOpText = ContainerID::root("text", {ContainerKind::Text});
const ContainerID kPortableOpList = ContainerID::normal(4, 9, {ContainerKind::List});
const ContainerID kPortableOpMap = ContainerID::root("map", {ContainerKind::Map});

TEST(PortableOp, TextIsCopiedByteForByteAndEntersTheOtherArena) {
  SharedArena from, to;
  (void)*to.append_text("earlier text");  // the receiving arena is not empty
  (void)*from.append_text("ab");
  // Stored behind "ab", so the slice does not start at 0. The emoji takes four bytes, which makes
  // the text 6 bytes but 3 characters long and would expose a mix-up of the two counts.
  const StrAlloc typed = *from.append_text("x😀y");
  const ChangeOp op{7, *from.register_container(kPortableOpText), ListOpContent{ListInsertText{typed.slice, 3, 2}}};

  const PortableOp portable = op_to_portable(from, op);
  EXPECT_EQ(portable.counter, 7);
  EXPECT_EQ(portable.container, kPortableOpText);
  const auto& text = std::get<PortableTextInsert>(portable.content);
  EXPECT_EQ(text.text, "x😀y");
  EXPECT_EQ(text.unicode_len, 3u);
  EXPECT_EQ(text.pos, 2u);

  auto moved = intern_portable_op(from, op, to);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(to.idx_to_id(moved->container), kPortableOpText);
  const auto& stored = std::get<ListInsertText>(std::get<ListOpContent>(moved->content));
  EXPECT_EQ(stored.slice.text(), "x😀y");
  EXPECT_EQ(stored.slice.start(), 12u);  // appended after what the arena held
  EXPECT_EQ(stored.unicode_len, 3u);
  EXPECT_EQ(moved->counter, 7);
}

TEST(PortableOp, AValuesInsertCopiesOnlyItsPartOfASharedRun) {
  SharedArena from, to;
  auto shared = std::make_shared<std::vector<VornValue>>();
  for (int i = 0; i < 6; ++i) shared->push_back(VornValue::from_i64(i));
  // The run goes from 2 up to but not including 5, so three of the six values belong to this
  // insert: 2, 3 and 4.
  const ChangeOp op{3, *from.register_container(kPortableOpList),
                    ListOpContent{ListInsert{ListValueRun::range(shared, 2, 5), 1}}};

  const PortableOp portable = op_to_portable(from, op);
  const auto& values = std::get<PortableListInsert>(portable.content);
  ASSERT_EQ(values.values.size(), 3u);
  EXPECT_EQ(values.values.front(), VornValue::from_i64(2));
  EXPECT_EQ(values.values.back(), VornValue::from_i64(4));
  EXPECT_EQ(values.pos, 1u);

  auto moved = intern_portable_op(from, op, to);
  ASSERT_TRUE(moved.has_value());
  const auto& run = std::get<ListInsert>(std::get<ListOpContent>(moved->content)).slice;
  ASSERT_EQ(run.len(), 3u);
  EXPECT_NE(run.values, shared);  // the other document does not share the first one's vector
  EXPECT_EQ(to.idx_to_id(moved->container), kPortableOpList);
}

TEST(PortableOp, OtherContentIsCarriedAsItIs) {
  SharedArena from, to;
  const ContainerIdx map = *from.register_container(kPortableOpMap);
  const ContainerIdx text = *from.register_container(kPortableOpText);
  // A removed key, a set key and a backward deletion, whose length of -2 at position 4 covers 4
  // and 3.
  const std::vector<ChangeOp> ops{
      {1, map, MapSet{InternalString("gone"), std::nullopt}},
      {2, map, MapSet{InternalString("k"), VornValue::from_string("v")}},
      {3, text, ListOpContent{DeleteSpanWithId{ID{5, 1}, DeleteSpan{4, -2}}}},
  };
  for (const ChangeOp& op : ops) {
    auto moved = intern_portable_op(from, op, to);
    ASSERT_TRUE(moved.has_value());
    // A handle has meaning only within its own arena, so the ids are compared.
    EXPECT_EQ(to.idx_to_id(moved->container), from.idx_to_id(op.container));
    EXPECT_EQ(moved->content.index(), op.content.index());
  }
  auto deletion = intern_portable_op(from, ops[0], to);
  // The absent value is what marks a removal, so it must not arrive as a null value.
  EXPECT_FALSE(std::get<MapSet>(deletion->content).value.has_value());
  auto deleted = intern_portable_op(from, ops[2], to);
  EXPECT_EQ(std::get<DeleteSpanWithId>(std::get<ListOpContent>(deleted->content)),
            (DeleteSpanWithId{ID{5, 1}, DeleteSpan{4, -2}}));
}

}  // namespace
}  // namespace vorn
