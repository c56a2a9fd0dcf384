#include "crdt/version/version_queries.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace vorn {
namespace {

constexpr PeerID A = 1, B = 2, C = 3;

TEST(PeerCounterPredicates, AnswerPerEntry) {
  const VersionVector empty;
  // any_id_not_in_version
  EXPECT_FALSE(any_id_not_in_version({{A, 4}}, VersionVector{{A, 5}}));
  EXPECT_TRUE(any_id_not_in_version({{A, 4}}, VersionVector{{A, 4}}));
  EXPECT_TRUE(any_id_not_in_version({{A, -1}}, VersionVector{{A, 5}}));
  EXPECT_TRUE(any_id_not_in_version({{B, 0}}, VersionVector{{A, 5}}));
  EXPECT_FALSE(any_id_not_in_version({}, empty));
  // any_id_not_in_first_knowing: the first vector that knows the peer decides.
  EXPECT_FALSE(any_id_not_in_first_knowing({{A, 3}}, VersionVector{{A, 9}}, VersionVector{{A, 2}}));
  EXPECT_TRUE(any_id_not_in_first_knowing({{A, 3}}, empty, VersionVector{{A, 2}}));
  EXPECT_TRUE(any_id_not_in_first_knowing({{A, 0}}, empty, empty));
  EXPECT_FALSE(any_id_not_in_first_knowing({{A, -1}}, empty, empty));
  // any_id_in_im_version
  const ImVersionVector iv = ImVersionVector::from_vv(VersionVector{{A, 5}});
  EXPECT_TRUE(any_id_in_im_version({{A, 4}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{A, 5}, {B, 0}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{A, -1}}, iv));
  EXPECT_FALSE(any_id_in_im_version({{A, 0}}, ImVersionVector{}));
  // any_id_is_head, with one head and with several.
  EXPECT_TRUE(any_id_is_head({{A, 7}}, Frontiers(ID{A, 7})));
  EXPECT_FALSE(any_id_is_head({{A, 7}}, Frontiers(ID{A, 8})));
  const std::vector<ID> heads{{A, 7}, {B, 2}};
  EXPECT_TRUE(any_id_is_head({{C, 1}, {B, 2}}, Frontiers::from_ids(heads)));
  EXPECT_FALSE(any_id_is_head({{B, 3}}, Frontiers::from_ids(heads)));
  EXPECT_FALSE(any_id_is_head({{A, 7}}, Frontiers()));
}

TEST(VersionRangeIds, RecordsIdsInForwardAndBackwardRanges) {
  const VersionRange range{{A, {5, 2}}, {B, {2, 2}}, {C, {0, 3}}};
  std::set<ID> ids;
  for (Counter c = 0; c < 8; ++c) {
    ids.insert({A, c});
    ids.insert({B, c});
    ids.insert({C, c});
  }
  ids.insert({9, 0});
  std::map<ID, std::vector<ID>> out;
  out[{A, 3}].push_back({7, 7});  // what the map held stays
  const ID v{4, 1};
  EXPECT_EQ(record_ids_in_range(ids, range, out, v, 10), 10u + 3 + 3);
  std::set<ID> inside;
  for (const auto& [id, vs] : out) inside.insert(id);
  EXPECT_EQ(inside, (std::set<ID>{{A, 3}, {A, 4}, {A, 5}, {C, 0}, {C, 1}, {C, 2}}));
  EXPECT_EQ(out[(ID{A, 3})], (std::vector<ID>{{7, 7}, v}));
  EXPECT_EQ(out[(ID{C, 2})], (std::vector<ID>{v}));
}

TEST(VersionRangeIds, ExtremeBoundsDoNotWrap) {
  const Counter max = std::numeric_limits<Counter>::max(), min = std::numeric_limits<Counter>::min();
  EXPECT_FALSE(version_range_holds({{A, {max, max}}}, {A, max}));
  EXPECT_TRUE(version_range_holds({{A, {min, max}}}, {A, max - 1}));
  EXPECT_FALSE(version_range_holds({{A, {min, max}}}, {A, max}));
  EXPECT_TRUE(version_range_holds({{A, {max, min}}}, {A, max}));
  EXPECT_FALSE(version_range_holds({{A, {max, min}}}, {A, min}));
}

}  // namespace
}  // namespace vorn
