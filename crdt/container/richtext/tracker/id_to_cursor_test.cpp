#include "crdt/container/richtext/tracker/id_to_cursor.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

LeafIndex leaf(std::uint32_t slot) { return LeafIndex{Index{slot, 1}}; }

std::vector<InsertSetEntry> entries(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e) {
  std::vector<InsertSetEntry> out;
  for (auto [s, n] : e) out.push_back(InsertSetEntry{leaf(s), n});
  return out;
}

InsertSet set_of(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& e) {
  std::uint32_t total = 0;
  for (auto [slot, n] : e) total += n;
  InsertSet s(leaf(e.front().first), total);
  std::uint64_t at = 0;
  for (auto [slot, n] : e) {
    s.update(at, at + n, leaf(slot));
    at += n;
  }
  return s;
}

TEST(InsertSetRepoint, UpdatesCutAndReplaceEntries) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> start;
    std::uint64_t from, to;
    std::uint32_t to_leaf;
    std::vector<InsertSetEntry> want;
  };
  const std::uint32_t A = 1, B = 2, L = 9;
  std::vector<Case> cases = {
      {{{A, 10}}, 3, 5, L, entries({{A, 3}, {L, 2}, {A, 5}})},
      {{{A, 10}}, 0, 10, L, entries({{L, 10}})},
      {{{A, 4}, {B, 6}}, 2, 7, L, entries({{A, 2}, {L, 5}, {B, 3}})},
      {{{A, 10}}, 4, 4, L, entries({{A, 10}})},
      // Neighbours that name one leaf are not joined.
      {{{B, 2}, {A, 2}}, 0, 2, A, entries({{A, 2}, {A, 2}})},
  };
  for (const Case& c : cases) {
    InsertSet s = set_of(c.start);
    s.update(c.from, c.to, leaf(c.to_leaf));
    EXPECT_EQ(s.entries(), c.want) << c.from << ".." << c.to;
  }
}

TEST(InsertSetRepoint, ManyUpdatesReencodeRuns) {
  InsertSet s(leaf(1), 4);
  s.update_many({{0, 2, leaf(5)}, {1, 3, leaf(6)}});
  EXPECT_EQ(s.entries(), entries({{5, 1}, {6, 2}, {1, 1}}));
  InsertSet t(leaf(1), 4);
  t.update_many({{0, 2, leaf(5)}, {2, 4, leaf(5)}});
  EXPECT_EQ(t.entries(), entries({{5, 4}}));
}

// Re-pointings one at a time and in batches, overlapping, cutting and covering runs, on sets
// of 1 to 300 units (small, turned into a tree, and past the batch's own limit): every unit must
// map to the leaf a unit-by-unit model gives, the entries must add up to the set, and a batch
// leaves no empty entry and no two neighbours that name one leaf.
TEST(InsertSetRepoint, RandomRepointingsMatchAUnitByUnitModel) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
    const auto total = static_cast<std::uint32_t>(seed % 3 == 0 ? pick(299) + 1 : pick(39) + 1);
    InsertSet s(leaf(1), total);
    std::vector<LeafIndex> model(total, leaf(1));
    for (int round = 0; round < 30; ++round) {
      std::vector<InsertSetUpdate> batch;
      const std::uint64_t n = pick(4);
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t from = pick(total);
        const std::uint64_t to = from + pick(std::min<std::uint64_t>(total - from, 6));
        batch.push_back(InsertSetUpdate{from, to, leaf(static_cast<std::uint32_t>(pick(5) + 1))});
        for (std::uint64_t u = from; u < to; ++u) model[u] = batch.back().leaf;
      }
      const bool one_by_one = pick(2) == 0;
      if (one_by_one) {
        for (const InsertSetUpdate& u : batch) s.update(u.start, u.end, u.leaf);
      } else {
        s.update_many(batch);
      }
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      for (std::uint32_t u = 0; u < total; ++u) ASSERT_EQ(s.leaf_at(u), model[u]) << where << " unit " << u;
      const std::vector<InsertSetEntry> e = s.entries();
      std::uint64_t units = 0;
      for (const InsertSetEntry& x : e) units += x.len;
      EXPECT_EQ(units, total) << where;
      if (!one_by_one && batch.size() > 1 && total <= 256) {
        for (std::size_t k = 0; k < e.size(); ++k) {
          EXPECT_GT(e[k].len, 0u) << where;
          if (k > 0) {
            EXPECT_NE(e[k - 1].leaf, e[k].leaf) << where;
          }
        }
      }
    }
  }
}

// The entry list keeps up to two entries in place and more on the heap: random puts, removals,
// cuts, appends, refills and moves across that line (both ways, and into lists of either kind)
// must keep exactly what a plain vector keeps.
TEST(InsertSetRuns, RandomEditsAndMovesMatchAVector) {
  for (std::uint32_t seed = 1; seed <= 80; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, n)(rng)); };
    InsertSetRuns runs;
    std::vector<InsertSetEntry> model;
    std::uint32_t next = 1;
    auto fresh = [&] { return InsertSetEntry{leaf(next), next++}; };
    for (int step = 0; step < 200; ++step) {
      switch (pick(6)) {
        case 0: {
          const std::size_t at = pick(model.size());
          const std::size_t n = pick(3);
          const InsertSetEntry e = fresh();
          runs.insert(at, n, e);
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), n, e);
          break;
        }
        case 1: {
          const std::size_t from = pick(model.size());
          const std::size_t to = from + pick(std::min<std::size_t>(model.size() - from, 3));
          runs.erase(from, to);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(from), model.begin() + static_cast<std::ptrdiff_t>(to));
          break;
        }
        case 2: {
          const std::size_t n = model.size() - pick(std::min<std::size_t>(model.size(), 2));
          runs.truncate(n);
          model.resize(n);
          break;
        }
        case 3: {
          const InsertSetEntry e = fresh();
          runs.push_back(e);
          model.push_back(e);
          break;
        }
        case 4: {
          if (pick(5) == 0) {
            runs.clear();
            model.clear();
          } else if (!model.empty()) {
            model[pick(model.size() - 1)].len += 1000;
            runs.assign(model);
          }
          break;
        }
        default: {
          // Moved out, the list is empty and takes entries of its own; moved into a list that
          // holds entries of its own (in place or on the heap), that list has the moved ones
          // alone; neither keeps anything of the other.
          InsertSetRuns moved(std::move(runs));
          ASSERT_EQ(moved.to_vector(), model) << "seed " << seed << " step " << step;
          ASSERT_TRUE(runs.empty());
          for (std::size_t k = pick(3); k > 0; --k) runs.push_back(fresh());
          InsertSetRuns other;
          for (std::size_t k = pick(4); k > 0; --k) other.push_back(fresh());
          other = std::move(moved);
          ASSERT_EQ(other.to_vector(), model) << "seed " << seed << " step " << step;
          runs = std::move(other);
          break;
        }
      }
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      ASSERT_EQ(runs.size(), model.size()) << where;
      ASSERT_EQ(runs.to_vector(), model) << where;
      if (!model.empty()) {
        ASSERT_EQ(runs.back(), model.back()) << where;
        ASSERT_EQ(runs[0], model[0]) << where;
      }
    }
  }
}

TEST(InsertSetRepoint, ThirtyTwoEntriesTurnIntoATreeThatAnswersAlike) {
  InsertSet s(leaf(0), 200);
  for (std::uint32_t i = 0; i < 40; ++i) s.update(i * 5, i * 5 + 5, leaf(i + 1));
  EXPECT_TRUE(s.is_large());
  for (std::uint32_t u = 0; u < 200; ++u) EXPECT_EQ(s.leaf_at(u), leaf(u / 5 + 1)) << u;
  s.update(7, 23, leaf(99));
  EXPECT_EQ(s.leaf_at(6), leaf(2));
  EXPECT_EQ(s.leaf_at(7), leaf(99));
  EXPECT_EQ(s.leaf_at(22), leaf(99));
  EXPECT_EQ(s.leaf_at(23), leaf(5));
  // The walk may hand one leaf's run out in several pieces; unit by unit it is exact.
  std::vector<IdSpanLeaf> out;
  s.iter_range(3, 100, 105, 112, out);
  std::vector<std::pair<Counter, LeafIndex>> units;
  for (const IdSpanLeaf& p : out) {
    EXPECT_EQ(p.span.peer, 3u);
    for (Counter c = p.span.counter.start; c < p.span.counter.end; ++c) units.emplace_back(c, p.leaf);
  }
  std::vector<std::pair<Counter, LeafIndex>> want = {{105, leaf(2)},  {106, leaf(2)},  {107, leaf(99)}, {108, leaf(99)},
                                                      {109, leaf(99)}, {110, leaf(99)}, {111, leaf(99)}};
  EXPECT_EQ(units, want);
}

TEST(InsertSetRepoint, RangeWalkClipsToCounters) {
  InsertSet s(leaf(1), 8);
  s.update(4, 8, leaf(2));
  std::vector<IdSpanLeaf> out;
  s.iter_range(7, 10, 12, 17, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (IdSpanLeaf{IdSpan{7, {12, 14}}, leaf(1)}));
  EXPECT_EQ(out[1], (IdSpanLeaf{IdSpan{7, {14, 17}}, leaf(2)}));
  out.clear();
  s.iter_range(7, 10, 30, 40, out);
  EXPECT_TRUE(out.empty());
}

std::vector<std::uint32_t> fragment_lens(const IdToCursor& m, PeerID peer) {
  std::vector<std::uint32_t> out;
  for (const IdFragment& f : *m.fragments(peer)) out.push_back(f.len());
  return out;
}

// Two maps' fragments of one peer are the same: counters, and each cursor (the leaves of an
// insert set, or the ids of a delete).
void expect_same_fragments(const std::vector<IdFragment>& a, const std::vector<IdFragment>& b, std::uint32_t seed,
                           PeerID peer) {
  ASSERT_EQ(a.size(), b.size()) << "seed " << seed << " peer " << peer;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].counter, b[i].counter) << "seed " << seed << " fragment " << i;
    const auto* sa = std::get_if<InsertSet>(&a[i].cursor);
    const auto* sb = std::get_if<InsertSet>(&b[i].cursor);
    ASSERT_EQ(sa == nullptr, sb == nullptr) << "seed " << seed << " fragment " << i;
    if (sa) {
      EXPECT_EQ(sa->entries(), sb->entries()) << "seed " << seed << " fragment " << i;
    } else {
      EXPECT_EQ(std::get<IdSpan>(a[i].cursor), std::get<IdSpan>(b[i].cursor)) << "seed " << seed << " fragment " << i;
    }
  }
}

TEST(IdToCursorMap, OneUnitInsertsShareAFragmentUpTo255) {
  IdToCursor m;
  for (Counter c = 0; c < 256; ++c) m.push(1, c, InsertSet(leaf(3), 1));
  EXPECT_EQ(fragment_lens(m, 1), (std::vector<std::uint32_t>{255, 1}));
  IdToCursor big;
  big.push(2, 10, InsertSet(leaf(4), 600));
  EXPECT_EQ(fragment_lens(big, 2), (std::vector<std::uint32_t>{256, 256, 88}));
  std::vector<Counter> starts;
  for (const IdFragment& f : *big.fragments(2)) starts.push_back(f.counter);
  EXPECT_EQ(starts, (std::vector<Counter>{10, 266, 522}));
  // A push that does not continue the last fragment starts a new one, even in the same leaf.
  m.push(1, 300, InsertSet(leaf(3), 1));
  EXPECT_EQ(fragment_lens(m, 1).size(), 3u);
}

TEST(IdToCursorMap, LookupsMissGapsAndOtherPeers) {
  IdToCursor m;
  m.push(1, 5, InsertSet(leaf(3), 4));
  m.push(1, 20, InsertSet(leaf(4), 2));
  EXPECT_EQ(m.get_insert(ID{1, 4}), std::nullopt);
  EXPECT_EQ(m.get_insert(ID{1, 6}), leaf(3));
  EXPECT_EQ(m.get_insert(ID{1, 12}), std::nullopt);
  EXPECT_EQ(m.get_insert(ID{1, 21}), leaf(4));
  EXPECT_EQ(m.get_insert(ID{2, 0}), std::nullopt);
  EXPECT_TRUE(m.iter(IdSpan{9, {0, 10}}).empty());
}

// Inserts of several peers with gaps between runs, looked up at random counters (before the
// first run, inside, in gaps, at and past the end of the newest run): each answer is the one a
// unit-by-unit model gives.
TEST(IdToCursorMap, RandomLookupsMatchAUnitByUnitModel) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 20; ++round) {
    IdToCursor m;
    std::map<std::pair<PeerID, Counter>, LeafIndex> model;
    std::map<PeerID, Counter> next;
    for (int i = 0; i < 300; ++i) {
      const PeerID peer = std::uniform_int_distribution<PeerID>(1, 3)(rng);
      Counter& at = next[peer];
      at += std::uniform_int_distribution<Counter>(0, 2)(rng) == 0 ? std::uniform_int_distribution<Counter>(1, 40)(rng) : 0;
      const auto len = std::uniform_int_distribution<std::uint32_t>(1, i % 17 == 0 ? 600 : 5)(rng);
      const LeafIndex l = leaf(std::uniform_int_distribution<std::uint32_t>(1, 50)(rng));
      m.push_insert(peer, at, l, len);
      for (std::uint32_t k = 0; k < len; ++k) model[{peer, at + static_cast<Counter>(k)}] = l;
      at += static_cast<Counter>(len);
      for (int q = 0; q < 4; ++q) {
        const PeerID p = std::uniform_int_distribution<PeerID>(0, 4)(rng);
        const Counter c = std::uniform_int_distribution<Counter>(-2, next[p] + 3)(rng);
        auto it = model.find({p, c});
        const std::optional<LeafIndex> want = it == model.end() ? std::nullopt : std::optional(it->second);
        ASSERT_EQ(m.get_insert(ID{p, c}), want) << "round " << round << " peer " << p << " counter " << c;
      }
    }
  }
}

TEST(IdToCursorMap, DeletesThatContinueJoinAndBackwardSpansIterate) {
  IdToCursor m;
  m.push(1, 0, IdSpan{5, {10, 13}});
  m.push(1, 3, IdSpan{5, {13, 15}});
  EXPECT_EQ(fragment_lens(m, 1), (std::vector<std::uint32_t>{5}));
  m.push(2, 0, IdSpan{5, {9, 8}});
  m.push(2, 1, IdSpan{5, {8, 7}});
  m.push(2, 2, IdSpan{5, {7, 6}});
  ASSERT_EQ(fragment_lens(m, 2), (std::vector<std::uint32_t>{3}));
  auto pieces = m.iter(IdSpan{2, {2, 0}});  // counters 1 and 2, walked backwards
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].kind, IdCursorPiece::Kind::Delete);
  EXPECT_EQ(pieces[0].span, (IdSpan{5, {8, 6}}));
  // A backwards span (9 down to 5) covers counters 5 to 9.
  IdToCursor ins;
  ins.push(4, 0, InsertSet(leaf(1), 20));
  auto back = ins.iter(IdSpan{4, {9, 4}});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].span, (IdSpan{4, {5, 10}}));
}

TEST(IdToCursorMap, RepointingRangesAndBrokenRanges) {
  IdToCursor m;
  m.push(1, 0, InsertSet(leaf(1), 10));
  m.push(1, 10, InsertSet(leaf(2), 10));
  m.update_insert(IdSpan{1, {8, 12}}, leaf(7));
  EXPECT_EQ(m.get_insert(ID{1, 7}), leaf(1));
  EXPECT_EQ(m.get_insert(ID{1, 8}), leaf(7));
  EXPECT_EQ(m.get_insert(ID{1, 11}), leaf(7));
  EXPECT_EQ(m.get_insert(ID{1, 12}), leaf(2));
  m.update_insert_many({{IdSpan{1, {0, 2}}, leaf(8)}, {IdSpan{1, {15, 20}}, leaf(9)}});
  EXPECT_EQ(m.get_insert(ID{1, 1}), leaf(8));
  EXPECT_EQ(m.get_insert(ID{1, 19}), leaf(9));
  // Ranges that no insert covers, a delete among them, or an unknown peer are faults.
  m.push(1, 20, IdSpan{3, {0, 2}});
  auto attempt = [&](IdSpan span) {
    return guard_entry([&]() -> Result<void> {
      m.update_insert(span, leaf(1));
      return {};
    });
  };
  EXPECT_FALSE(attempt(IdSpan{1, {18, 25}}).has_value());
  EXPECT_FALSE(attempt(IdSpan{1, {30, 32}}).has_value());
  EXPECT_FALSE(attempt(IdSpan{6, {0, 1}}).has_value());
}

// Lookups over lists of a few to many fragments, with gaps: each counter finds the leaf of the
// fragment that holds it, at either end of the list or inside it, and a counter in a gap, before
// the first fragment or past the last finds none.
TEST(IdToCursorMap, LookupsAcrossManyFragmentsMatchAModel) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng); };
    IdToCursor m;
    std::map<Counter, LeafIndex> model;
    Counter c = static_cast<Counter>(pick(3));
    const std::uint32_t count = seed * 3;
    for (std::uint32_t f = 0; f < count; ++f) {
      c += static_cast<Counter>(pick(2));  // a gap, or none
      const auto len = static_cast<Counter>(1 + pick(5));
      const LeafIndex at = leaf(10 + f);
      // A push that starts in another leaf never joins the last fragment.
      m.push(1, c, InsertSet(at, static_cast<std::uint32_t>(len)));
      for (Counter k = c; k < c + len; ++k) model[k] = at;
      c += len;
    }
    for (Counter k = -2; k < c + 3; ++k) {
      const auto it = model.find(k);
      const std::optional<LeafIndex> want = it == model.end() ? std::nullopt : std::optional(it->second);
      EXPECT_EQ(m.get_insert(ID{1, k}), want) << "seed " << seed << " counter " << k;
    }
  }
}

// The shortcut for inserts must keep the fragments exactly as pushing a whole set does: the
// merge rule decides which leaf later lookups and re-pointings reach.
TEST(IdToCursorMap, PushInsertKeepsTheFragmentsOfPush) {
  struct Step {
    PeerID peer;
    Counter counter;
    std::uint32_t slot;
    std::uint32_t len;
    bool delete_before = false;  // a delete fragment comes first, so the last one is not a set
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Step> long_run;
  for (Counter c = 0; c < 600; ++c) long_run.push_back(Step{1, c, 1, 1});
  std::vector<Step> scattered;
  for (Counter c = 0; c < 80; ++c) scattered.push_back(Step{1, c, static_cast<std::uint32_t>(1 + c % 3 / 2), 1});
  const std::vector<Case> cases = {
      {"a run in one leaf, cut at the cap", long_run},
      {"units alternating between leaves", scattered},
      {"a gap in the counters", {{1, 0, 1, 1}, {1, 2, 1, 1}, {1, 3, 1, 1}}},
      {"another peer between", {{1, 0, 1, 1}, {2, 0, 1, 1}, {1, 1, 1, 1}}},
      {"a longer insert, then units", {{1, 0, 1, 3}, {1, 3, 1, 1}, {1, 4, 2, 1}, {1, 5, 2, 1}}},
      {"units, then a longer insert", {{1, 0, 1, 1}, {1, 1, 1, 2}, {1, 3, 1, 1}}},
      {"a run longer than a fragment", {{1, 0, 4, 700}, {1, 700, 4, 1}}},
      {"after a delete", {{1, 0, 1, 1, true}, {1, 2, 1, 1}}},
  };
  for (const Case& c : cases) {
    IdToCursor whole, quick;
    for (const Step& s : c.steps) {
      if (s.delete_before) {
        whole.push(s.peer, s.counter, IdSpan{9, {0, 1}});
        quick.push(s.peer, s.counter, IdSpan{9, {0, 1}});
        continue;
      }
      whole.push(s.peer, s.counter, InsertSet(leaf(s.slot), s.len));
      quick.push_insert(s.peer, s.counter, leaf(s.slot), s.len);
    }
    for (PeerID peer : {PeerID{1}, PeerID{2}}) {
      const auto* a = whole.fragments(peer);
      const auto* b = quick.fragments(peer);
      ASSERT_EQ(a == nullptr, b == nullptr) << c.what;
      if (!a) continue;
      ASSERT_EQ(a->size(), b->size()) << c.what;
      for (std::size_t i = 0; i < a->size(); ++i) {
        EXPECT_EQ((*a)[i].counter, (*b)[i].counter) << c.what << " fragment " << i;
        const auto* sa = std::get_if<InsertSet>(&(*a)[i].cursor);
        const auto* sb = std::get_if<InsertSet>(&(*b)[i].cursor);
        ASSERT_EQ(sa == nullptr, sb == nullptr) << c.what << " fragment " << i;
        if (sa) {
          EXPECT_EQ(sa->entries(), sb->entries()) << c.what << " fragment " << i;
        } else {
          EXPECT_EQ(std::get<IdSpan>((*a)[i].cursor), std::get<IdSpan>((*b)[i].cursor)) << c.what;
        }
      }
    }
  }
}

// The shortcut for deletes must keep the fragments exactly as pushing each run of removed ids
// does: runs that continue the last delete forwards or backwards join it up to the cap, and
// anything else (a gap in the counters, ids that do not continue, an insert between, another
// peer's fragments) starts a new fragment. Random runs against the general push.
TEST(IdToCursorMap, PushDeleteKeepsTheFragmentsOfPush) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng); };
    IdToCursor whole, quick;
    Counter next[3] = {0, 0, 0};
    // Where the last delete's ids of each peer stopped, and in which direction they went.
    Counter target_end[3] = {100000, 100000, 100000};
    bool backwards[3] = {false, false, false};
    // Every fourth seed holds one key down: long streaks of one-unit deletes that continue each
    // other, as a backspace makes, run into the cap.
    const bool streaks = seed % 4 == 0;
    for (int step = 0; step < 800; ++step) {
      const PeerID peer = streaks ? 1 : 1 + pick(1);
      Counter& c = next[peer];
      const std::uint32_t kind = pick(streaks ? 299 : 9);
      if (kind == 0) {
        const std::uint32_t len = 1 + pick(3);
        const LeafIndex at = leaf(1 + pick(2));
        whole.push(peer, c, InsertSet(at, len));
        quick.push(peer, c, InsertSet(at, len));
        c += static_cast<Counter>(len);
        continue;
      }
      if (kind == 1) c += static_cast<Counter>(1 + pick(2));  // a gap in the operation's counters
      // Mostly long runs that continue the last one, so that fragments reach the cap.
      const std::uint32_t len = streaks ? 1 : pick(3) == 0 ? 1 + pick(120) : 1 + pick(6);
      if (pick(streaks ? 399 : 7) == 0) backwards[peer] = !backwards[peer];
      Counter from = target_end[peer];
      if (pick(streaks ? 299 : 5) == 0) from += static_cast<Counter>(pick(4)) - 2;  // ids that do not continue
      const auto n = static_cast<Counter>(len);
      const PeerID owner = pick(streaks ? 299 : 6) == 0 ? 9 : 8;
      const IdSpan removed = backwards[peer] ? IdSpan{owner, {from, from - n}} : IdSpan{owner, {from, from + n}};
      target_end[peer] = removed.counter.end;
      whole.push(peer, c, removed);
      quick.push_delete(peer, c, removed);
      c += n;
    }
    for (PeerID peer : {PeerID{1}, PeerID{2}}) {
      const auto* a = whole.fragments(peer);
      const auto* b = quick.fragments(peer);
      ASSERT_EQ(a == nullptr, b == nullptr) << seed;
      if (!a) continue;
      expect_same_fragments(*a, *b, seed, peer);
      // What a checkout reads back over the whole peer agrees too.
      const IdSpan all{peer, {0, next[peer]}};
      const auto pa = whole.iter(all);
      const auto pb = quick.iter(all);
      ASSERT_EQ(pa.size(), pb.size()) << seed;
      for (std::size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].kind, pb[i].kind) << seed;
        EXPECT_EQ(pa[i].span, pb[i].span) << seed;
      }
    }
  }
}

// A map remembers the list it last reached. That list must never stand in for another peer's,
// nor for a list the map no longer holds: pushes and re-pointings of peers taken in random turns
// (mostly runs of one peer), with the map moved between two holders and the holder it left still
// pushed to, leave the fragments of a map that never moved, and every id found in the same leaf.
TEST(IdToCursorMap, TheRememberedListFollowsPeersAndMoves) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng); };
    IdToCursor plain;
    IdToCursor holders[2];
    std::size_t at = 0;
    Counter next[4] = {0, 0, 0, 0};
    // The inserts of each peer, to re-point and to look up: (counter, length).
    std::vector<std::pair<Counter, std::uint32_t>> inserts[4];
    PeerID peer = 1;
    for (int step = 0; step < 500; ++step) {
      if (pick(3) == 0) peer = 1 + pick(2);
      IdToCursor& moving = holders[at];
      const std::uint32_t kind = pick(9);
      if (kind < 5) {
        const std::uint32_t len = pick(3) == 0 ? 1 + pick(4) : 1;
        const LeafIndex l = leaf(1 + pick(2));
        plain.push_insert(peer, next[peer], l, len);
        moving.push_insert(peer, next[peer], l, len);
        inserts[peer].emplace_back(next[peer], len);
        next[peer] += static_cast<Counter>(len);
      } else if (kind < 7) {
        const IdSpan removed{9, {static_cast<Counter>(pick(50)), static_cast<Counter>(60 + pick(5))}};
        plain.push_delete(peer, next[peer], removed);
        moving.push_delete(peer, next[peer], removed);
        next[peer] += static_cast<Counter>(removed.counter.content_len());
      } else if (kind < 9 && !inserts[peer].empty()) {
        // Re-point a piece of one or two earlier inserts of the peer, once alone, once in a batch
        // with another peer's.
        const auto [c, n] = inserts[peer][pick(static_cast<std::uint32_t>(inserts[peer].size() - 1))];
        std::vector<SplitLeaf> moved = {SplitLeaf{IdSpan{peer, {c, c + static_cast<Counter>(1 + pick(n - 1))}}, leaf(5 + pick(3))}};
        const PeerID other = peer == 1 ? 2 : 1;
        if (pick(1) == 0 && !inserts[other].empty()) {
          const auto [oc, on] = inserts[other].front();
          moved.push_back(SplitLeaf{IdSpan{other, {oc, oc + static_cast<Counter>(on)}}, leaf(5 + pick(3))});
        }
        plain.update_insert_many(moved);
        moving.update_insert_many(moved);
      } else {
        // Move the map to the other holder, by construction or by assignment, and push to the
        // holder it left: what goes there must not reach the map's lists.
        if (pick(1) == 0) {
          holders[1 - at] = std::move(holders[at]);
        } else {
          IdToCursor taken(std::move(holders[at]));
          holders[1 - at] = std::move(taken);
        }
        holders[at].push_insert(peer, next[peer], leaf(7), 1);
        holders[at].push_delete(peer, next[peer] + 1, IdSpan{9, {0, 1}});
        at = 1 - at;
      }
    }
    const IdToCursor& moved = holders[at];
    for (PeerID p : {PeerID{1}, PeerID{2}, PeerID{3}}) {
      const auto* a = plain.fragments(p);
      const auto* b = moved.fragments(p);
      ASSERT_EQ(a == nullptr, b == nullptr) << "seed " << seed << " peer " << p;
      if (!a) continue;
      expect_same_fragments(*a, *b, seed, p);
      for (const auto& [c, n] : inserts[p]) {
        for (Counter k = c; k < c + static_cast<Counter>(n); ++k) {
          EXPECT_EQ(plain.get_insert(ID{p, k}), moved.get_insert(ID{p, k})) << "seed " << seed << " id " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn
