/*
 * Checks folding and emptiness of container diffs, mostly by comparing printed text, so the
 * printer is tested along with them. The small builders below make one diff of a given kind each.
 * One test folds pairs of the same kind, one expects the first diff back as the error, and one
 * runs the emptiness check over a table of diffs.
 */
#include "crdt/state/event_diff.h"

#include <gtest/gtest.h>

#include "crdt/delta/delta_rope.h"

namespace vorn {
namespace {

ListDeltaRope list_insert(std::uint64_t at, std::vector<VornValue> values) {
  DeltaBuilder<ListPayload> b;
  b.retain(at);
  insert_values(b, values);
  return std::move(b).build();
}

// Builds retain, insert, delete in that order, so `del` counts units of the old text that follow
// the insertion point.
TextDeltaRope text_ops(std::uint64_t retain, std::string text, std::uint64_t del) {
  DeltaBuilder<TextPayload> b;
  b.retain(retain);
  b.insert(StringSlice::owned(std::move(text)));
  b.del(del);
  return std::move(b).build();
}

MapDelta event_diff_map_set(const std::string& key, std::int64_t v, Lamport lamp) {
  MapDelta d;
  d.updated[key] = MapValue{VornValue::from_i64(v), lamp, 1};
  return d;
}

// Each item gets the next counter, so {Create, Move} from 0 targets counters 0 and 1, two
// different nodes. The other fields keep their defaults, as the printed form shows only action and
// target.
TreeDiff tree_items(std::vector<TreeDiffItem::Action> actions, Counter first) {
  TreeDiff d;
  for (auto a : actions) {
    TreeDiffItem item;
    item.target = TreeID{1, first++};
    item.action = a;
    d.diff.push_back(item);
  }
  return d;
}

TEST(EventDiffCompose, SameKindsFold) {
  auto counter = EventDiff::compose(EventDiff::counter(1.5), EventDiff::counter(-0.5));
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ(debug_text(*counter), "Counter(1.0)");

  using A = TreeDiffItem::Action;
  // The second diff starts at counter 5, so its item can be told apart and the text shows that it
  // lands behind the first two.
  auto tree = EventDiff::compose(EventDiff::tree(tree_items({A::Create, A::Move}, 0)),
                                 EventDiff::tree(tree_items({A::Delete}, 5)));
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(debug_text(*tree),
            "Tree([Create TreeID { peer: 1, counter: 0 }, Move TreeID { peer: 1, counter: 1 }, "
            "Delete TreeID { peer: 1, counter: 5 }])");

  // The second list delta speaks of the first's result: [a b] at 0, then c at 1 gives [a c b].
  auto list = EventDiff::compose(
      EventDiff::list(list_insert(0, {VornValue::from_string("a"), VornValue::from_string("b")})),
      EventDiff::list(list_insert(1, {VornValue::from_string("c")})));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(debug_text(*list), "List(+[String(VornStringValue(\"a\")), String(VornStringValue(\"c\")), String(VornStringValue(\"b\"))])");

  // Deleting inside the first's insertion removes it there.
  auto text = EventDiff::compose(EventDiff::text(text_ops(2, "hello", 0)), EventDiff::text(text_ops(3, "", 2)));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(debug_text(*text), "Text(r2 +\"hlo\")");

  // The later write of a key wins; keys of either side are kept.
  MapDelta second = event_diff_map_set("b", 2, 1);
  // This entry is present but has no value, so the key prints as "deleted" instead of vanishing
  // from the result.
  second.updated["a"] = MapValue{std::nullopt, 9, 1};
  auto map = EventDiff::compose(EventDiff::map(event_diff_map_set("a", 1, 3)), EventDiff::map(std::move(second)));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(debug_text(*map), "Map({\"a\": deleted, \"b\": I64(2)})");
}

TEST(EventDiffCompose, OtherPairsHandTheFirstBack) {
  using A = TreeDiffItem::Action;
  struct Case {
    EventDiff first, second;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back(
      {EventDiff::text(text_ops(0, "ab", 1)), EventDiff::map(event_diff_map_set("k", 1, 0)), "Text(+\"ab\" d1)"});
  cases.push_back({EventDiff::counter(2.0), EventDiff::tree(tree_items({A::Create}, 0)), "Counter(2.0)"});
  // Being of the same kind is not enough here: Unknown diffs do not fold even with each other.
  cases.push_back({EventDiff::unknown(), EventDiff::unknown(), "Unknown"});
  cases.push_back({EventDiff::unknown(), EventDiff::counter(1.0), "Unknown"});
  cases.push_back({EventDiff::list(list_insert(1, {VornValue::from_i64(7)})), EventDiff::text(text_ops(0, "x", 0)),
                   "List(r1 +[I64(7)])"});
  for (auto& c : cases) {
    auto r = EventDiff::compose(std::move(c.first), std::move(c.second));
    // The expected text is streamed to show which row failed.
    ASSERT_FALSE(r.has_value()) << c.expected;
    EXPECT_EQ(debug_text(r.error()), c.expected);
  }
}

TEST(EventDiffCompose, Emptiness) {
  using A = TreeDiffItem::Action;
  struct Case {
    EventDiff diff;
    bool empty;
  };
  std::vector<Case> cases;
  cases.push_back({EventDiff::counter(0.0), true});
  // Negative zero must count as no change, like the plain zero above.
  cases.push_back({EventDiff::counter(-0.0), true});
  cases.push_back({EventDiff::counter(0.25), false});
  cases.push_back({EventDiff::map(MapDelta{}), true});
  cases.push_back({EventDiff::map(event_diff_map_set("k", 1, 0)), false});
  cases.push_back({EventDiff::list(ListDeltaRope{}), true});
  cases.push_back({EventDiff::list(list_insert(0, {VornValue::from_i64(1)})), false});
  cases.push_back({EventDiff::text(TextDeltaRope{}), true});
  // A deletion without any inserted text is still a change.
  cases.push_back({EventDiff::text(text_ops(0, "", 3)), false});
  cases.push_back({EventDiff::tree(TreeDiff{}), true});
  cases.push_back({EventDiff::tree(tree_items({A::Delete}, 0)), false});
  cases.push_back({EventDiff::unknown(), true});
  // The row number is printed on failure, since the diffs carry no label.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].diff.is_empty(), cases[i].empty) << i;
}

}  // namespace
}  // namespace vorn
