/*
 * Checks the edit helpers by leaf counts, root caches and element order. Leaf counts show whether
 * an edit extended an existing item or added one, while the caches show that the lengths reached
 * the root.
 */
#include "crdt/btree/edits.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

std::size_t edits_leaf_count(const auto& tree) {
  std::size_t n = 0;
  tree.for_each([&](LeafIndex, const auto&) { ++n; });
  return n;
}

TEST(TreeEdits, DeltaAppendsExtendTheLastItem) {
  TextDeltaRope rope;
  push_retain(rope, 3);
  push_retain(rope, 2);
  push_retain(rope, 0);
  push_insert(rope, StringSlice::owned(""));
  EXPECT_EQ(edits_leaf_count(rope), 1u);
  EXPECT_EQ(rope.tree_cache(), (DeltaLen{5, 5}));
  push_insert(rope, StringSlice::owned("xy"));
  push_delete(rope, 4);
  EXPECT_EQ(edits_leaf_count(rope), 2u);
  // The deletion went into the insertion's delete count: data is 5 + 2 = 7, and delta adds the 4
  // deleted units to make 11.
  EXPECT_EQ(rope.tree_cache(), (DeltaLen{7, 11}));
  // trim_tail drops plain retains at the end only.
  push_retain(rope, 2);
  // Its attributes keep it apart from the plain retain of 2, and as the last item it stops the
  // trim at once, so four leaves stay.
  push_retain(rope, 3, TextPayload::Attr{{"b", StyleMetaItem{1, 1, VornValue::from_bool(true)}}});
  trim_tail(rope);
  EXPECT_EQ(edits_leaf_count(rope), 4u);
  TextDeltaRope plain;
  push_insert(plain, StringSlice::owned("a"));
  push_retain(plain, 2);
  trim_tail(plain);
  EXPECT_EQ(edits_leaf_count(plain), 1u);
  EXPECT_EQ(plain.tree_cache(), (DeltaLen{1, 1}));
}

TEST(TreeEdits, ListInsertsByPositionAndSplitsAFullParent) {
  ListStateTree list;
  auto unit = [](const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); };
  insert_item(list, 0, ListItem{{}, VornValue::from_i64(0), IdFull{}}, unit);
  for (int i = 1; i < 11; ++i) insert_item(list, i, ListItem{{}, VornValue::from_i64(i), IdFull{}}, unit);
  EXPECT_EQ(list.get_internal(list.root().index)->children.size(), 11u);
  // The twelfth child fills the root, which splits six and six. The root keeps its index and now
  // holds the two halves.
  insert_item(list, 5, ListItem{{}, VornValue::from_i64(99), IdFull{}}, unit);
  EXPECT_EQ(list.get_internal(list.root().index)->children.size(), 2u);
  std::vector<std::int64_t> seen;
  list.for_each([&](LeafIndex, const ListItem& it) { seen.push_back(it.value.as_i64()); });
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 99, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(list.check_invariants(), "");
}

TEST(TreeEdits, StyleRangeLengthsChangeAndEmptyRangesGo) {
  StyleRangeTree t;
  t.push(StyleRangeElem{{}, 4});
  t.push(StyleRangeElem{{{"b", VornValue::from_bool(true)}}, 3});
  LeafIndex second = *t.last_leaf();
  EXPECT_TRUE(add_len(t, second, 2));
  EXPECT_EQ(t.tree_cache().len, 9);
  // The range had grown to 3 + 2 = 5, so removing 0 to 5 leaves it at zero and its leaf goes;
  // `second` must not be used afterwards.
  EXPECT_FALSE(remove_range_len(t, second, 0, 5));
  EXPECT_EQ(t.tree_cache().len, 4);
  EXPECT_EQ(edits_leaf_count(t), 1u);
}

}  // namespace
}  // namespace vorn
