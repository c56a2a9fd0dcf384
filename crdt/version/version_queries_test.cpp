#include "crdt/version/version_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vorn {
namespace {

constexpr PeerID A = 1, B = 2, C = 3;

std::vector<IdSpan> by_peer(std::vector<IdSpan> v) {
  std::sort(v.begin(), v.end(), [](const IdSpan& x, const IdSpan& y) { return x.peer < y.peer; });
  return v;
}

TEST(VersionVectorSpans, SpansBeyondAnotherVersion) {
  const VersionVector a{{A, 10}, {B, 3}};
  EXPECT_EQ(by_peer(a.spans_beyond(VersionVector{{A, 4}})), (std::vector<IdSpan>{{A, {4, 10}}, {B, {0, 3}}}));
  EXPECT_TRUE(a.spans_beyond(VersionVector{{A, 12}, {B, 3}}).empty());
  // A negative counter of the other version starts the span at 0.
  EXPECT_EQ(by_peer(a.spans_beyond(VersionVector{{A, -5}, {B, 3}})), (std::vector<IdSpan>{{A, {0, 10}}}));
  // Appending keeps what the list held.
  std::vector<IdSpan> out{{C, {1, 2}}};
  VersionVector{{A, 5}, {B, 2}}.append_spans_beyond(VersionVector{{A, 3}}, out);
  EXPECT_EQ(by_peer(out), (std::vector<IdSpan>{{A, {3, 5}}, {B, {0, 2}}, {C, {1, 2}}}));
}

TEST(VersionVectorSpans, SpansFromZeroSkipEmptyPeers) {
  EXPECT_EQ(by_peer(VersionVector{{A, 4}, {B, 0}, {C, -2}}.spans_from_zero()), (std::vector<IdSpan>{{A, {0, 4}}}));
}

TEST(VersionVectorSpans, UncoveredLength) {
  struct Case {
    VersionVector b;
    std::uint64_t added;
  } cases[] = {
      {VersionVector{{A, -3}}, 5 + 2},
      {VersionVector{{A, 7}}, 2},
      {VersionVector{}, 5 + 2},
      {VersionVector{{A, 2}, {B, 9}}, 3},
  };
  const VersionVector a{{A, 5}, {B, 2}, {C, -4}};
  for (const auto& c : cases) EXPECT_EQ(a.uncovered_len(c.b, 100), 100 + c.added);
}

TEST(VersionVectorSpans, IntersectClampedAndSigned) {
  VersionVector v{{A, 5}, {B, 2}};
  v.intersect_clamped(VersionVector{{A, 3}});
  EXPECT_EQ(v.entries(), (VersionVector::Map{{A, 3}}));
  v.intersect_clamped(VersionVector{});
  EXPECT_EQ(v.size(), 0u);
  VersionVector w{{A, 5}, {B, 4}};
  w.intersect_with(VersionVector{{A, -1}, {B, 9}});
  EXPECT_EQ(w.entries(), (VersionVector::Map{{B, 4}}));
}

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
