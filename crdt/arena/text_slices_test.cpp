/*
 * Checks how raw operation content turns into its stored form in a shared arena, how slices of
 * arena text are counted and turned into rich-text chunks, and how a container is looked up in a
 * cache of two sets. Each test builds its own arena or cache, so the expected offsets depend only
 * on what that test appended before.
 */
#include "crdt/arena/text_slices.h"

#include <gtest/gtest.h>

#include "crdt/arena/dead_containers.h"
#include "crdt/arena/shared_arena.h"
#include "crdt/op/raw_op.h"

namespace vorn {
namespace {

TEST(StoredOp, RawContentBecomesTheStoredForm) {
  SharedArena arena;
  const ContainerIdx text = *arena.register_container(ContainerID::root("t", {ContainerKind::Text}));
  const ContainerIdx list = *arena.register_container(ContainerID::root("l", {ContainerKind::List}));
  // Occupies bytes 0..3, so the two-byte "é" inserted next must land at 3..5.
  ASSERT_TRUE(arena.append_text("abc").has_value());

  // The stated Unicode length is kept as given, even when it disagrees with the text.
  auto op = arena.stored_op_from_raw(RawOpContent{RawListOp{RawInsertText{std::string("é"), 7, 3}}}, 10, text);
  ASSERT_TRUE(op.has_value());
  const auto& ins = std::get<ListInsertText>(std::get<ListOpContent>(op->content));
  EXPECT_EQ(ins.slice.start(), 3u);
  EXPECT_EQ(ins.slice.end(), 5u);
  EXPECT_EQ(ins.unicode_len, 7u);
  EXPECT_EQ(ins.pos, 3u);
  EXPECT_EQ(op->counter, 10);
  EXPECT_EQ(op->container, text);

  // Two values are expected behind the `values` pointer, while the single value further down is
  // expected in `inline_value`. The first case passes a span over this vector, the second a vector
  // of its own.
  const std::vector<VornValue> borrowed{VornValue::from_i64(1), VornValue::from_i64(2)};
  auto values = arena.stored_op_from_raw(RawOpContent{RawListOp{RawInsertValues{std::span(borrowed), 4}}}, 0, list);
  const auto& run = std::get<ListInsert>(std::get<ListOpContent>(values->content));
  ASSERT_NE(run.slice.values, nullptr);
  EXPECT_EQ(*run.slice.values, borrowed);
  EXPECT_EQ(run.pos, 4u);
  auto one = arena.stored_op_from_raw(
      RawOpContent{RawListOp{RawInsertValues{std::vector<VornValue>{VornValue::from_bool(true)}, 0}}}, 0, list);
  EXPECT_TRUE(std::get<ListInsert>(std::get<ListOpContent>(one->content)).slice.inline_value.has_value());

  auto del = arena.stored_op_from_raw(RawOpContent{RawListOp{DeleteSpanWithId{{1, 2}, {5, -3}}}}, 0, list);
  EXPECT_EQ(std::get<DeleteSpanWithId>(std::get<ListOpContent>(del->content)), (DeleteSpanWithId{{1, 2}, {5, -3}}));
  // A plain number and an unknown operation both end up as `FutureOp`: the first fills `counter`,
  // the second keeps its property and raw bytes.
  auto counter = arena.stored_op_from_raw(RawOpContent{2.5}, 0, list);
  EXPECT_EQ(std::get<FutureOp>(counter->content).counter, 2.5);
  auto unknown = arena.stored_op_from_raw(RawOpContent{RawUnknownOp{7, {1, 2}}}, 0, list);
  EXPECT_EQ(std::get<FutureOp>(unknown->content).prop, 7);
  EXPECT_EQ(std::get<FutureOp>(unknown->content).value, (std::vector<std::uint8_t>{1, 2}));
}

TEST(TextSlices, CountsAndChecksOfArenaText) {
  SharedArena arena;
  const StrAlloc ascii = *arena.append_text(std::string(40, 'a'));
  EXPECT_EQ(unicode_len(string_slice_from_bytes_slice(ascii.slice)), 40u);
  const StrAlloc cjk = *arena.append_text("中文");
  // Six bytes but two characters, so a byte count would fail here, unlike with the ASCII text
  // above.
  EXPECT_EQ(unicode_len(string_slice_from_bytes_slice(cjk.slice)), 2u);
  EXPECT_EQ(unicode_len(StringSlice::owned("héllo")), 5u);
  const StrAlloc empty = *arena.append_text("");
  EXPECT_EQ(empty.slice.start(), empty.slice.end());

  // The id is given as peer, lamport, counter, as the expectations below show: 9 is the lamport
  // and 2 the counter.
  auto chunk = text_chunk_from_bytes_slice(cjk.slice, IdFull{4, 9, 2});
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->unicode_len, 2u);
  EXPECT_EQ(chunk->utf16_len, 2u);
  EXPECT_EQ(chunk->peer, 4u);
  EXPECT_EQ(chunk->counter, 2);
  EXPECT_EQ(chunk->lamport, 9u);
  // Four bytes are the first character's three plus the lead byte of the second. The valid prefix
  // shrinks from 4 to 3, which is the reported position.
  auto cut = text_chunk_from_bytes_slice(cjk.slice.slice(0, 4), IdFull{4, 9, 2});  // the second character cut
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), Utf8Error{3});
}

TEST(DeadContainers, EitherSetProvesDeletion) {
  DeadContainersCache cache;
  const ContainerIdx a{1}, b{2}, c{3};
  // `a` and `b` each go into a different set, so finding both shows that the look-up consults the
  // two of them; `c` is in neither.
  cache.under_map_or_list.insert(a);
  cache.under_tree_or_movable_list.insert(b);
  EXPECT_TRUE(container_idx_in_either_set(cache, a));
  EXPECT_TRUE(container_idx_in_either_set(cache, b));
  EXPECT_FALSE(container_idx_in_either_set(cache, c));
}

}  // namespace
}  // namespace vorn
