/*
 * Checks with small, hand-computed examples how the element types behave inside their trees: when
 * neighbours join, what they add to the caches, and how they are cut. Most tests push a few
 * elements, then compare the number of leaves, which shows whether a join took place, with the
 * cache at the root, which must give the same totals either way. Others call the cutting and
 * slicing helpers directly and compare both parts. Text chunks take their bytes from a string
 * arena declared ahead of the tree or chunk that uses them.
 */
#include "crdt/btree/instances.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vorn {
namespace {

std::vector<VornValue> values(std::size_t n) {
  std::vector<VornValue> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(VornValue::from_i64(static_cast<std::int64_t>(i)));
  return v;
}

// Counts the elements as stored, so two pushes that joined count as one.
std::size_t leaf_count(const auto& tree) {
  std::size_t n = 0;
  tree.for_each([&](LeafIndex, const auto&) { ++n; });
  return n;
}

// The first number of `DeltaLen` counts inserted or retained units, the second adds the deleted
// ones: 4 + 4 values with 1 + 2 deletions give 8 and 11. The ninth value exceeds the limit of 8
// and opens a second leaf.
TEST(TreeInstances, ListDeltaReplacesJoinUpToEightValues) {
  ListDeltaRope rope;
  rope.push(ListDeltaItem::replace(values(4), 1));
  rope.push(ListDeltaItem::replace(values(4), 2));
  EXPECT_EQ(leaf_count(rope), 1u);
  EXPECT_EQ(rope.tree_cache(), (DeltaLen{8, 11}));
  rope.push(ListDeltaItem::replace(values(1)));
  EXPECT_EQ(leaf_count(rope), 2u);
  // A Retain never joins a Replace; Retains of different origins stay apart.
  rope.push(ListDeltaItem::retain(3));
  // The different meta keeps this apart from the retain before it. The retained 3 + 2 units raise
  // both numbers by 5, from 9 and 12 to 14 and 17.
  rope.push(ListDeltaItem::retain(2, ListDeltaMeta{true}));
  EXPECT_EQ(leaf_count(rope), 4u);
  EXPECT_EQ(rope.tree_cache(), (DeltaLen{14, 17}));
}

TEST(TreeInstances, NextValueArrayCutsRunsIntoEights) {
  auto src = values(17);
  // `pos` and `filling` live outside the loop because they hold the progress between calls. The
  // last, shorter array comes out when the source is exhausted, and the call after it ends the
  // loop.
  std::size_t pos = 0;
  std::vector<VornValue> filling;
  std::vector<std::size_t> sizes;
  while (auto a = next_value_array(src, &pos, filling)) sizes.push_back(a->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 1}));
}

TEST(TreeInstances, OwnedTextJoinsOnlyWithinItsCapacity) {
  std::string roomy = "abc";
  roomy.reserve(5);
  TextDeltaRope a;
  a.push(TextDeltaItem::replace(StringSlice::owned(roomy)));
  a.push(TextDeltaItem::replace(StringSlice::owned("de")));
  // The outcome depends on the capacity the string library grants, but the total of 5 units below
  // holds with or without a join.
  EXPECT_EQ(leaf_count(a), roomy.capacity() >= 5 ? 1u : 2u);
  EXPECT_EQ(a.tree_cache(), (DeltaLen{5, 5}));

  std::string tight = "abc";
  tight.shrink_to_fit();
  TextDeltaItem left = TextDeltaItem::replace(StringSlice::owned(tight));
  // A piece as long as the whole capacity cannot fit behind the three characters already there,
  // whatever that capacity is.
  TextDeltaItem right = TextDeltaItem::replace(StringSlice::owned(std::string(tight.capacity(), 'x')));
  EXPECT_FALSE(left.can_join(right));
}

TEST(TreeInstances, ZeroLengthStyleRangesDisappearIntoTheLast) {
  StyleRangeTree t;
  StyleRangeElem bold{{{"bold", VornValue::from_bool(true)}}, 4};
  t.push(bold);
  // The empty range has a different style on purpose: the last element must absorb it without
  // taking over italic or gaining length.
  StyleRangeElem empty_italic{{{"italic", VornValue::from_bool(true)}}, 0};
  t.push(empty_italic);
  EXPECT_EQ(leaf_count(t), 1u);
  EXPECT_EQ(t.tree_cache().len, 4);
  EXPECT_EQ(t.get_elem(*t.first_leaf())->styles, bold.styles);
  // prepend joins equal styles at the front.
  t.prepend(StyleRangeElem{bold.styles, 2});
  // The 2 units in front join the 4 of the same style, giving 6 in one leaf.
  EXPECT_EQ(leaf_count(t), 1u);
  EXPECT_EQ(t.tree_cache().len, 6);
}

TEST(TreeInstances, IdFragmentsJoinOnlyOnTheSameLeafAndGeneration) {
  IdToCursorTree t;
  t.push(IdToCursorFragment{LeafIndex{Index{3, 1}}, 5});
  t.push(IdToCursorFragment{LeafIndex{Index{3, 1}}, 2});
  EXPECT_EQ(leaf_count(t), 1u);
  // The index is the same but the generation is not, so the fragment refers to a different leaf.
  // The total is 5 + 2 + 2 = 9, and the end cursor stands 2 units into the last fragment.
  t.push(IdToCursorFragment{LeafIndex{Index{3, 2}}, 2});
  EXPECT_EQ(leaf_count(t), 2u);
  EXPECT_EQ(t.tree_cache().len, 9);
  EXPECT_EQ(t.end_cursor()->offset, 2u);
}

// The first number of the cache follows `status`, the third follows `head`, and the middle one
// shows that a `diff_status` is set. The span's own length stays 6 throughout, as deletion hides
// units without removing them.
TEST(TreeInstances, DeletedTrackerSpansCountNothingButKeepTheirUnits) {
  FugueSpan s;
  s.id = IdFull{1, 0, 0};
  s.content = RichtextChunk{0, 6};
  s.status.delete_times = 1;
  EXPECT_EQ(s.rle_len(), 6u);
  // Deleted at the current version only: the head still counts its units.
  EXPECT_EQ(s.elem_cache(), (CrdtRopeCache{0, 0, 6}));
  s.head.delete_times = 1;
  EXPECT_EQ(s.elem_cache(), (CrdtRopeCache{0, 0, 0}));
  s.head = SpanStatus{};
  // A status can hide the units through its flag too, with no deletions counted.
  s.status = SpanStatus{true, 0};
  EXPECT_EQ(s.elem_cache().a, 0);
  s.status = SpanStatus{};
  // With `status` reset, the span counts its 6 units again, while `diff_status` raises the middle
  // number without hiding anything.
  s.diff_status = SpanStatus{true, 0};
  EXPECT_EQ(s.elem_cache(), (CrdtRopeCache{6, 1, 6}));
  // A span continuing the previous one joins; cutting gives both halves their ids back.
  CrdtRope rope;
  rope.push(s);
  FugueSpan tail = s;
  FugueSpan head = s;
  // The head keeps text 0..2 and the tail gets 2..6 with its counter moved from 0 to 2, so the two
  // meet exactly and may join again.
  tail = head.cut_at(2);
  EXPECT_TRUE(head.can_join(tail));
  EXPECT_EQ(tail.id.counter, 2);
  EXPECT_EQ(tail.content.start, 2u);
}

TEST(TreeInstances, RopeQueriesByUnicodeAndByEntity) {
  StrArena arena;
  auto ab = arena.alloc("ab");
  auto cd = arena.alloc("cd");
  RichtextRope rope;
  rope.push(RichtextStateChunk{TextChunk{ab.slice, 2, 2, 1, 0, 0}});
  rope.push(RichtextStateChunk{StyleAnchor{std::make_shared<const StyleOp>(StyleOp{0, 1, 0, "bold", VornValue::from_bool(true), {}}), true}});
  rope.push(RichtextStateChunk{TextChunk{cd.slice, 2, 2, 1, 2, 2}});
  auto unicode = [](const PosCache& c) { return static_cast<std::uint64_t>(c.unicode_len); };
  auto entity = [](const PosCache& c) { return static_cast<std::uint64_t>(c.entity_len); };
  // Unicode position 2 lies behind "ab", and the anchor has no Unicode width, so the search passes
  // it and stops at the start of "cd".
  auto by_unicode = rope.query_by_finder(2, unicode);
  EXPECT_TRUE(rope.get_elem(by_unicode->cursor.leaf)->is_text());
  EXPECT_EQ(rope.get_elem(by_unicode->cursor.leaf)->text().text.text(), "cd");
  EXPECT_EQ(by_unicode->cursor.offset, 0u);
  // An anchor does count as one entity, so entity position 2 is the anchor itself. This is also
  // why the root has 4 characters but 5 entities.
  auto by_entity = rope.query_by_finder(2, entity);
  EXPECT_FALSE(rope.get_elem(by_entity->cursor.leaf)->is_text());
  EXPECT_TRUE(by_entity->found);
  EXPECT_EQ(rope.tree_cache(), (PosCache{4, 4, 4, 5}));
  EXPECT_EQ(rope.end_cursor()->offset, 2u);
  // Cutting text divides it at the character's byte position.
  auto q = rope.query_by_finder(1, unicode);
  TreeCursor c = q->cursor;
  auto anchor = RichtextStateChunk{StyleAnchor{nullptr, false}};
  auto out = rope.insert_at_cursor(c, anchor);
  ASSERT_TRUE(out.cut_leaf);
  EXPECT_EQ(rope.get_elem(*out.cut_leaf)->text().text.text(), "b");
  EXPECT_EQ(rope.get_elem(*out.cut_leaf)->text().counter, 1);
  EXPECT_EQ(rope.check_invariants(1), "");
}

// A cut divides a chunk at its character's byte and shares the UTF-16 length between the
// parts, whether the chunk holds one-byte characters only or wider ones on either side.
TEST(TreeInstances, TextChunksCutAtTheirCharacters) {
  // `at` and `chars` count characters, not bytes. The left part's UTF-16 length has no field
  // because it must be `utf16 - right_utf16`.
  struct Case {
    const char* text;
    std::uint32_t chars, utf16;
    std::uint64_t at;
    const char* left;
    const char* right;
    std::uint32_t right_utf16;
  };
  // The rows reach every way of counting: "hello" takes the one-byte path, the accented text is
  // cut at byte 3 of 6 and counts its head, and the four-byte character is cut once behind it,
  // counting the tail, and once before it, counting the head. The literals are broken before "cd"
  // because c and d are hex digits and would otherwise extend the escape.
  const Case cases[] = {
      {"hello", 5, 5, 2, "he", "llo", 3},
      {"hello", 5, 5, 4, "hell", "o", 1},
      {"h\xc3\xa9llo", 5, 5, 2, "h\xc3\xa9", "llo", 3},
      {"ab\xf0\x9f\x98\x80" "cd", 5, 6, 3, "ab\xf0\x9f\x98\x80", "cd", 2},
      {"ab\xf0\x9f\x98\x80" "cd", 5, 6, 2, "ab", "\xf0\x9f\x98\x80" "cd", 4},
  };
  for (const Case& c : cases) {
    StrArena arena;
    auto bytes = arena.alloc(c.text);
    // Counter and lamport start at different values, so mixing them up in the cut would show.
    RichtextStateChunk left{TextChunk{bytes.slice, c.chars, c.utf16, 1, 10, 20}};
    RichtextStateChunk right = left.cut_at(c.at);
    EXPECT_EQ(left.text().text.text(), c.left) << c.text << " at " << c.at;
    EXPECT_EQ(right.text().text.text(), c.right) << c.text << " at " << c.at;
    EXPECT_EQ(left.text().unicode_len, c.at) << c.text << " at " << c.at;
    EXPECT_EQ(right.text().unicode_len, c.chars - c.at) << c.text << " at " << c.at;
    EXPECT_EQ(right.text().utf16_len, c.right_utf16) << c.text << " at " << c.at;
    EXPECT_EQ(left.text().utf16_len, c.utf16 - c.right_utf16) << c.text << " at " << c.at;
    EXPECT_EQ(right.text().counter, 10 + static_cast<Counter>(c.at)) << c.text << " at " << c.at;
    EXPECT_EQ(right.text().lamport, 20 + static_cast<Lamport>(c.at)) << c.text << " at " << c.at;
  }
}

TEST(TreeInstances, TreeChildrenSpanTheirFirstAndLastPositions) {
  TreeChildrenTree t;
  auto key = [](std::uint8_t b) {
    return std::make_shared<const NodePosition>(
        NodePosition{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{b}), IdLp{1, 0}});
  };
  auto p1 = key(0x10);
  auto p2 = key(0x20);
  EXPECT_FALSE(t.tree_cache().range);
  t.push(TreeChildElem{{}, p1, TreeID{1, 0}});
  EXPECT_EQ(t.tree_cache().range->first, p1);
  EXPECT_EQ(t.tree_cache().range->second, p1);
  // With 31 children the tree needs inner nodes, as a node holds at most 11, so the range at the
  // root has to be carried up through them.
  for (int i = 0; i < 30; ++i) t.push(TreeChildElem{{}, p2, TreeID{1, i + 1}});
  EXPECT_EQ(t.tree_cache().range->second, p2);
  EXPECT_EQ(t.tree_cache().len, 31u);
  // Removing the one child at `p1` must move the start of the range to `p2`; a cache that merely
  // widened would keep the old start.
  t.remove_leaf(*t.first_leaf());
  EXPECT_EQ(t.tree_cache().range->first, p2);
  EXPECT_EQ(t.check_invariants(1), "");
}

TEST(TreeInstances, MovableListCountsOnlyPointedItemsForTheUser) {
  MovableListTree t;
  t.push(MovableListItem{{}, IdLp{1, 1}, IdLp{1, 0}});
  t.push(MovableListItem{{}, std::nullopt, IdLp{1, 1}});
  // Both items count in the first number, but just the one with a `pointed_by` counts in the
  // second.
  EXPECT_EQ(t.tree_cache(), (MovableListCache{2, 1}));
  ListStateTree l;
  for (int i = 0; i < 20; ++i) l.push(ListItem{{}, VornValue::from_i64(i), IdFull{}});
  EXPECT_EQ(l.tree_cache().len, 20);
  // Twenty items stay twenty leaves: list items are not joined, even when pushed in a row.
  EXPECT_EQ(leaf_count(l), 20u);
}

}  // namespace
}  // namespace vorn
