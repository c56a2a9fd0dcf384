/*
 * Checks operation equality and the search for the first differing counter, both within one arena
 * and between two. Each fixture owns an arena with a text and a map container, and its helpers
 * build operations against that arena. Padding one fixture shifts its container indexes, so
 * comparisons across fixtures succeed only when they go by container id.
 */
#include "crdt/op/op_compare.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct OpCompareDoc {
  SharedArena arena;
  ContainerIdx text;
  ContainerIdx map;
  explicit OpCompareDoc(bool pad = false) {
    // Registered before the others, so that it takes the index the text container would otherwise
    // get.
    if (pad) (void)arena.register_container(ContainerID::root("pad", {ContainerKind::List}));
    text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
    map = *arena.register_container(ContainerID::root("map", {ContainerKind::Map}));
  }
  // The text is appended to the arena on every call, so equal strings inserted twice are separate
  // slices and must match by their characters.
  ChangeOp insert(Counter counter, std::string_view s, std::uint32_t pos) {
    const StrAlloc a = *arena.append_text(s);
    return {counter, text, ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(a.unicode_end - a.unicode_start), pos}}};
  }
  ChangeOp set(Counter counter, const char* key, VornValue v) { return {counter, map, MapSet{key, std::move(v)}}; }
};

// The change takes its first operation's counter as its own, so the operations must be passed in
// counter order.
Change op_compare_change_of(std::vector<ChangeOp> ops) {
  Change c;
  c.id = {1, ops.empty() ? 0 : ops.front().counter};
  c.ops = std::move(ops);
  return c;
}

TEST(OpContentsEqual, DeletionsOfOneElementAgreeInEitherDirection) {
  OpCompareDoc d;
  const auto del = [&](std::int64_t pos, std::int64_t len) {
    return ChangeOp{0, d.text, ListOpContent{DeleteSpanWithId{{1, 4}, {pos, len}}}};
  };
  EXPECT_TRUE(op_contents_equal(d.arena, d.arena, false, del(5, 1), del(5, -1)));
  EXPECT_FALSE(op_contents_equal(d.arena, d.arena, false, del(5, 2), del(5, -2)));
  EXPECT_FALSE(op_contents_equal(d.arena, d.arena, false, del(5, 1), del(6, 1)));
}

TEST(OpContentsEqual, NumbersCompareLooselyOnlyWhenAsked) {
  OpCompareDoc d;
  const auto i3 = d.set(0, "k", VornValue::from_i64(3));
  const auto f3 = d.set(0, "k", VornValue::from_double(3.0));
  const auto f35 = d.set(0, "k", VornValue::from_double(3.5));
  EXPECT_FALSE(op_contents_equal(d.arena, d.arena, false, i3, f3));
  EXPECT_TRUE(op_contents_equal(d.arena, d.arena, true, i3, f3));
  EXPECT_FALSE(op_contents_equal(d.arena, d.arena, true, i3, f35));
  const auto nested_i = d.set(0, "k", VornValue::list_from_vec({VornValue::from_i64(1)}));
  const auto nested_f = d.set(0, "k", VornValue::list_from_vec({VornValue::from_double(1.0)}));
  EXPECT_TRUE(op_contents_equal(d.arena, d.arena, true, nested_i, nested_f));
  // A write that holds a value never equals one that holds none, even in loose mode.
  EXPECT_FALSE(op_contents_equal(d.arena, d.arena, true, d.set(0, "k", VornValue::from_i64(1)), ChangeOp{0, d.map, MapSet{"k", std::nullopt}}));
}

TEST(OpContentsEqual, TwoDocumentsCompareContainerIdsNotIndexes) {
  OpCompareDoc a, b(true);  // b's containers sit one position later
  ASSERT_NE(a.text, b.text);
  EXPECT_TRUE(op_contents_equal(a.arena, b.arena, false, a.insert(0, "x", 0), b.insert(0, "x", 0)));
  // Within a single arena the indexes are compared directly, so the index taken from `b` does not
  // match.
  EXPECT_FALSE(op_contents_equal(a.arena, a.arena, false, a.insert(0, "x", 0), ChangeOp{0, b.text, a.insert(0, "x", 0).content}));
  // Neither arena has registered index 77, so neither side has an id and the two count as equal;
  // in the last check only one side lacks an id.
  const ChangeOp unknown{0, ContainerIdx{77}, MapSet{"k", std::nullopt}};
  EXPECT_TRUE(op_contents_equal(a.arena, b.arena, false, unknown, unknown));
  EXPECT_FALSE(op_contents_equal(a.arena, b.arena, false, a.set(0, "k", VornValue()), ChangeOp{0, ContainerIdx{77}, MapSet{"k", VornValue()}}));
}

TEST(FindFirstDifference, AnswersTheFirstCounterThatDiffers) {
  OpCompareDoc a, b(true);
  const Change x = op_compare_change_of({a.insert(10, "hello", 0), a.set(15, "k", VornValue::from_i64(1))});
  const Change same =
      op_compare_change_of({b.insert(10, "he", 0), b.insert(12, "llo", 2), b.set(15, "k", VornValue::from_i64(1))});
  const Change typo = op_compare_change_of({b.insert(10, "helpo", 0), b.set(15, "k", VornValue::from_i64(1))});
  // Covers counters 10 to 12 only, so the search stops at 13, where this change has no operation.
  const Change shorter = op_compare_change_of({b.insert(10, "hel", 0)});

  struct Case {
    const Change* other;
    Counter from, to;
    std::optional<Counter> expected;
  };
  // "hello" and "helpo" part at their fourth character, counter 13. A range ending at 13 leaves it
  // out, and one starting at 14 begins inside the insertion, past the difference.
  const Case cases[] = {
      {&same, 10, 16, std::nullopt},  // cut differently, same content
      {&typo, 10, 16, 13},
      {&typo, 10, 13, std::nullopt},
      {&typo, 14, 16, std::nullopt},
      {&shorter, 10, 16, 13},
      {&typo, 12, 12, std::nullopt},  // an empty range agrees
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_first_difference(a.arena, b.arena, false, x, *c.other, c.from, c.to), c.expected) << c.from << ".." << c.to;
  }
}

}  // namespace
}  // namespace vorn
