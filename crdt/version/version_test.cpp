#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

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
  EXPECT_EQ(copy.size(), 2u);  // the shared list was copied before the change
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
  EXPECT_EQ(base.ids().size(), start.size());  // the shared list was copied before each change

  // A head continued from an id it does not hold stays, and the change's last id joins.
  Frontiers three = Frontiers::from_ids(std::vector<ID>{{p, 3}, {q, 1}, {r, 2}});
  three.update_for_change({p, 9}, Frontiers(ID{p, 5}));
  EXPECT_EQ(three, Frontiers::from_ids(std::vector<ID>{{p, 9}, {q, 1}, {r, 2}}));
  three.update_for_change({q, 3}, Frontiers(ID{q, 1}));
  EXPECT_EQ(three, Frontiers::from_ids(std::vector<ID>{{p, 9}, {q, 3}, {r, 2}}));
}

// Random histories of several peers: each change depends on some of the heads (its own peer's
// last change always among its history), sometimes also on ids those heads already cover. The
// heads kept by updating one value change by change must be the heads counted afresh, in the
// same order whatever order they were put in, and every earlier copy must keep its version.
TEST(Frontiers, HeadsKeptAcrossChangesEqualHeadsBuiltAfreshOverRandomHistories) {
  std::mt19937 rng(20261221);
  for (int trial = 0; trial < 300; ++trial) {
    const int peers = 1 + static_cast<int>(rng() % 6);
    std::map<PeerID, Counter> next;                // per peer, the counter after its last change
    std::vector<ID> ends;                          // the last id of every change so far
    std::set<std::pair<PeerID, Counter>> listed;   // every id a change listed as a dependency
    Frontiers kept;
    std::vector<std::pair<Frontiers, std::vector<ID>>> copies;
    for (int step = 0; step < 60; ++step) {
      // Afresh: the last ids of changes that no change listed.
      std::vector<ID> heads;
      for (const ID& e : ends)
        if (!listed.contains({e.peer, e.counter})) heads.push_back(e);
      const PeerID peer = static_cast<PeerID>(rng() % static_cast<unsigned>(peers)) * 0x9E3779B97F4A7C15ull + 5;
      std::vector<ID> deps;
      for (const ID& h : heads)
        if (rng() % 2 == 0 || h.peer == peer) deps.push_back(h);
      // An id the chosen heads already cover does not change the result.
      if (!ends.empty() && rng() % 4 == 0) {
        const ID& covered = ends[rng() % ends.size()];
        if (listed.contains({covered.peer, covered.counter}) &&
            std::none_of(deps.begin(), deps.end(), [&](const ID& d) { return d.peer == covered.peer; }))
          deps.push_back(covered);
      }
      std::shuffle(deps.begin(), deps.end(), rng);
      const Counter len = 1 + static_cast<Counter>(rng() % 3);
      const ID last{peer, next[peer] + len - 1};
      next[peer] += len;
      kept.update_for_change(last, Frontiers::from_ids(deps));
      for (const ID& d : deps) listed.insert({d.peer, d.counter});
      ends.push_back(last);

      std::vector<ID> fresh;
      for (const ID& e : ends)
        if (!listed.contains({e.peer, e.counter})) fresh.push_back(e);
      std::sort(fresh.begin(), fresh.end());
      SCOPED_TRACE(debug_text(kept));
      ASSERT_EQ(kept.ids(), fresh);
      std::vector<ID> shuffled = fresh;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      const Frontiers built = Frontiers::from_ids(shuffled);
      EXPECT_EQ(kept, built);
      EXPECT_EQ(Frontiers::from_id_list(shuffled).ids(), fresh);
      EXPECT_EQ(kept.encode(), built.encode());
      std::vector<ID> read;
      for (const ID id : kept.heads()) read.push_back(id);
      EXPECT_EQ(read, fresh);
      for (const ID& h : fresh) EXPECT_TRUE(kept.contains(h));
      EXPECT_FALSE(kept.contains(ID{peer, last.counter + 1}));
      if (rng() % 3 == 0) copies.emplace_back(kept, fresh);
    }
    for (const auto& [copy, heads] : copies) EXPECT_EQ(copy.ids(), heads);
  }
}

// Stored bytes may list a peer more than once and in any order: each peer keeps its largest
// counter, as pushing the ids one by one keeps it, and the heads come out sorted by peer.
TEST(Frontiers, ListedIdsKeepTheLargestCounterOfEachPeer) {
  const std::vector<std::vector<ID>> cases = {
      {{q, 1}, {p, 4}, {q, 7}, {p, 2}},
      {{r, 0}, {r, 5}, {r, 3}},
      {{r, 2}, {q, 2}, {p, 2}, {q, 0}, {r, 9}, {p, -1}},
      {{p, 8}, {q, 1}, {p, 8}},
  };
  for (const std::vector<ID>& ids : cases) {
    std::map<PeerID, Counter> largest;
    for (const ID& id : ids) {
      auto [it, fresh] = largest.try_emplace(id.peer, id.counter);
      if (!fresh) it->second = std::max(it->second, id.counter);
    }
    std::vector<ID> expected;
    for (const auto& [peer, counter] : largest) expected.push_back({peer, counter});
    const Frontiers listed = Frontiers::from_id_list(ids);
    EXPECT_EQ(listed.ids(), expected);
    EXPECT_EQ(listed, Frontiers::from_ids(ids));
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(ids.size())};
    for (const ID& id : ids) {
      const std::vector<std::uint8_t> one = Frontiers(id).encode();
      bytes.insert(bytes.end(), one.begin() + 1, one.end());
    }
    auto decoded = Frontiers::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ids(), expected);
    EXPECT_EQ(decoded->single() != nullptr, expected.size() == 1);
  }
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

namespace vorn {
namespace {

// A plain model of a version: every peer with its stored counter, read as the rules read it.
using Model = std::map<PeerID, Counter>;

Counter model_counter(const Model& m, PeerID peer) {
  auto it = m.find(peer);
  return it == m.end() || it->second < 1 ? 0 : it->second;
}

VersionVector from_model(const Model& m, std::mt19937& rng) {
  // Built in a shuffled order, so that the sorted keeping is what is checked, not the input's.
  std::vector<std::pair<PeerID, Counter>> entries(m.begin(), m.end());
  std::shuffle(entries.begin(), entries.end(), rng);
  VersionVector vv;
  for (const auto& [peer, c] : entries) vv.set(peer, c);
  return vv;
}

Model random_model(std::mt19937& rng) {
  // Few peers drawn from a small pool so that two versions share some and not others; counters
  // include zero and negative ones, which read as absent.
  Model m;
  const int n = static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) m[1 + rng() % 7] = static_cast<Counter>(static_cast<int>(rng() % 12) - 2);
  return m;
}

TEST(VersionVectorModel, EveryOperationAgreesWithAPlainMapOverRandomVersions) {
  std::mt19937 rng(20261220);
  for (int trial = 0; trial < 3000; ++trial) {
    const Model ma = random_model(rng), mb = random_model(rng);
    const VersionVector a = from_model(ma, rng), b = from_model(mb, rng);
    SCOPED_TRACE(debug_text(a) + " / " + debug_text(b));

    // Entries come sorted by peer, one per peer, with the stored counters.
    EXPECT_EQ(a.entries(), (VersionVector::Entries(ma.begin(), ma.end())));
    for (PeerID peer = 0; peer <= 8; ++peer) {
      EXPECT_EQ(a.counter_of(peer), model_counter(ma, peer));
      EXPECT_EQ(a.contains(peer), ma.contains(peer));
    }

    std::set<PeerID> peers;
    for (const auto& [peer, c] : ma) peers.insert(peer);
    for (const auto& [peer, c] : mb) peers.insert(peer);
    bool greater = false, less = false;
    std::uint64_t uncovered = 0;
    std::vector<IdSpan> beyond, left, right;
    Model merged = ma, meet;
    for (PeerID peer : peers) {
      const Counter x = model_counter(ma, peer), y = model_counter(mb, peer);
      greater |= x > y;
      less |= x < y;
      if (ma.contains(peer) && x > y) {
        uncovered += static_cast<std::uint64_t>(x - y);
        beyond.push_back({peer, {y, x}});
      }
      if (x > y) left.push_back({peer, {y, x}});
      if (y > x) right.push_back({peer, {x, y}});
      if (auto it = mb.find(peer); it != mb.end() && it->second > 0) {
        merged[peer] = ma.contains(peer) ? std::max(ma.at(peer), it->second) : it->second;
      }
      if (ma.contains(peer) && mb.contains(peer) && std::min(ma.at(peer), mb.at(peer)) > 0) {
        meet[peer] = std::min(ma.at(peer), mb.at(peer));
      }
    }
    const std::partial_ordering want = !greater && !less ? std::partial_ordering::equivalent
                                       : !less           ? std::partial_ordering::greater
                                       : !greater        ? std::partial_ordering::less
                                                         : std::partial_ordering::unordered;
    EXPECT_EQ(a.partial_cmp(b), want);
    EXPECT_EQ(a == b, want == std::partial_ordering::equivalent);
    EXPECT_EQ(a.uncovered_len(b, 7), 7 + uncovered);
    EXPECT_EQ(a.spans_beyond(b), beyond);
    const auto [got_left, got_right] = a.diff(b);
    EXPECT_EQ(got_left, left);
    EXPECT_EQ(got_right, right);

    VersionVector m = a;
    m.merge(b);
    EXPECT_EQ(m.entries(), (VersionVector::Entries(merged.begin(), merged.end())));
    VersionVector e = a;
    e.extend(ImVersionVector::from_vv(b));
    EXPECT_EQ(e.entries(), m.entries());
    EXPECT_EQ(a.intersection(b).entries(), (VersionVector::Entries(meet.begin(), meet.end())));

    // The copy-on-write form reads the same and leaves other holders alone.
    const ImVersionVector im = ImVersionVector::from_vv(a);
    ImVersionVector grown = im;
    grown.extend(ImVersionVector::from_vv(b));
    EXPECT_EQ(im.to_vv().entries(), a.entries());
    EXPECT_EQ(grown.to_vv().entries(), m.entries());
    for (PeerID peer = 0; peer <= 8; ++peer) EXPECT_EQ(im.get(peer), a.get(peer));
  }
}

TEST(VersionVectorModel, SharedVersionsGrowLikeAPlainMapAndLeaveEarlierCopiesAsTheyWere) {
  // Chains of inserts and extends on the shared form, each step checked against a plain map and
  // against every copy taken before it; a scratch version refilled from each step reads the same.
  std::mt19937 rng(20261221);
  VersionVector scratch;
  for (int trial = 0; trial < 500; ++trial) {
    Model want = random_model(rng);
    ImVersionVector im = ImVersionVector::from_vv(from_model(want, rng));
    std::vector<std::pair<ImVersionVector, Model>> copies;
    for (int step = 0; step < 6; ++step) {
      copies.emplace_back(im, want);
      if (rng() % 2 == 0) {
        const PeerID peer = rng() % 9;
        const Counter c = static_cast<Counter>(rng() % 12) - 2;
        im.insert(peer, c);
        want[peer] = c;
      } else {
        const Model other = random_model(rng);
        im.extend(ImVersionVector::from_vv(from_model(other, rng)));
        for (const auto& [peer, c] : other) {
          if (c > 0) want[peer] = want.contains(peer) ? std::max(want[peer], c) : c;
        }
      }
      const VersionVector::Entries entries(want.begin(), want.end());
      ASSERT_EQ(im.size(), want.size());
      EXPECT_EQ(im.to_vv().entries(), entries);
      VersionVector::Entries seen;
      im.for_each([&](PeerID peer, Counter c) { seen.emplace_back(peer, c); });
      EXPECT_EQ(seen, entries);
      for (PeerID peer = 0; peer <= 9; ++peer) {
        const auto it = want.find(peer);
        EXPECT_EQ(im.get(peer), it == want.end() ? std::nullopt : std::optional<Counter>(it->second));
      }
      scratch.assign(im);
      EXPECT_EQ(scratch.entries(), entries);
      EXPECT_EQ(ImVersionVector::from_vv(scratch).to_vv(), scratch);
      scratch.clear();
      EXPECT_EQ(scratch.size(), 0u);
      for (const auto& [copy, was] : copies) {
        EXPECT_EQ(copy.to_vv().entries(), (VersionVector::Entries(was.begin(), was.end())));
      }
    }
  }
}

TEST(VersionVectorModel, VersionsCopyAndMoveAlikeOnBothSidesOfTheInlineRoom) {
  // A version grown one peer at a time past the room held inside it: at every size, copies and
  // moves into versions smaller and larger than it (inline or not) read as the model, the moved
  // one is left empty and takes new entries, and removing peers brings it back below the room.
  Model want;
  VersionVector grown;
  const auto entries_of = [](const Model& m) { return VersionVector::Entries(m.begin(), m.end()); };
  for (PeerID peer = 10; peer > 0; --peer) {  // descending: each new peer goes in front
    grown.set(peer, static_cast<Counter>(peer) * 3);
    want[peer] = static_cast<Counter>(peer) * 3;
    const VersionVector copy(grown);
    EXPECT_EQ(copy.entries(), entries_of(want)) << want.size() << " peers";
    for (std::size_t held : {std::size_t{0}, std::size_t{2}, std::size_t{7}}) {
      VersionVector into;
      for (std::size_t k = 0; k < held; ++k) into.set(100 + k, 1);
      into = copy;
      EXPECT_EQ(into.entries(), entries_of(want)) << want.size() << " peers copied over " << held;
      VersionVector source = copy;
      VersionVector moved_into;
      for (std::size_t k = 0; k < held; ++k) moved_into.set(100 + k, 1);
      moved_into = std::move(source);
      EXPECT_EQ(moved_into.entries(), entries_of(want)) << want.size() << " peers moved over " << held;
      EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved version is empty
      source.set(p, 5);
      EXPECT_EQ(source.entries(), (VersionVector::Entries{{p, 5}}));
      const VersionVector built(std::move(moved_into));
      EXPECT_EQ(built.entries(), entries_of(want));
    }
  }
  for (PeerID peer = 1; peer <= 8; ++peer) {
    grown.remove(peer);
    want.erase(peer);
    EXPECT_EQ(grown.entries(), entries_of(want)) << "after removing " << peer;
    EXPECT_EQ(VersionVector(grown), grown);
  }
}

// An entry of the block itself, appended or inserted when the block is full, is read before the
// block moves to a larger room (a reference to it would point into the freed room). Filled
// inline, then on the heap: the first growth leaves the heap room exactly full.
TEST(VersionVectorModel, AnEntryOfTheBlockItselfGoesInWhenTheBlockGrows) {
  using Entries = VersionVector::Entries;
  const auto full = [] {
    Entries e;
    for (PeerID peer = 1; peer <= 2 * Entries::kInline; ++peer) e.emplace_back(peer, static_cast<Counter>(peer) * 10);
    return e;
  };
  Entries appended = full();
  appended.push_back(appended.front());
  EXPECT_EQ(appended, (Entries{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}, {7, 70}, {8, 80}, {1, 10}}));
  Entries inserted = full();
  inserted.insert(inserted.begin(), inserted.back());
  EXPECT_EQ(inserted, (Entries{{8, 80}, {1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}, {7, 70}, {8, 80}}));
}

TEST(VersionVectorModel, RaiseTakesTheLargerCounterAndIgnoresCountersBelowOne) {
  struct Case {
    VersionVector start;
    Counter raise_to;
    std::optional<Counter> want;  // the stored counter of peer p afterwards
  } cases[] = {
      {VersionVector{}, 4, 4},
      {VersionVector{}, 0, std::nullopt},
      {VersionVector{}, -2, std::nullopt},
      {VersionVector{{p, 6}}, 4, 6},
      {VersionVector{{p, 3}}, 4, 4},
      {VersionVector{{p, -5}}, 2, 2},
      {VersionVector{{p, -5}}, 0, -5},
      {VersionVector{{q, 1}, {r, 9}}, 3, 3},
  };
  for (const Case& c : cases) {
    VersionVector v = c.start;
    v.raise(p, c.raise_to);
    EXPECT_EQ(v.get(p), c.want) << debug_text(c.start) << " raised to " << c.raise_to;
    EXPECT_TRUE(std::is_sorted(v.entries().begin(), v.entries().end())) << debug_text(v);
    for (PeerID other : {q, r}) EXPECT_EQ(v.get(other), c.start.get(other));
  }
}

}  // namespace
}  // namespace vorn
