#include <gtest/gtest.h>

#include <algorithm>

#include "crdt/state/internal_diff.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

constexpr PeerID p = 1, q = 2, r = 3;

std::vector<IdSpan> sorted(std::vector<IdSpan> v) {
  std::sort(v.begin(), v.end(), [](const IdSpan& a, const IdSpan& b) { return a.peer < b.peer; });
  return v;
}

TEST(VersionVector, CountersBelowOneReadAsAbsent) {
  VersionVector zero{{p, 0}}, negative{{p, -3}}, empty;
  EXPECT_EQ(zero, empty);
  EXPECT_EQ(negative, empty);
  EXPECT_EQ(negative.partial_cmp(empty), std::partial_ordering::equivalent);
  EXPECT_FALSE(zero.includes({p, 0}));
}

TEST(VersionVector, MergeIntersectionAndOrder) {
  VersionVector a{{p, 7}};
  a.merge(VersionVector{{p, 5}});
  EXPECT_EQ(a.counter_of(p), 7);
  a.merge(VersionVector{{q, 0}});
  EXPECT_FALSE(a.get(q));

  VersionVector b{{p, 5}, {q, 2}};
  EXPECT_EQ(b.intersection(VersionVector{{p, 3}}), (VersionVector{{p, 3}}));
  b.intersect_with(VersionVector{{p, 3}});
  EXPECT_EQ(b.entries().size(), 1u);
  EXPECT_EQ(b.counter_of(p), 3);

  EXPECT_EQ((VersionVector{{p, 5}}).partial_cmp(VersionVector{{p, 3}}), std::partial_ordering::greater);
  EXPECT_EQ((VersionVector{{p, 3}}).partial_cmp(VersionVector{{p, 3}, {q, 1}}), std::partial_ordering::less);
  EXPECT_EQ((VersionVector{{p, 3}}).partial_cmp(VersionVector{{q, 1}}), std::partial_ordering::unordered);
  EXPECT_TRUE((VersionVector{{p, 3}}).includes({p, 2}));
  EXPECT_FALSE((VersionVector{{p, 3}}).includes({p, -1}));
}

TEST(VersionVector, ComparisonOperatorsFollowThePartialOrder) {
  struct Case {
    VersionVector a, b;
    bool le, lt, ge, gt;
  };
  const Case cases[] = {
      {{}, {}, true, false, true, false},
      {{{p, 0}}, {}, true, false, true, false},  // a counter of 0 is no entry
      {{{p, 3}}, {{p, 5}}, true, true, false, false},
      {{{p, 3}}, {{p, 3}, {q, 1}}, true, true, false, false},
      {{{p, 5}, {q, 1}}, {{p, 3}}, false, false, true, true},
      {{{p, 3}}, {{q, 1}}, false, false, false, false},
      {{{p, 4}, {q, 1}}, {{p, 3}, {q, 2}}, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(c.a) + " vs " + debug_text(c.b));
    EXPECT_EQ(c.a <= c.b, c.le);
    EXPECT_EQ(c.a < c.b, c.lt);
    EXPECT_EQ(c.a >= c.b, c.ge);
    EXPECT_EQ(c.a > c.b, c.gt);
  }
}

TEST(VersionVector, DiffGivesWhatEachSideHasBeyondTheOther) {
  auto [left, right] = VersionVector{{p, 5}, {q, 2}}.diff(VersionVector{{p, 3}, {r, 4}});
  EXPECT_EQ(sorted(left), (std::vector<IdSpan>{{p, {3, 5}}, {q, {0, 2}}}));
  EXPECT_EQ(sorted(right), (std::vector<IdSpan>{{r, {0, 4}}}));
}

TEST(ImVersionVector, CopiesShareAndInsertsDoNotLeak) {
  auto a = ImVersionVector::from_vv(VersionVector{{p, 1}});
  auto b = a;
  b.insert(q, 4);
  EXPECT_FALSE(a.get(q));
  EXPECT_EQ(b.get(q), 4);
  VersionVector v{{p, 3}};
  v.extend(b);
  EXPECT_EQ(v, (VersionVector{{p, 3}, {q, 4}}));
}

TEST(Frontiers, PushRemoveAndForms) {
  Frontiers f;
  f.push({p, 3});
  f.push({p, 1});
  EXPECT_EQ(f, Frontiers(ID{p, 3}));
  f.push({q, 0});
  EXPECT_EQ(f.size(), 2u);

  Frontiers g = Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}});
  g.remove({p, 2});
  EXPECT_EQ(g.size(), 2u);
  g.remove({p, 3});
  EXPECT_EQ(g, Frontiers(ID{q, 1}));
  EXPECT_EQ(Frontiers::from_id_list(std::vector<ID>{{p, 1}, {p, 4}}), Frontiers(ID{p, 4}));
}

TEST(Frontiers, UpdateForChange) {
  Frontiers heads = Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}});
  Frontiers copy = heads;
  heads.update_for_change({r, 0}, copy);
  EXPECT_EQ(heads, Frontiers(ID{r, 0}));

  Frontiers two = Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}});
  two.update_for_change({p, 5}, Frontiers(ID{p, 3}));
  EXPECT_EQ(two, Frontiers::from_ids(std::vector<ID>{{q, 1}, {p, 5}}));
  EXPECT_EQ(copy.size(), 2u);  // the shared map was copied before the change
}

TEST(Frontiers, AChangeContinuingOneOfManyHeadsLeavesThemAsRemovingAndPushingWould) {
  // Many peers, so that the heads sit in buckets of their own and in chains of several.
  std::vector<ID> start;
  for (PeerID peer = 1; peer <= 40; ++peer) start.push_back({peer * 7919, static_cast<Counter>(peer)});
  const Frontiers base = Frontiers::from_id_list(start);
  for (const ID& head : start) {
    Frontiers fast = base;
    fast.update_for_change({head.peer, head.counter + 4}, Frontiers(head));
    Frontiers slow = base;
    slow.remove(head);
    slow.push({head.peer, head.counter + 4});
    EXPECT_EQ(fast.ids(), slow.ids()) << head.peer;  // the same heads in the same order
  }
  EXPECT_EQ(base.ids().size(), start.size());  // the shared map was copied before each change

  // A head continued from an id it does not hold stays, and the change's last id joins.
  Frontiers three = Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}, {r, 2}});
  three.update_for_change({p, 9}, Frontiers(ID{p, 5}));
  EXPECT_EQ(three, Frontiers::from_ids(std::vector<ID>{{p, 9}, {q, 1}, {r, 2}}));
  three.update_for_change({q, 3}, Frontiers(ID{q, 1}));
  EXPECT_EQ(three, Frontiers::from_ids(std::vector<ID>{{p, 9}, {q, 3}, {r, 2}}));
}

TEST(Frontiers, HeadsAreReadInPlaceInTheOrderOfTheirList) {
  const std::vector<Frontiers> cases = {Frontiers(), Frontiers(ID{p, 2}),
                                        Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}, {r, 0}})};
  for (const Frontiers& f : cases) {
    std::vector<ID> seen;
    for (const ID id : f.heads()) seen.push_back(id);
    EXPECT_EQ(seen, f.ids());
    EXPECT_EQ(f.single() != nullptr, f.size() == 1);
  }
  EXPECT_EQ(*Frontiers(ID{q, 7}).single(), (ID{q, 7}));
}

TEST(Frontiers, ByteForm) {
  const auto f = Frontiers::from_ids(std::vector<ID>{{3, 0}, {1, 5}});
  EXPECT_EQ(f.encode(), (std::vector<std::uint8_t>{0x02, 0x01, 0x0A, 0x03, 0x00}));
  EXPECT_EQ(Frontiers().encode(), (std::vector<std::uint8_t>{0x00}));
  EXPECT_EQ(Frontiers::decode(f.encode()).value(), f);
  EXPECT_EQ(Frontiers::decode(Frontiers(ID{1, -1}).encode()).value(), Frontiers(ID{1, -1}));
}

TEST(Frontiers, DamagedBytesAreDataCorruption) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},                                  // no count
      {0x02, 0x01, 0x0A},                  // count 2, one id
      {0x01, 0x01},                        // id without counter
      {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},      // a huge count and nothing behind it
      {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F},  // counter varint too large for 32 bits
      {0x00, 0x00},                        // trailing byte
  };
  for (const auto& b : bad) {
    auto r = Frontiers::decode(b);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  }
}

TEST(VersionVectorSpans, SpansBeyondAnotherVersion) {
  const VersionVector a{{p, 10}, {q, 3}};
  EXPECT_EQ(sorted(a.spans_beyond(VersionVector{{p, 4}})), (std::vector<IdSpan>{{p, {4, 10}}, {q, {0, 3}}}));
  EXPECT_TRUE(a.spans_beyond(VersionVector{{p, 12}, {q, 3}}).empty());
  // p negative counter of the other version starts the span at 0.
  EXPECT_EQ(sorted(a.spans_beyond(VersionVector{{p, -5}, {q, 3}})), (std::vector<IdSpan>{{p, {0, 10}}}));
  // Appending keeps what the list held.
  std::vector<IdSpan> out{{r, {1, 2}}};
  VersionVector{{p, 5}, {q, 2}}.append_spans_beyond(VersionVector{{p, 3}}, out);
  EXPECT_EQ(sorted(out), (std::vector<IdSpan>{{p, {3, 5}}, {q, {0, 2}}, {r, {1, 2}}}));
}

TEST(VersionVectorSpans, SpansFromZeroSkipEmptyPeers) {
  EXPECT_EQ(sorted(VersionVector{{p, 4}, {q, 0}, {r, -2}}.spans_from_zero()), (std::vector<IdSpan>{{p, {0, 4}}}));
}

TEST(VersionVectorSpans, UncoveredLength) {
  struct Case {
    VersionVector b;
    std::uint64_t added;
  } cases[] = {
      {VersionVector{{p, -3}}, 5 + 2},
      {VersionVector{{p, 7}}, 2},
      {VersionVector{}, 5 + 2},
      {VersionVector{{p, 2}, {q, 9}}, 3},
  };
  const VersionVector a{{p, 5}, {q, 2}, {r, -4}};
  for (const auto& c : cases) EXPECT_EQ(a.uncovered_len(c.b, 100), 100 + c.added);
}

TEST(VersionVectorSpans, IntersectClampedAndSigned) {
  VersionVector v{{p, 5}, {q, 2}};
  v.intersect_clamped(VersionVector{{p, 3}});
  EXPECT_EQ(v.entries(), (VersionVector::Map{{p, 3}}));
  v.intersect_clamped(VersionVector{});
  EXPECT_EQ(v.size(), 0u);
  VersionVector w{{p, 5}, {q, 4}};
  w.intersect_with(VersionVector{{p, -1}, {q, 9}});
  EXPECT_EQ(w.entries(), (VersionVector::Map{{q, 4}}));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Diagnostics quote versions and tree parents; their text must not depend on how a table grew.
TEST(VersionDebugForms, VersionsAndTreeParentsPrintSortedAndNamed) {
  VersionVector grown_up;
  VersionVector grown_down;
  for (PeerID p = 1; p <= 40; ++p) grown_up.set(p * 1031, static_cast<Counter>(p));
  for (PeerID p = 40; p >= 1; --p) grown_down.set(p * 1031, static_cast<Counter>(p));
  EXPECT_EQ(debug_text(grown_up), debug_text(grown_down));
  VersionVector two;
  two.set(9, 1);
  two.set(7, 3);
  EXPECT_EQ(debug_text(two), "VersionVector({7: 3, 9: 1})");
  EXPECT_EQ(debug_text(VersionVector{}), "VersionVector({})");

  Frontiers f;
  f.push(ID{9, 0});
  f.push(ID{7, 3});
  EXPECT_EQ(debug_text(f), "Frontiers(3@7, 0@9)");
  EXPECT_EQ(debug_text(Frontiers{}), "Frontiers()");

  EXPECT_EQ(debug_text(TreeParent::node(TreeID{1, 2})), "Node(TreeID { peer: 1, counter: 2 })");
  EXPECT_EQ(debug_text(TreeParent::root()), "Root");
  EXPECT_EQ(debug_text(TreeParent::deleted()), "Deleted");
  EXPECT_EQ(debug_text(TreeParent{TreeParent::Kind::Unexist, {}}), "Unexist");
}

}  // namespace
}  // namespace vorn
