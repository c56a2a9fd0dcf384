#include "crdt/version/version_queries.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace vorn {
namespace {

constexpr PeerID kQueryA = 1, kQueryB = 2, kQueryC = 3;

TEST(PeerCounterPredicates, AnswerPerEntry) {
  const VersionVector empty;
  // any_id_not_in_version
  EXPECT_FALSE(any_id_not_in_version({{kQueryA, 4}}, VersionVector{{kQueryA, 5}}));
  EXPECT_TRUE(any_id_not_in_version({{kQueryA, 4}}, VersionVector{{kQueryA, 4}}));
  EXPECT_TRUE(any_id_not_in_version({{kQueryA, -1}}, VersionVector{{kQueryA, 5}}));
  EXPECT_TRUE(any_id_not_in_version({{kQueryB, 0}}, VersionVector{{kQueryA, 5}}));
  EXPECT_FALSE(any_id_not_in_version({}, empty));
  // any_id_not_in_first_knowing: the first vector that knows the peer decides.
  EXPECT_FALSE(any_id_not_in_first_knowing({{kQueryA, 3}}, VersionVector{{kQueryA, 9}}, VersionVector{{kQueryA, 2}}));
  EXPECT_TRUE(any_id_not_in_first_knowing({{kQueryA, 3}}, empty, VersionVector{{kQueryA, 2}}));
  EXPECT_TRUE(any_id_not_in_first_knowing({{kQueryA, 0}}, empty, empty));
  EXPECT_FALSE(any_id_not_in_first_knowing({{kQueryA, -1}}, empty, empty));
  // any_id_in_im_version
  const ImVersionVector iv = ImVersionVector::from_vv(VersionVector{{kQueryA, 5}});
  EXPECT_TRUE(any_id_in_im_version({{kQueryA, 4}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{kQueryA, 5}, {kQueryB, 0}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{kQueryA, -1}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{kQueryA, 0}}, ImVersionVector{}));
  // any_id_is_head, with one head and with several.
  EXPECT_TRUE(any_id_is_head({{kQueryA, 7}}, Frontiers(ID{kQueryA, 7})));
  EXPECT_FALSE(any_id_is_head({{kQueryA, 7}}, Frontiers(ID{kQueryA, 8})));
  const std::vector<ID> heads{{kQueryA, 7}, {kQueryB, 2}};
  EXPECT_TRUE(any_id_is_head({{kQueryC, 1}, {kQueryB, 2}}, Frontiers::from_ids(heads)));
  EXPECT_FALSE(any_id_is_head({{kQueryB, 3}}, Frontiers::from_ids(heads)));
  EXPECT_FALSE(any_id_is_head({{kQueryA, 7}}, Frontiers()));
}

TEST(VersionRangeIds, RecordsIdsInForwardAndBackwardRanges) {
  const VersionRange range{{kQueryA, {5, 2}}, {kQueryB, {2, 2}}, {kQueryC, {0, 3}}};
  std::set<ID> ids;
  for (Counter c = 0; c < 8; ++c) {
    ids.insert({kQueryA, c});
    ids.insert({kQueryB, c});
    ids.insert({kQueryC, c});
  }
  ids.insert({9, 0});
  std::map<ID, std::vector<ID>> out;
  out[{kQueryA, 3}].push_back({7, 7});  // what the map held stays
  const ID v{4, 1};
  EXPECT_EQ(record_ids_in_range(ids, range, out, v, 10), 10u + 3 + 3);
  std::set<ID> inside;
  for (const auto& [id, vs] : out) inside.insert(id);
  EXPECT_EQ(inside, (std::set<ID>{{kQueryA, 3}, {kQueryA, 4}, {kQueryA, 5}, {kQueryC, 0}, {kQueryC, 1}, {kQueryC, 2}}));
  EXPECT_EQ(out[(ID{kQueryA, 3})], (std::vector<ID>{{7, 7}, v}));
  EXPECT_EQ(out[(ID{kQueryC, 2})], (std::vector<ID>{v}));
}

TEST(VersionRangeIds, ExtremeBoundsDoNotWrap) {
  const Counter max = std::numeric_limits<Counter>::max(), min = std::numeric_limits<Counter>::min();
  EXPECT_FALSE(version_range_holds({{kQueryA, {max, max}}}, {kQueryA, max}));
  EXPECT_TRUE(version_range_holds({{kQueryA, {min, max}}}, {kQueryA, max - 1}));
  EXPECT_FALSE(version_range_holds({{kQueryA, {min, max}}}, {kQueryA, max}));
  EXPECT_TRUE(version_range_holds({{kQueryA, {max, min}}}, {kQueryA, max}));
  EXPECT_FALSE(version_range_holds({{kQueryA, {max, min}}}, {kQueryA, min}));
}

TEST(CoveredWalkItems, DropOnlyItemsOfThePeerEndingInsideTheCover) {
  auto item = [](PeerID peer, Counter first, Counter length, int tag) {
    return WalkItem{peer, first, length, std::make_shared<const int>(tag)};
  };
  const auto released = std::make_shared<const int>(99);
  std::weak_ptr<const void> watch = released;
  // x covers counters 4 to 7 of A; each item is named by its tag, kept items in their order.
  std::vector<WalkItem> items{item(kQueryA, 0, 5, 1), item(kQueryA, 8, 1, 2),   item(kQueryB, 4, 1, 3),
                              item(kQueryA, 0, 8, 4), item(kQueryA, 0, 4, 5),   item(kQueryA, 6, 3, 6),
                              item(kQueryB, 7, 1, 7), {kQueryA, 5, 1, released}};
  const WalkItem x{kQueryA, 4, 4, nullptr};
  drop_covered_walk_items(items, x);
  std::vector<int> kept;
  for (const WalkItem& i : items) kept.push_back(*std::static_pointer_cast<const int>(i.hold));
  // Ending at 4 (tag 1) and at 7 (tag 4) go; ending at 8 (tag 6) and at 3 (tag 5) stay.
  EXPECT_EQ(kept, (std::vector<int>{2, 3, 5, 6, 7}));

  // What a removed item held is released with it.
  items.push_back({kQueryA, 4, 1, released});
  drop_covered_walk_items(items, items.back());
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(watch.use_count(), 1);  // only `released` itself

  // Last counters saturate instead of wrapping, so an item reaching past the largest counter
  // ends at it and is covered by a cover of that counter.
  const Counter max = std::numeric_limits<Counter>::max();
  std::vector<WalkItem> edge{item(kQueryA, max, 5, 1), item(kQueryA, std::numeric_limits<Counter>::min(), -5, 2)};
  EXPECT_EQ(edge[0].last(), max);
  EXPECT_EQ(edge[1].last(), std::numeric_limits<Counter>::min());
  drop_covered_walk_items(edge, WalkItem{kQueryA, max, 1, nullptr});
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(*std::static_pointer_cast<const int>(edge[0].hold), 2);
}

}  // namespace
}  // namespace vorn
