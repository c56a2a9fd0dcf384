#include "crdt/container/richtext/tracker/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace vorn {
namespace {

// One replayable operation of a text, with the version it was made at.
struct TextOp {
  bool insert = true;
  IdFull id;
  std::uint64_t pos = 0;
  std::uint32_t len = 1;
  RichtextChunk chunk;  // insert
  ID target;            // delete
  bool reversed = false;
  VersionVector deps;
};

VersionVector after(const TextOp& op) {
  VersionVector vv = op.deps;
  vv.set(op.id.peer, op.id.counter + static_cast<Counter>(op.len));
  return vv;
}

void apply(Tracker& t, const TextOp& op) {
  t.checkout(op.deps, false);
  if (op.insert) {
    t.insert(op.pos, op.chunk, op.id, true);
  } else {
    t.delete_span(ID{op.id.peer, op.id.counter}, op.target, op.pos, op.len, op.reversed);
  }
}

// The visible text units in order (the unknown run left out).
std::vector<std::uint32_t> tracker_text_of(const Tracker& t) {
  std::vector<std::uint32_t> out;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.status.is_active() || !s.content.is_text()) return;
    for (std::uint32_t v = s.content.start; v < s.content.end; ++v) out.push_back(v);
  });
  return out;
}

std::vector<std::uint32_t> replay(const std::vector<TextOp>& ops, const std::vector<std::size_t>& order,
                                  const VersionVector& at) {
  Tracker t;
  for (std::size_t i : order) apply(t, ops[i]);
  t.checkout(at, false);
  return tracker_text_of(t);
}

TextOp ins(PeerID peer, Counter counter, std::uint64_t pos, std::uint32_t value, VersionVector deps) {
  TextOp op;
  op.id = IdFull{peer, static_cast<Lamport>(counter), counter};
  op.pos = pos;
  op.chunk = RichtextChunk{value, value + 1};
  op.deps = std::move(deps);
  return op;
}

TEST(TrackerOrder, ANewTrackerHoldsTheUnknownRun) {
  Tracker t;
  EXPECT_EQ(t.len(), 1073741823);
  t.insert(5, RichtextChunk{0, 3}, IdFull{7, 0, 10}, true);
  EXPECT_EQ(t.len(), 1073741826);
  EXPECT_EQ(t.applied_vv().counter_of(7), 13);
  EXPECT_EQ(t.current_vv().counter_of(7), 13);
  std::vector<std::uint64_t> lens;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) { lens.push_back(s.rle_len()); });
  EXPECT_EQ(lens, (std::vector<std::uint64_t>{5, 3, 1073741818}));
  auto at = t.rope().id_span_at(6);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, (ID{7, 11}));
  EXPECT_EQ(at->second, 2u);
}

TEST(TrackerOrder, ConcurrentInsertsAtOnePlaceGoByPeer) {
  std::vector<TextOp> ops = {ins(1, 0, 0, 100, {}), ins(2, 0, 0, 200, {})};
  VersionVector all{{1, 1}, {2, 1}};
  EXPECT_EQ(replay(ops, {0, 1}, all), (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(replay(ops, {1, 0}, all), (std::vector<std::uint32_t>{100, 200}));
}

TEST(TrackerOrder, TypingRunsStayWhole) {
  std::vector<TextOp> ops;
  for (Counter i = 0; i < 3; ++i) ops.push_back(ins(1, i, i, 'a' + i, i ? VersionVector{{1, i}} : VersionVector{}));
  for (Counter i = 0; i < 3; ++i) ops.push_back(ins(2, i, i, 'x' + i, i ? VersionVector{{2, i}} : VersionVector{}));
  VersionVector all{{1, 3}, {2, 3}};
  std::vector<std::uint32_t> want = {'a', 'b', 'c', 'x', 'y', 'z'};
  EXPECT_EQ(replay(ops, {0, 1, 2, 3, 4, 5}, all), want);
  EXPECT_EQ(replay(ops, {3, 4, 5, 0, 1, 2}, all), want);
  EXPECT_EQ(replay(ops, {3, 0, 4, 1, 5, 2}, all), want);
}

TEST(TrackerOrder, InsertAtStartGoesBeforeDeletedUnits) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 3}, IdFull{1, 0, 0}, true);
  t.delete_span(ID{1, 3}, ID{1, 0}, 0, 3, false);
  t.insert(0, RichtextChunk{10, 11}, IdFull{2, 0, 0}, true);
  std::vector<FugueSpan> spans;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) { spans.push_back(s); });
  ASSERT_GE(spans.size(), 2u);
  EXPECT_EQ(spans[0].id.peer, 2u);
  EXPECT_FALSE(spans[0].origin_left.has_value());
  ASSERT_TRUE(spans[0].origin_right.has_value());
  EXPECT_EQ(spans[0].origin_right->id(), (ID{1, 0}));
  EXPECT_EQ(spans[1].status.delete_times, 1);
}

TEST(TrackerOrder, ReversedDeleteReportsLastPositionFirst) {
  Tracker t;
  TrackerRope rope = t.rope();
  std::vector<std::pair<Counter, std::uint64_t>> reported;
  rope.delete_span(ID{9, 100}, 4, 3, true, [&](const FugueSpan& s) { reported.emplace_back(s.id.counter, s.rle_len()); });
  EXPECT_EQ(reported, (std::vector<std::pair<Counter, std::uint64_t>>{{6, 1}, {5, 1}, {4, 1}}));
  // Units of unknown content take the deleting operation's target ids as their real ids, unit by
  // unit (the deleted units may share one element).
  std::vector<std::optional<ID>> real;
  rope.for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.status.delete_times) return;
    for (std::uint64_t k = 0; k < s.rle_len(); ++k) {
      real.push_back(s.real_id ? std::optional<ID>(s.real_id->inc(static_cast<Counter>(k)).id()) : std::nullopt);
    }
  });
  EXPECT_EQ(real, (std::vector<std::optional<ID>>{ID{9, 100}, ID{9, 101}, ID{9, 102}}));
  EXPECT_TRUE(rope.delete_span(ID{9, 0}, 0, 0, false, nullptr).empty());
}

TEST(TrackerOrder, ConcurrentDeletesAreCounted) {
  std::vector<TextOp> ops = {ins(1, 0, 0, 'a', {})};
  for (PeerID p : {2u, 3u}) {
    TextOp d;
    d.insert = false;
    d.id = IdFull{p, 1, 0};
    d.pos = 0;
    d.target = ID{1, 0};
    d.deps = VersionVector{{1, 1}};
    ops.push_back(d);
  }
  Tracker t;
  for (const TextOp& op : ops) apply(t, op);
  VersionVector both{{1, 1}, {2, 1}, {3, 1}};
  t.checkout(both, false);
  std::int16_t times = 0;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (s.id.peer == 1) times = s.status.delete_times;
  });
  EXPECT_EQ(times, 2);
  t.checkout(VersionVector{{1, 1}, {2, 1}}, false);
  EXPECT_TRUE(tracker_text_of(t).empty());
  t.checkout(both, false);
  t.checkout(VersionVector{{1, 1}}, true);
  auto steps = t.try_diff();
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].kind, RopeDelta::Kind::Insert);
  EXPECT_EQ((*steps)[0].id, (ID{1, 0}));
  EXPECT_EQ(t.current_vv(), both);
}

TEST(TrackerOrder, ReplayedDeleteSkipsItsAppliedPrefix) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 10}, IdFull{1, 0, 0}, true);
  t.delete_span(ID{2, 0}, ID{1, 0}, 0, 2, false);
  VersionVector v{{1, 10}};
  t.checkout(v, false);
  // The same operation seen again with three more units: only those are deleted.
  t.delete_span(ID{2, 0}, ID{1, 0}, 0, 5, false);
  EXPECT_EQ(tracker_text_of(t), (std::vector<std::uint32_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(t.applied_vv().counter_of(2), 5);
}

// The versions a delete leaves, for the delete's peer absent, below, between and above the
// others, going on from its last delete, replayed whole or with more units, and placed by the
// head (the current version then stays where it was).
TEST(TrackerOrder, DeletesRaiseTheVersionsOfTheirPeer) {
  struct Del {
    ID op;
    std::uint32_t len = 1;
    Counter target = 0;         // the unit of peer 1 at position 0 before the delete
    bool back_to_inserts = false;  // check out the version of the inserts first
    bool by_head = false;          // readied for the head instead
  };
  struct Case {
    const char* name;
    std::vector<Del> dels;
    VersionVector applied;
    VersionVector current;
    std::size_t shown = 0;
  };
  const Case cases[] = {
      {"first delete of a peer", {{{2, 0}, 2, 0}}, {{1, 10}, {2, 2}}, {{1, 10}, {2, 2}}, 8},
      {"a peer below the others", {{{0, 0}, 1, 0}}, {{0, 1}, {1, 10}}, {{0, 1}, {1, 10}}, 9},
      {"a peer between others", {{{0, 0}, 1, 0}, {{9, 0}, 1, 1}, {{2, 0}, 1, 2}},
       {{0, 1}, {1, 10}, {2, 1}, {9, 1}}, {{0, 1}, {1, 10}, {2, 1}, {9, 1}}, 7},
      {"goes on from its last", {{{2, 0}, 2, 0}, {{2, 2}, 3, 2}}, {{1, 10}, {2, 5}}, {{1, 10}, {2, 5}}, 5},
      {"replayed whole", {{{2, 0}, 2, 0}, {{2, 0}, 2, 0, true}}, {{1, 10}, {2, 2}}, {{1, 10}, {2, 2}}, 8},
      {"replayed with more units", {{{2, 0}, 2, 0}, {{2, 0}, 5, 0, true}}, {{1, 10}, {2, 5}}, {{1, 10}, {2, 5}}, 5},
      {"placed by the head", {{{2, 0}, 2, 0}, {{2, 2}, 1, 2, true, true}}, {{1, 10}, {2, 3}}, {{1, 10}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker t;
    t.insert(0, RichtextChunk{0, 10}, IdFull{1, 0, 0}, true);
    for (const Del& d : c.dels) {
      if (d.back_to_inserts) t.checkout(VersionVector{{1, 10}}, false);
      if (d.by_head) {
        ASSERT_TRUE(t.try_checkout_for_op(t.applied_vv()).has_value());
      }
      t.delete_span(d.op, ID{1, d.target}, 0, d.len, false);
    }
    EXPECT_EQ(t.applied_vv(), c.applied);
    EXPECT_EQ(t.current_vv(), c.current);
    EXPECT_EQ(tracker_text_of(t).size(), c.shown);
  }
}

TEST(TrackerOrder, DifferenceStepsRetainThenChange) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 20}, IdFull{1, 0, 0}, true);
  VersionVector a{{1, 20}};
  t.delete_span(ID{2, 0}, ID{1, 10}, 10, 2, false);
  VersionVector b{{1, 20}, {2, 2}};
  t.checkout(a, false);
  t.checkout(b, true);
  auto steps = *t.try_diff();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (RopeDelta{RopeDelta::Kind::Retain, 10, {}, {}, {}}));
  EXPECT_EQ(steps[1], (RopeDelta{RopeDelta::Kind::Delete, 2, {}, {}, {}}));
  // Equal versions give no step; a retreated insert is a delete of its units.
  t.checkout(a, false);
  t.checkout(a, true);
  EXPECT_TRUE(t.try_diff()->empty());
  t.checkout(a, false);
  t.checkout(VersionVector{}, true);
  steps = *t.try_diff();
  // One step per element; steps of one kind are not merged.
  std::uint64_t deleted = 0;
  for (const RopeDelta& d : steps) {
    EXPECT_EQ(d.kind, RopeDelta::Kind::Delete);
    deleted += d.len;
  }
  EXPECT_EQ(deleted, 20u);
}

TEST(TrackerOrder, ADifferenceWalksOnlyTheChangedSpans) {
  // Units typed each at the start stay separate elements: a rope of 2,000 leaves.
  Tracker t;
  constexpr Counter kUnits = 2000;
  for (Counter i = 0; i < kUnits; ++i)
    t.insert(0, RichtextChunk{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i) + 1},
             IdFull{1, static_cast<Lamport>(i), i}, true);
  const VersionVector a{{1, kUnits}};
  auto target = t.rope().id_span_at(1000);
  ASSERT_TRUE(target);
  t.delete_span(ID{2, 0}, target->first, 1000, 1, false);
  const VersionVector b{{1, kUnits}, {2, 1}};
  EXPECT_EQ(t.last_diff_nodes_visited(), 0u);

  t.checkout(a, false);
  t.checkout(b, true);
  auto steps = *t.try_diff();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1], (RopeDelta{RopeDelta::Kind::Delete, 1, {}, {}, {}}));
  const std::uint64_t one_unit = t.last_diff_nodes_visited();
  EXPECT_GT(one_unit, 0u);
  EXPECT_LT(one_unit, 100u);

  // Taking every unit away walks every leaf.
  t.checkout(a, false);
  t.checkout(VersionVector{}, true);
  EXPECT_EQ(t.try_diff()->size(), static_cast<std::size_t>(kUnits));
  EXPECT_GT(t.last_diff_nodes_visited(), static_cast<std::uint64_t>(kUnits));
}

TEST(TrackerSpanRules, ChunksMeasureSliceAndMerge) {
  EXPECT_EQ((RichtextChunk{10, 20}.slice(2, 5)), (RichtextChunk{12, 15}));
  EXPECT_EQ(RichtextChunk::unknown(8).slice(3, 8), RichtextChunk::unknown(5));
  RichtextChunk start = RichtextChunk::style_anchor(true, 4);
  EXPECT_EQ(start.slice(0, 1), start);
  for (RichtextChunk anchor : {start, RichtextChunk::style_anchor(false, 4), RichtextChunk::move_anchor()}) {
    EXPECT_EQ(anchor.len(), 1u);
    EXPECT_FALSE(anchor.is_text());
    EXPECT_FALSE(anchor.can_merge(anchor));
  }
  EXPECT_EQ(RichtextChunk::unknown(8).len(), 8u);
  EXPECT_TRUE((RichtextChunk{10, 20}.can_merge(RichtextChunk{20, 25})));
  EXPECT_FALSE((RichtextChunk{10, 20}.can_merge(RichtextChunk{21, 25})));
  EXPECT_TRUE(RichtextChunk::unknown(2).can_merge(RichtextChunk::unknown(9)));
}

TEST(TrackerSpanRules, SlicedSpansKeepTheirIdsAndJoinBack) {
  FugueSpan s;
  s.id = IdFull{7, 40, 100};
  s.content = RichtextChunk{0, 10};
  s.origin_right = CompactId::make(3, 3);
  FugueSpan mid = s.slice(3, 6);
  EXPECT_EQ(mid.id, (IdFull{7, 43, 103}));
  EXPECT_EQ(mid.origin_left->id(), (ID{7, 102}));
  EXPECT_EQ(mid.content, (RichtextChunk{3, 6}));
  FugueSpan head = s.slice(0, 3);
  EXPECT_TRUE(head.can_join(mid));
  mid.origin_right = CompactId::make(3, 4);
  EXPECT_FALSE(head.can_join(mid));
}

TEST(TrackerOrder, UpdateOfAReversedSpanCoversItsCounters) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 12}, IdFull{1, 0, 0}, true);
  TrackerRope rope = t.rope();
  LeafIndex l = *t.id_to_cursor().get_insert(ID{1, 0});
  rope.update({LeafUpdate{l, IdSpan{1, {9, 4}}, 1, std::nullopt}}, false);
  std::vector<std::pair<std::uint64_t, std::int16_t>> pieces;
  rope.for_each([&](LeafIndex, const FugueSpan& s) {
    if (s.id.peer == 1) pieces.emplace_back(s.rle_len(), s.status.delete_times);
  });
  EXPECT_EQ(pieces, (std::vector<std::pair<std::uint64_t, std::int16_t>>{{5, 0}, {5, 1}, {2, 0}}));
}

// Batches of visibility updates straight on the rope: whole spans and parts, forwards and
// reversed, one or several per leaf, on the status or the second one. Every unit must end as a
// unit-by-unit model says, updates of one unit taking effect in the order given, and the caches
// must hold; the units an update cut away are followed to the leaves it reports. A batch holds 1
// to 1 + `most_extra` updates.
void expect_update_batches_match_a_unit_model(std::uint32_t seeds, std::uint32_t most_extra) {
  struct UnitModel {
    SpanStatus status;
    std::optional<SpanStatus> second;
  };
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng); };
    Tracker t;
    std::uint32_t value = 0;
    for (int k = 0; k < 12; ++k) {
      const PeerID peer = 1 + pick(2);
      const auto len = 1 + pick(9);
      const auto at = static_cast<Counter>(t.applied_vv().counter_of(peer));
      t.insert(pick(static_cast<std::uint32_t>(t.rope().len())), RichtextChunk{value, value + len},
               IdFull{peer, static_cast<Lamport>(k * 16), at}, true);
      value += len;
    }
    TrackerRope rope = t.rope();
    std::map<ID, LeafIndex> leaf_of;
    std::map<ID, UnitModel> model;
    std::vector<ID> units;
    rope.for_each([&](LeafIndex l, const FugueSpan& e) {
      if (e.content.is_unknown()) return;
      for (std::uint64_t k = 0; k < e.rle_len(); ++k) {
        const ID id{e.id.peer, e.id.counter + static_cast<Counter>(k)};
        leaf_of[id] = l;
        model[id] = UnitModel{e.status, e.diff_status};
        units.push_back(id);
      }
    });
    for (int round = 0; round < 40; ++round) {
      const bool second = pick(2) == 0;
      std::vector<LeafUpdate> batch;
      const std::uint32_t n = 1 + pick(most_extra);
      for (std::uint32_t k = 0; k < n; ++k) {
        const ID unit = units[pick(static_cast<std::uint32_t>(units.size() - 1))];
        const LeafIndex l = leaf_of.at(unit);
        const FugueSpan& e = *rope.tree().get_elem(l);
        const auto len = static_cast<std::uint32_t>(e.rle_len());
        std::uint32_t from = 0, to = len;
        if (pick(1) == 0) {  // a part of the span
          from = pick(len - 1);
          to = from + 1 + pick(len - from - 1);
        }
        const Counter lo = e.id.counter + static_cast<Counter>(from);
        const Counter hi = e.id.counter + static_cast<Counter>(to);
        const IdSpan ids = pick(2) == 0 ? IdSpan{e.id.peer, {hi - 1, lo - 1}} : IdSpan{e.id.peer, {lo, hi}};
        const std::uint32_t what = pick(3);
        const std::optional<bool> future = what == 0 ? std::optional(true) : what == 1 ? std::optional(false) : std::nullopt;
        batch.push_back(LeafUpdate{l, ids, static_cast<std::int16_t>(pick(1)), future});
      }
      for (const LeafUpdate& u : batch) {
        const Counter lo = std::min(u.id_span.counter.start, u.id_span.counter.end);
        const Counter first = u.id_span.counter.start <= u.id_span.counter.end ? lo : lo + 1;
        for (Counter c = first; c < first + static_cast<Counter>(u.id_span.counter.content_len()); ++c) {
          UnitModel& m = model.at(ID{u.id_span.peer, c});
          SpanStatus* target = &m.status;
          if (second) {
            if (!m.second) m.second = m.status;
            target = &*m.second;
          }
          if (u.set_future) target->future = *u.set_future;
          target->delete_times = static_cast<std::int16_t>(target->delete_times + u.delete_times_diff);
        }
      }
      for (const SplitLeaf& moved : rope.update(batch, second)) {
        for (Counter c = moved.span.counter.start; c < moved.span.counter.end; ++c) leaf_of[ID{moved.span.peer, c}] = moved.leaf;
      }
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      ASSERT_EQ(rope.tree().check_invariants(0), "") << where;
      std::size_t seen = 0;
      rope.for_each([&](LeafIndex l, const FugueSpan& e) {
        if (e.content.is_unknown()) return;
        for (std::uint64_t k = 0; k < e.rle_len(); ++k) {
          const ID id{e.id.peer, e.id.counter + static_cast<Counter>(k)};
          ++seen;
          EXPECT_EQ(leaf_of.at(id), l) << where;
          EXPECT_EQ(e.status, model.at(id).status) << where;
          EXPECT_EQ(e.diff_status, model.at(id).second) << where;
        }
      });
      ASSERT_EQ(seen, units.size()) << where;
      if (pick(4) == 0) {
        rope.clear_diff_status();
        for (auto& [id, m] : model) m.second.reset();
      }
    }
  }
}

TEST(TrackerOrder, UpdateBatchesMatchAUnitModel) { expect_update_batches_match_a_unit_model(30, 5); }

// A checkout's batch can name hundreds of leaves, many of them only in some units and some
// several times, whole and cut in either order: batches longer than the few updates left to the
// general edit that the rope keeps searching among, so that a leaf cut early must hold back its
// later updates even when the search has stopped.
TEST(TrackerOrder, LongUpdateBatchesMatchAUnitModel) { expect_update_batches_match_a_unit_model(30, 60); }

TEST(TrackerOrder, MovesDeleteTheSourceAndRetreatRestoresIt) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 3}, IdFull{1, 0, 0}, true);
  VersionVector base{{1, 3}};
  ASSERT_TRUE(t.apply_move(IdFull{2, 3, 0}, IdLp{1, 0}, 0, 2, nullptr).has_value());
  std::vector<RichtextChunk> visible;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (s.status.is_active() && !s.content.is_unknown()) visible.push_back(s.content);
  });
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0], (RichtextChunk{1, 3}));
  EXPECT_EQ(visible[1], RichtextChunk::move_anchor());
  t.checkout(base, false);
  EXPECT_EQ(tracker_text_of(t), (std::vector<std::uint32_t>{0, 1, 2}));
  t.checkout(VersionVector{{1, 3}, {2, 1}}, false);
  EXPECT_EQ(tracker_text_of(t), (std::vector<std::uint32_t>{1, 2}));
}

class NoSource : public MoveSourceLookup {
 public:
  Result<std::optional<ID>> visible_source(IdLp, const VersionVector&) override { return std::optional<ID>{}; }
};

TEST(TrackerOrder, BrokenInputEndsTheCalculationNotTheProcess) {
  Tracker t;
  auto e = t.try_insert(2000000000, RichtextChunk{0, 1}, IdFull{1, 0, 0});
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(t.is_broken());
  EXPECT_FALSE(t.try_checkout(VersionVector{}, false).has_value());

  Tracker u;
  EXPECT_FALSE(u.try_insert(0, RichtextChunk{0, 1}, IdFull{1, 0, 2147483647}).has_value());
  Tracker v;
  EXPECT_FALSE(v.try_delete(ID{1, 0}, ID{2, 0}, 1073741820, 10, false).has_value());
  Tracker w;
  NoSource none;
  auto moved = w.apply_move(IdFull{1, 0, 0}, IdLp{3, 0}, 0, 1, &none);
  ASSERT_FALSE(moved.has_value());
  ASSERT_TRUE(moved.error().is<err::Unknown>());
  EXPECT_EQ(moved.error().get<err::Unknown>()->text, "moved element should have a visible source position");
}

TEST(TrackerOrder, AStyleAnchorSeenAgainIsOnlyMadeVisible) {
  Tracker t;
  t.insert(0, RichtextChunk{0, 2}, IdFull{1, 0, 0}, true);
  const RichtextChunk start = RichtextChunk::style_anchor(true, 0);
  t.insert_checked(IdFull{1, 2, 2}, 1, start);
  auto count = [&] {
    int anchors = 0, visible = 0;
    t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
      if (s.content == start) {
        ++anchors;
        visible += s.status.is_active();
      }
    });
    return std::pair{anchors, visible};
  };
  EXPECT_EQ(count(), (std::pair{1, 1}));
  t.checkout(VersionVector{{1, 2}}, false);
  EXPECT_EQ(count(), (std::pair{1, 0}));
  t.insert_checked(IdFull{1, 2, 2}, 1, start);
  EXPECT_EQ(count(), (std::pair{1, 1}));
  EXPECT_EQ(t.current_vv().counter_of(1), 3);
}

TEST(TrackerOrder, ARightOriginThatCannotBeFoundIsAnError) {
  // "ab" by peer 1; peer 2 puts X between a and b. At the version holding only "a", a new insert
  // after "a" meets X (same left origin, another right origin) and must find X's right origin.
  Tracker t;
  t.insert(0, RichtextChunk{0, 2}, IdFull{1, 0, 0}, true);
  t.insert(1, RichtextChunk{5, 6}, IdFull{2, 2, 0}, true);
  t.checkout(VersionVector{{1, 1}}, false);
  FugueSpan y;
  y.id = IdFull{3, 3, 0};
  y.real_id = CompactId::make(3, 0);
  y.content = RichtextChunk{9, 10};
  auto attempt = [&](const TrackerRope::LeafLookup& lookup) {
    TrackerRope rope = t.rope();
    return guard_entry([&]() -> Result<void> {
      rope.insert(1, FugueSpan(y), lookup);
      return {};
    });
  };
  EXPECT_FALSE(attempt([](ID) { return std::optional<LeafIndex>{}; }).has_value());
  // A leaf that holds the id's element but does not start at it is as bad.
  LeafIndex of_a = *t.id_to_cursor().get_insert(ID{1, 0});
  EXPECT_FALSE(attempt([&](ID) { return std::optional<LeafIndex>{of_a}; }).has_value());
  EXPECT_TRUE(attempt([&](ID id) { return t.id_to_cursor().get_insert(id); }).has_value());
}

// ---- random histories of three peers ----

struct TrackerHistory {
  std::vector<TextOp> ops;
  std::vector<VersionVector> versions;  // versions some peer stood at
  VersionVector all;
};

// Three peers, each with a tracker of what it knows, building one history: a peer takes in what
// another knows, or makes an operation at its own version.
struct HistoryPeers {
  static constexpr int kPeers = 3;
  TrackerHistory h;
  std::vector<Tracker> rep = std::vector<Tracker>(kPeers);
  std::vector<VersionVector> vv = std::vector<VersionVector>(kPeers);
  std::vector<std::vector<bool>> known = std::vector<std::vector<bool>>(kPeers);

  // Peer p takes in everything peer q knows.
  void take_in(int p, int q) {
    for (std::size_t i = 0; i < h.ops.size(); ++i) {
      if (known[q].size() > i && known[q][i] && !(known[p].size() > i && known[p][i])) {
        apply(rep[p], h.ops[i]);
        known[p].resize(h.ops.size());
        known[p][i] = true;
        vv[p].merge(after(h.ops[i]));
      }
    }
    rep[p].checkout(vv[p], false);
    h.versions.push_back(vv[p]);
  }
  // Peer p makes `op` (its deps, id and positions set at p's version).
  void make(int p, TextOp op) {
    apply(rep[p], op);
    vv[p] = after(op);
    rep[p].checkout(vv[p], false);
    h.ops.push_back(std::move(op));
    known[p].resize(h.ops.size());
    known[p].back() = true;
    h.versions.push_back(vv[p]);
  }
  TrackerHistory finish() {
    for (const TextOp& op : h.ops) h.all.merge(after(op));
    return std::move(h);
  }
};

TrackerHistory make_history(std::uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  HistoryPeers peers;
  constexpr int kPeers = HistoryPeers::kPeers;
  std::vector<Tracker>& rep = peers.rep;
  std::vector<VersionVector>& vv = peers.vv;
  std::uint32_t next_value = 0;
  Lamport lamport = 0;
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  for (int step = 0; step < steps; ++step) {
    int p = static_cast<int>(pick(kPeers - 1));
    PeerID peer = static_cast<PeerID>(p + 1);
    if (pick(4) == 0 && !peers.h.ops.empty()) {
      peers.take_in(p, static_cast<int>(pick(kPeers - 1)));
      continue;
    }
    std::vector<std::uint32_t> text = tracker_text_of(rep[p]);
    TextOp op;
    op.deps = vv[p];
    Counter counter = vv[p].counter_of(peer);
    if (text.empty() || pick(2) != 0) {
      op.len = static_cast<std::uint32_t>(pick(2) + 1);
      op.pos = pick(text.size());
      // Same-place inserts are what the order must settle: favour the ends and the middle.
      if (pick(3) == 0) op.pos = 0;
      op.chunk = RichtextChunk{next_value, next_value + op.len};
      next_value += op.len;
    } else {
      op.insert = false;
      op.pos = pick(text.size() - 1);
      auto at = rep[p].rope().id_span_at(op.pos);
      op.target = at->first;
      op.len = static_cast<std::uint32_t>(std::min<std::uint64_t>(pick(2) + 1, at->second));
      op.reversed = op.len > 1 && pick(1) == 0;
    }
    op.id = IdFull{peer, lamport, counter};
    lamport += op.len;
    peers.make(p, std::move(op));
  }
  return peers.finish();
}

bool ready(const TrackerHistory& h, const std::vector<bool>& done, std::size_t i) {
  if (done[i]) return false;
  for (std::size_t j = 0; j < h.ops.size(); ++j) {
    if (done[j]) continue;
    const TextOp& o = h.ops[j];
    // j must come first when i's version holds it.
    if (h.ops[i].deps.counter_of(o.id.peer) > o.id.counter) return false;
    if (o.id.peer == h.ops[i].id.peer && o.id.counter < h.ops[i].id.counter) return false;
  }
  return true;
}

void all_orders(const TrackerHistory& h, std::vector<bool>& done, std::vector<std::size_t>& order,
                const std::function<void(const std::vector<std::size_t>&)>& visit) {
  if (order.size() == h.ops.size()) {
    visit(order);
    return;
  }
  for (std::size_t i = 0; i < h.ops.size(); ++i) {
    if (!ready(h, done, i)) continue;
    done[i] = true;
    order.push_back(i);
    all_orders(h, done, order, visit);
    order.pop_back();
    done[i] = false;
  }
}

std::vector<std::size_t> random_order(const TrackerHistory& h, std::mt19937& rng) {
  std::vector<bool> done(h.ops.size());
  std::vector<std::size_t> order;
  while (order.size() < h.ops.size()) {
    std::vector<std::size_t> can;
    for (std::size_t i = 0; i < h.ops.size(); ++i) {
      if (ready(h, done, i)) can.push_back(i);
    }
    std::size_t i = can[std::uniform_int_distribution<std::size_t>(0, can.size() - 1)(rng)];
    done[i] = true;
    order.push_back(i);
  }
  return order;
}

std::vector<std::size_t> in_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

TEST(TrackerConvergence, EveryOrderOfSmallHistoriesGivesOneText) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    TrackerHistory h = make_history(seed, 7);
    std::vector<std::uint32_t> want = replay(h.ops, in_order(h.ops.size()), h.all);
    std::vector<bool> done(h.ops.size());
    std::vector<std::size_t> order;
    int seen = 0;
    all_orders(h, done, order, [&](const std::vector<std::size_t>& o) {
      ++seen;
      EXPECT_EQ(replay(h.ops, o, h.all), want) << "seed " << seed;
    });
    EXPECT_GT(seen, 0);
  }
}

TEST(TrackerConvergence, SeededOrdersOfLargeHistoriesGiveOneText) {
  for (std::uint32_t seed = 100; seed < 106; ++seed) {
    TrackerHistory h = make_history(seed, 300);
    std::vector<std::uint32_t> want = replay(h.ops, in_order(h.ops.size()), h.all);
    std::mt19937 rng(seed);
    for (int round = 0; round < 4; ++round) {
      EXPECT_EQ(replay(h.ops, random_order(h, rng), h.all), want) << "seed " << seed;
    }
  }
}

std::vector<std::uint32_t> apply_steps(const std::vector<std::uint32_t>& text, std::span<const RopeDelta> steps) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  for (const RopeDelta& s : steps) {
    switch (s.kind) {
      case RopeDelta::Kind::Retain:
        for (std::uint64_t i = 0; i < s.len && at < text.size(); ++i) out.push_back(text[at++]);
        break;
      case RopeDelta::Kind::Delete:
        at += s.len;
        break;
      case RopeDelta::Kind::Insert:
        for (std::uint32_t v = s.chunk.start; v < s.chunk.end; ++v) out.push_back(v);
        break;
    }
  }
  while (at < text.size()) out.push_back(text[at++]);
  return out;
}

TEST(TrackerConvergence, DifferenceTurnsOneVersionIntoAnother) {
  for (std::uint32_t seed = 200; seed < 206; ++seed) {
    TrackerHistory h = make_history(seed, 200);
    Tracker t;
    for (const TextOp& op : h.ops) apply(t, op);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
    for (int round = 0; round < 30; ++round) {
      const VersionVector& from = h.versions[any(rng)];
      const VersionVector& to = h.versions[any(rng)];
      ASSERT_TRUE(t.try_checkout(to, false).has_value());
      std::vector<std::uint32_t> want = tracker_text_of(t);
      ASSERT_TRUE(t.try_checkout(from, false).has_value());
      std::vector<std::uint32_t> old = tracker_text_of(t);
      ASSERT_TRUE(t.try_checkout(to, true).has_value());
      auto steps = t.try_diff();
      ASSERT_TRUE(steps.has_value());
      for (const RopeDelta& s : *steps) {
        if (s.kind == RopeDelta::Kind::Insert) {
          ASSERT_TRUE(s.chunk.is_text());
        }
      }
      EXPECT_EQ(apply_steps(old, *steps), want) << "seed " << seed << " round " << round;
      EXPECT_EQ(t.current_vv(), from);
    }
  }
}


// The text of a version by the plain walk: a fresh tracker given only the operations inside it.
std::vector<std::uint32_t> text_at_by_walk(const TrackerHistory& h, const VersionVector& at) {
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < h.ops.size(); ++i) {
    if (at.counter_of(h.ops[i].id.peer) >= h.ops[i].id.counter + static_cast<Counter>(h.ops[i].len)) inside.push_back(i);
  }
  return replay(h.ops, inside, at);
}

// One tracker holding a whole history moved back and forth between versions far apart and near:
// after every move its text must be the plain walk's, and every cached length in its tree (many
// leaves change at once, sharing ancestors) must equal a recompute from the leaves (nodes left
// underfull by the rope's cuts are allowed). Differences
// made on the second status are checked the same way and cleared again.
TEST(TrackerConvergence, CheckoutsBackAndForthMatchThePlainWalk) {
  for (std::uint32_t seed = 300; seed < 305; ++seed) {
    TrackerHistory h = make_history(seed, 400);
    Tracker t;
    for (const TextOp& op : h.ops) apply(t, op);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
    std::size_t at = h.versions.size() - 1;
    for (int round = 0; round < 40; ++round) {
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      // Alternate long jumps with short steps to a neighbouring version.
      if (round % 2 == 0) {
        at = any(rng);
      } else {
        at = std::min(h.versions.size() - 1, at + std::uniform_int_distribution<std::size_t>(0, 3)(rng));
      }
      const VersionVector& to = h.versions[at];
      const VersionVector from = t.current_vv();
      const std::vector<std::uint32_t> old = tracker_text_of(t);
      ASSERT_TRUE(t.try_checkout(to, true).has_value()) << where;
      EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where << " (second status)";
      auto steps = t.try_diff();
      ASSERT_TRUE(steps.has_value()) << where;
      const std::vector<std::uint32_t> want = text_at_by_walk(h, to);
      EXPECT_EQ(apply_steps(old, *steps), want) << where;
      EXPECT_EQ(t.current_vv(), from) << where;
      ASSERT_TRUE(t.try_checkout(to, false).has_value()) << where;
      EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
      EXPECT_EQ(tracker_text_of(t), want) << where;
    }
  }
}

// Every unit in the rope's order with its id and visibility: two trackers that hold the same
// state list the same units, however their spans are cut. A run of unknown content, which these
// histories never cut, is one entry.
struct UnitState {
  ID id;
  bool future = false;
  std::int16_t delete_times = 0;
  bool marked = false;
  std::uint64_t run = 1;
  friend bool operator==(const UnitState&, const UnitState&) = default;
};
std::vector<UnitState> units_of(const Tracker& t) {
  std::vector<UnitState> out;
  t.rope().tree().for_each([&](LeafIndex, const FugueSpan& s) {
    if (s.content.is_unknown()) {
      out.push_back(UnitState{ID{s.id.peer, s.id.counter}, s.status.future, s.status.delete_times,
                              s.diff_status.has_value(), s.rle_len()});
      return;
    }
    for (std::uint64_t k = 0; k < s.rle_len(); ++k) {
      out.push_back(UnitState{ID{s.id.peer, s.id.counter + static_cast<Counter>(k)}, s.status.future,
                              s.status.delete_times, s.diff_status.has_value(), 1});
    }
  });
  return out;
}

// After a difference the tracker is checked out at the version the difference went to: the marks
// then become the visibility. Whatever happens between the two (another checkout, a second
// difference, a new operation, a pinned replay) must leave the tracker exactly as a twin that
// only ever made plain checkouts, unit by unit, and with the same version.
TEST(TrackerConvergence, ACheckoutAfterADifferenceEqualsAPlainOne) {
  enum class Between { nothing, other_checkout, other_difference, new_operation, pinned_replay };
  for (Between between : {Between::nothing, Between::other_checkout, Between::other_difference,
                          Between::new_operation, Between::pinned_replay}) {
    for (std::uint32_t seed = 700; seed < 704; ++seed) {
      const std::string where = "case " + std::to_string(static_cast<int>(between)) + " seed " + std::to_string(seed);
      TrackerHistory h = make_history(seed, 150);
      Tracker t, twin;
      for (const TextOp& op : h.ops) {
        apply(t, op);
        apply(twin, op);
      }
      std::mt19937 rng(seed);
      std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
      for (int round = 0; round < 12; ++round) {
        const VersionVector& from = h.versions[any(rng)];
        VersionVector to = h.versions[any(rng)];
        const VersionVector& other = h.versions[any(rng)];
        ASSERT_TRUE(t.try_checkout(from, false).has_value()) << where;
        ASSERT_TRUE(twin.try_checkout(from, false).has_value()) << where;
        ASSERT_TRUE(t.try_checkout(to, true).has_value()) << where;
        switch (between) {
          case Between::nothing:
            break;
          case Between::other_checkout:
            ASSERT_TRUE(t.try_checkout(other, false).has_value()) << where;
            ASSERT_TRUE(twin.try_checkout(other, false).has_value()) << where;
            break;
          case Between::other_difference:
            ASSERT_TRUE(t.try_checkout(other, true).has_value()) << where;
            break;
          case Between::new_operation: {
            // An insert made at the difference's start by a peer of its own, then taken in.
            TextOp op = ins(static_cast<PeerID>(10 + round), 0, 0, 1000000u + static_cast<std::uint32_t>(round), from);
            apply(t, op);
            apply(twin, op);
            to.merge(after(op));
            break;
          }
          case Between::pinned_replay:
            ASSERT_TRUE(t.try_begin_pinned_replay().has_value()) << where;
            ASSERT_TRUE(t.try_checkout(other, false).has_value()) << where;
            ASSERT_TRUE(t.try_end_pinned_replay().has_value()) << where;
            break;
        }
        ASSERT_TRUE(t.try_checkout(to, false).has_value()) << where;
        ASSERT_TRUE(twin.try_checkout(to, false).has_value()) << where;
        // The twin never marked anything; marks left on `t` say nothing about its visibility.
        std::vector<UnitState> got = units_of(t), want = units_of(twin);
        for (UnitState& u : got) u.marked = false;
        ASSERT_EQ(got, want) << where << " round " << round;
        EXPECT_EQ(t.current_vv(), twin.current_vv()) << where;
        EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
      }
      EXPECT_EQ(tracker_text_of(t), tracker_text_of(twin)) << where;
    }
  }
}

// The difference from the empty version, made in one pass, must be exactly the steps of the two
// checkouts, and leave the tracker at the version it was asked for. The orders vary, so that the
// tracker's elements are cut and joined differently; the crafted case has a delete that met its
// target before the insert (unknown content given a real id), which the one pass does not cover.
TEST(TrackerConvergence, ADifferenceFromTheEmptyVersionEqualsTheTwoCheckouts) {
  struct Case {
    std::string name;
    std::vector<TextOp> ops;
    std::vector<std::size_t> order;
    std::vector<VersionVector> targets;
    bool general_walk = false;  // the one pass declines and the walk answers
  };
  std::vector<Case> cases;
  for (std::uint32_t seed = 300; seed < 306; ++seed) {
    TrackerHistory h = make_history(seed, 250);
    std::mt19937 rng(seed);
    Case c{"seed " + std::to_string(seed), h.ops, random_order(h, rng), {h.all, VersionVector{}}};
    std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
    for (int i = 0; i < 8; ++i) c.targets.push_back(h.versions[any(rng)]);
    cases.push_back(std::move(c));
  }
  {
    // Peer 2 deletes the first unit of peer 1 before peer 1's insert reaches the tracker.
    TextOp first = ins(1, 0, 0, 7, VersionVector{});
    first.len = 2;
    first.chunk = RichtextChunk{7, 9};
    TextOp del;
    del.insert = false;
    del.id = IdFull{2, 2, 0};
    del.target = ID{1, 0};
    del.deps = after(first);
    TextOp more = ins(2, 1, 1, 20, after(del));
    cases.push_back(Case{"a delete before its insert", {first, del, more}, {1, 2}, {after(more), after(del)}, true});
  }
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < c.targets.size(); ++k) {
      const VersionVector& to = c.targets[k];
      Tracker one_pass, walked;
      for (std::size_t i : c.order) {
        apply(one_pass, c.ops[i]);
        apply(walked, c.ops[i]);
      }
      ASSERT_TRUE(walked.try_checkout(VersionVector{}, false).has_value());
      ASSERT_TRUE(walked.try_checkout(to, true).has_value());
      auto want = walked.try_diff();
      std::uint64_t visited = 0;
      EXPECT_EQ(one_pass.rope().steps_from_empty(visited).has_value(), !c.general_walk) << c.name;
      auto got = one_pass.try_diff_from_empty(to);
      ASSERT_TRUE(want.has_value() && got.has_value()) << c.name;
      EXPECT_EQ(*got, *want) << c.name << " target " << k;
      EXPECT_EQ(one_pass.current_vv(), to) << c.name << " target " << k;
      ASSERT_TRUE(walked.try_checkout(to, false).has_value());
      EXPECT_EQ(tracker_text_of(one_pass), tracker_text_of(walked)) << c.name << " target " << k;
    }
  }
}

// ---- pinned replays: fed at the senders' versions, left where they began ----

// A receiver takes the operations of a random history in a random causal order, in imports of
// one to three operations. Each import is fed in a pinned replay (each operation at its own
// version, with now and then a checkout to some other version on the way), then its difference
// from the receiver's version before to after is made. After every import: the tracker stands
// at the version before with exactly the plain walk's text there, the difference turns that text
// into the plain walk's text after, every cached length equals a recompute from the leaves, and
// no diff status is left set. At the end the versions the history passed through read as the
// plain walk.
TEST(TrackerPinnedReplay, AnImportFedAtItsSendersVersionsEndsWhereItBegan) {
  for (std::uint32_t seed = 400; seed < 405; ++seed) {
    TrackerHistory h = make_history(seed, 200);
    std::mt19937 rng(seed);
    const std::vector<std::size_t> order = random_order(h, rng);
    std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
    Tracker t;
    VersionVector receiver;
    for (std::size_t k = 0; k < order.size();) {
      const std::string where = "seed " + std::to_string(seed) + " import at " + std::to_string(k);
      const std::size_t n = std::min<std::size_t>(order.size() - k, std::uniform_int_distribution<std::size_t>(1, 3)(rng));
      ASSERT_TRUE(t.try_checkout(receiver, false).has_value()) << where;
      const std::vector<std::uint32_t> before = tracker_text_of(t);
      ASSERT_TRUE(t.try_begin_pinned_replay().has_value()) << where;
      EXPECT_TRUE(t.in_pinned_replay());
      VersionVector after_import = receiver;
      for (std::size_t m = 0; m < n; ++m) {
        // A detour the import does not need must not change where it ends either.
        if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
          VersionVector detour = h.versions[any(rng)];
          detour.intersect_with(t.applied_vv());
          ASSERT_TRUE(t.try_checkout(detour, false).has_value()) << where;
        }
        const TextOp& op = h.ops[order[k + m]];
        apply(t, op);
        after_import.merge(after(op));
      }
      ASSERT_TRUE(t.try_end_pinned_replay().has_value()) << where;
      EXPECT_FALSE(t.in_pinned_replay());
      EXPECT_EQ(t.current_vv(), receiver) << where;
      EXPECT_EQ(t.rope().tree().tree_cache().b, 0) << where << ": a diff status is left set";
      EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
      EXPECT_EQ(before, text_at_by_walk(h, receiver)) << where;
      EXPECT_EQ(tracker_text_of(t), before) << where;
      ASSERT_TRUE(t.try_checkout(receiver, false).has_value()) << where;
      ASSERT_TRUE(t.try_checkout(after_import, true).has_value()) << where;
      auto steps = t.try_diff();
      ASSERT_TRUE(steps.has_value()) << where;
      EXPECT_EQ(apply_steps(before, *steps), text_at_by_walk(h, after_import)) << where;
      receiver = std::move(after_import);
      k += n;
    }
    for (std::size_t i = 0; i < h.versions.size(); i += 5) {
      const VersionVector& v = h.versions[i];
      ASSERT_TRUE(t.try_checkout(v, false).has_value());
      EXPECT_EQ(tracker_text_of(t), text_at_by_walk(h, v)) << "seed " << seed;
    }
  }
}

// The cases a pinned unit must get right, each fed in one pinned replay from a version that
// already holds "ab" of peer 1: what the tracker shows afterwards is the version before, and a
// checkout to the version after shows the plain result.
TEST(TrackerPinnedReplay, UnitsChangedTwiceOrInsertedMeanwhileGoBackToTheirFirstVisibility) {
  const TextOp base = [] {
    TextOp op = ins(1, 0, 0, 10, VersionVector{});
    op.len = 2;
    op.chunk = RichtextChunk{10, 12};
    return op;
  }();
  const auto del = [](PeerID peer, Counter counter, std::uint64_t pos, ID target, std::uint32_t len, VersionVector deps) {
    TextOp op;
    op.insert = false;
    op.id = IdFull{peer, static_cast<Lamport>(counter + 10), counter};
    op.pos = pos;
    op.target = target;
    op.len = len;
    op.deps = std::move(deps);
    return op;
  };
  struct Case {
    std::string name;
    std::vector<TextOp> fed;                 // in the pinned replay, in this order
    std::vector<std::uint32_t> after_text;   // at the version after all of them
  };
  const VersionVector at_base = after(base);
  const TextOp x = ins(2, 0, 1, 20, at_base);                      // "a x b"
  const TextOp y = ins(3, 0, 1, 30, at_base);                      // concurrent with x, same place
  const TextOp del_x = del(2, 1, 1, ID{2, 0}, 1, after(x));        // x deleted by its own author
  const TextOp del_a2 = del(2, 1, 0, ID{1, 0}, 1, after(x));       // "a" deleted on peer 2
  const TextOp del_a3 = del(3, 1, 0, ID{1, 0}, 1, after(y));             // and concurrently on peer 3
  const std::vector<Case> cases{
      {"an insert", {x}, {10, 20, 11}},
      {"an insert deleted in the same replay", {x, del_x}, {10, 11}},
      {"two concurrent inserts at one place", {x, y}, {10, 20, 30, 11}},
      {"one unit deleted twice concurrently", {x, y, del_a2, del_a3}, {20, 30, 11}},
      {"a delete of both units", {del(2, 0, 0, ID{1, 0}, 2, at_base)}, {}},
  };
  for (const Case& c : cases) {
    Tracker t;
    apply(t, base);
    ASSERT_TRUE(t.try_begin_pinned_replay().has_value()) << c.name;
    VersionVector all = at_base;
    for (const TextOp& op : c.fed) {
      apply(t, op);
      all.merge(after(op));
    }
    ASSERT_TRUE(t.try_end_pinned_replay().has_value()) << c.name;
    EXPECT_EQ(t.current_vv(), at_base) << c.name;
    EXPECT_EQ(tracker_text_of(t), (std::vector<std::uint32_t>{10, 11})) << c.name;
    EXPECT_EQ(t.rope().tree().check_invariants(0), "") << c.name;
    ASSERT_TRUE(t.try_checkout(all, false).has_value()) << c.name;
    EXPECT_EQ(tracker_text_of(t), c.after_text) << c.name;
  }
}

// A difference inside a pinned replay would read the kept statuses as a second version: it is
// refused, the tracker is broken, and so is beginning a replay inside another.
TEST(TrackerPinnedReplay, ADifferenceOrASecondBeginInsideIsRefused) {
  {
    Tracker t;
    ASSERT_TRUE(t.try_begin_pinned_replay().has_value());
    EXPECT_FALSE(t.try_checkout(VersionVector{}, true).has_value());
    EXPECT_TRUE(t.is_broken());
  }
  {
    Tracker t;
    ASSERT_TRUE(t.try_begin_pinned_replay().has_value());
    EXPECT_FALSE(t.try_diff().has_value());
    EXPECT_TRUE(t.is_broken());
  }
  {
    Tracker t;
    ASSERT_TRUE(t.try_begin_pinned_replay().has_value());
    EXPECT_FALSE(t.try_begin_pinned_replay().has_value());
    EXPECT_TRUE(t.is_broken());
  }
  {
    Tracker t;
    EXPECT_FALSE(t.try_end_pinned_replay().has_value());
    EXPECT_TRUE(t.is_broken());
  }
}

// ---- head replays: an import counted at the receiver's version, placed at the sender's ----

// The steps as runs: lengths of neighbouring retains and deletes summed, inserted units listed
// with their ids, so that two walks over differently cut spans compare equal exactly when they
// describe the same change the same way.
struct StepRun {
  RopeDelta::Kind kind = RopeDelta::Kind::Retain;
  std::uint64_t len = 0;
  std::vector<std::pair<std::uint32_t, ID>> units;
  friend bool operator==(const StepRun&, const StepRun&) = default;
};
std::vector<StepRun> runs_of(std::span<const RopeDelta> steps) {
  std::vector<StepRun> out;
  for (const RopeDelta& s : steps) {
    if (out.empty() || out.back().kind != s.kind) out.push_back(StepRun{s.kind, 0, {}});
    StepRun& run = out.back();
    if (s.kind != RopeDelta::Kind::Insert) {
      run.len += s.len;
      continue;
    }
    for (std::uint32_t k = 0; k < s.chunk.end - s.chunk.start; ++k) {
      run.units.emplace_back(s.chunk.start + k, ID{s.id.peer, s.id.counter + static_cast<Counter>(k)});
    }
  }
  return out;
}

// The visible text units at the head, in order.
std::vector<std::uint32_t> head_text_of(const Tracker& t) {
  std::vector<std::uint32_t> out;
  t.rope().tree().for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.head.is_active() || !s.content.is_text()) return;
    for (std::uint32_t v = s.content.start; v < s.content.end; ++v) out.push_back(v);
  });
  return out;
}

// Fed as an import feeds: readied at the operation's own version, placed at the head when that
// version holds everything the tracker holds.
::testing::AssertionResult feed_at_own_version(Tracker& t, const TextOp& op) {
  if (!t.try_checkout_for_op(op.deps)) return ::testing::AssertionFailure() << "readying refused";
  Result<void> r = op.insert ? t.try_insert(op.pos, op.chunk, op.id)
                             : t.try_delete(ID{op.id.peer, op.id.counter}, op.target, op.pos, op.len, op.reversed);
  if (!r) return ::testing::AssertionFailure() << r.error().to_string();
  return ::testing::AssertionSuccess();
}

// A causal order in which the next operation comes from the peer of the one before whenever it
// can with odds 5 to 1, so that runs from one sender and switches between senders both occur.
std::vector<std::size_t> order_with_runs(const TrackerHistory& h, std::mt19937& rng) {
  std::vector<bool> done(h.ops.size());
  std::vector<std::size_t> order;
  PeerID last = 0;
  while (order.size() < h.ops.size()) {
    std::vector<std::size_t> can, same;
    for (std::size_t i = 0; i < h.ops.size(); ++i) {
      if (!ready(h, done, i)) continue;
      can.push_back(i);
      if (h.ops[i].id.peer == last) same.push_back(i);
    }
    const bool stay = !same.empty() && std::uniform_int_distribution<int>(0, 5)(rng) != 0;
    const std::vector<std::size_t>& from = stay ? same : can;
    std::size_t i = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    done[i] = true;
    order.push_back(i);
    last = h.ops[i].id.peer;
  }
  return order;
}

// What the receiver (peer 1) is given, in order: one of its own operations, or an import of
// the others' operations.
struct Delivery {
  bool local = false;
  std::vector<std::size_t> ops;
};

// The others' operations of `order` in imports of one to three, the receiver's own where they
// fall (not always made on everything fed before them).
std::vector<Delivery> deliveries_in_order(const TrackerHistory& h, const std::vector<std::size_t>& order, std::mt19937& rng) {
  std::vector<Delivery> out;
  std::size_t room = 0;
  for (std::size_t i : order) {
    if (h.ops[i].id.peer == 1) {
      out.push_back(Delivery{true, {i}});
      room = 0;
      continue;
    }
    if (room == 0) {
      out.push_back(Delivery{false, {}});
      room = std::uniform_int_distribution<std::size_t>(1, 3)(rng);
    }
    out.back().ops.push_back(i);
    --room;
  }
  return out;
}

// The receiver as a live author: before each of its own operations it has been given exactly
// what that operation was made on, so each is made on everything the receiver holds.
std::vector<Delivery> deliveries_of_an_author(const TrackerHistory& h, std::mt19937& rng) {
  std::vector<std::size_t> order;
  std::vector<bool> fed(h.ops.size());
  auto take_in = [&](const VersionVector& upto) {
    for (std::size_t j = 0; j < h.ops.size(); ++j) {
      if (!fed[j] && upto.counter_of(h.ops[j].id.peer) >= h.ops[j].id.counter + static_cast<Counter>(h.ops[j].len)) {
        fed[j] = true;
        order.push_back(j);
      }
    }
  };
  for (std::size_t i = 0; i < h.ops.size(); ++i) {
    if (h.ops[i].id.peer != 1) continue;
    take_in(h.ops[i].deps);
    fed[i] = true;
    order.push_back(i);
  }
  take_in(h.all);
  return deliveries_in_order(h, order, rng);
}

// Feeds the deliveries: the receiver's own operations as they come (they change the head at
// once: the document shows them already), each import in a head replay. After each import the
// replay's steps must be exactly a fresh tracker's difference between the receiver's versions
// before and after, the head must show the version after, the status the version the tracker
// stands at, and every cache must equal a recompute. An operation made on everything the tracker
// holds must not move it. Returns how many of the receiver's operations were placed at the head.
std::size_t check_head_replays(const TrackerHistory& h, const std::vector<Delivery>& plan, const std::string& name) {
  Tracker t;
  VersionVector receiver;
  std::size_t placed_at_head = 0;
  for (std::size_t d = 0; d < plan.size(); ++d) {
    const std::string where = name + " delivery " + std::to_string(d);
    const Delivery& delivery = plan[d];
    if (delivery.local) {
      const TextOp& op = h.ops[delivery.ops[0]];
      const bool on_all = t.applied_vv() <= op.deps;
      const VersionVector stood = t.current_vv();
      EXPECT_TRUE(feed_at_own_version(t, op)) << where;
      if (on_all) {
        EXPECT_EQ(t.current_vv(), stood) << where << ": an operation on everything moved the tracker";
        ++placed_at_head;
      }
      receiver.merge(after(op));
      continue;
    }
    VersionVector to = receiver;
    EXPECT_TRUE(t.try_begin_head_replay().has_value()) << where;
    EXPECT_TRUE(t.in_head_replay());
    for (std::size_t i : delivery.ops) {
      EXPECT_TRUE(feed_at_own_version(t, h.ops[i])) << where;
      to.merge(after(h.ops[i]));
    }
    auto steps = t.try_end_head_replay();
    if (!steps) {
      ADD_FAILURE() << where << ": " << steps.error().to_string();
      return placed_at_head;
    }
    EXPECT_FALSE(t.in_head_replay());
    Tracker fresh;
    for (const TextOp& op : h.ops) {
      if (to.counter_of(op.id.peer) >= op.id.counter + static_cast<Counter>(op.len)) apply(fresh, op);
    }
    fresh.checkout(receiver, false);
    fresh.checkout(to, true);
    auto want = fresh.try_diff();
    EXPECT_TRUE(want.has_value());
    if (want) {
      EXPECT_EQ(runs_of(*steps), runs_of(*want)) << where;
    }
    const std::vector<std::uint32_t> after_import = text_at_by_walk(h, to);
    EXPECT_EQ(apply_steps(text_at_by_walk(h, receiver), *steps), after_import) << where;
    EXPECT_EQ(head_text_of(t), after_import) << where;
    EXPECT_EQ(tracker_text_of(t), text_at_by_walk(h, t.current_vv())) << where;
    EXPECT_EQ(t.rope().tree().tree_cache().b, 0) << where << ": a mark is left set";
    EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
    receiver = std::move(to);
  }
  // The status still moves anywhere the history went.
  for (std::size_t i = 0; i < h.versions.size(); i += 7) {
    EXPECT_TRUE(t.try_checkout(h.versions[i], false).has_value());
    EXPECT_EQ(tracker_text_of(t), text_at_by_walk(h, h.versions[i])) << name;
  }
  return placed_at_head;
}

// Random three-peer histories delivered to peer 1 two ways: in a causal order with runs from one
// sender and switches (its own operations wherever they fall), and as a live author receives
// them (its own operations each made on all it holds, so all placed at the head).
TEST(TrackerHeadReplay, EachImportEqualsAFreshTrackersDifferenceAtTheReceiver) {
  for (std::uint32_t seed = 500; seed < 506; ++seed) {
    TrackerHistory h = make_history(seed, 200);
    std::mt19937 rng(seed);
    const std::string name = "seed " + std::to_string(seed);
    check_head_replays(h, deliveries_in_order(h, order_with_runs(h, rng), rng), name + " in runs");
    const std::vector<Delivery> live = deliveries_of_an_author(h, rng);
    const auto own = static_cast<std::size_t>(std::count_if(live.begin(), live.end(), [](const Delivery& d) { return d.local; }));
    EXPECT_EQ(check_head_replays(h, live, name + " live"), own) << name << ": an own operation was not placed at the head";
  }
}

// A head replay excludes the other uses of the marks: each misuse is refused and breaks the
// tracker, which its owner then rebuilds.
TEST(TrackerHeadReplay, MisusesAreRefused) {
  struct Case {
    const char* name;
    std::function<bool(Tracker&)> misuse;
  };
  const std::vector<Case> cases = {
      {"a difference on the status inside", [](Tracker& t) {
         return t.try_begin_head_replay().has_value() && !t.try_checkout(VersionVector{}, true).has_value();
       }},
      {"a walk of the status's difference inside", [](Tracker& t) {
         return t.try_begin_head_replay().has_value() && !t.try_diff().has_value();
       }},
      {"a second begin", [](Tracker& t) {
         return t.try_begin_head_replay().has_value() && !t.try_begin_head_replay().has_value();
       }},
      {"a pinned replay inside", [](Tracker& t) {
         return t.try_begin_head_replay().has_value() && !t.try_begin_pinned_replay().has_value();
       }},
      {"a head replay inside a pinned one", [](Tracker& t) {
         return t.try_begin_pinned_replay().has_value() && !t.try_begin_head_replay().has_value();
       }},
      {"an end without a begin", [](Tracker& t) { return !t.try_end_head_replay().has_value(); }},
  };
  for (const Case& c : cases) {
    Tracker t;
    EXPECT_TRUE(c.misuse(t)) << c.name;
    EXPECT_TRUE(t.is_broken()) << c.name;
  }
}

// One import fed in a head replay, table by table, from a tracker holding "ab" of peer 1 and
// standing at the sender's version: the steps at the receiver's version, and the texts after.
TEST(TrackerHeadReplay, ConcurrentEditsOfTheReceiverAreCountedInTheSteps) {
  const VersionVector none;
  const VersionVector ab{{1, 2}};
  TextOp base = ins(1, 0, 0, 10, none);
  base.len = 2;
  base.chunk = RichtextChunk{10, 12};
  struct Case {
    const char* name;
    std::vector<TextOp> local;  // the receiver's own, on everything it holds
    std::vector<TextOp> import;
    std::vector<std::uint32_t> receiver_before;
    std::vector<std::uint32_t> receiver_after;
  };
  auto del = [](PeerID peer, Counter counter, std::uint64_t pos, ID target, VersionVector deps) {
    TextOp op;
    op.insert = false;
    op.id = IdFull{peer, static_cast<Lamport>(counter + 10), counter};
    op.pos = pos;
    op.target = target;
    op.deps = std::move(deps);
    return op;
  };
  const std::vector<Case> cases = {
      {"an insert after the receiver's own", {ins(1, 2, 1, 20, ab)}, {ins(2, 0, 2, 30, ab)}, {10, 20, 11}, {10, 20, 11, 30}},
      {"an insert where the receiver typed", {ins(1, 2, 1, 20, ab)}, {ins(2, 0, 1, 30, ab)}, {10, 20, 11}, {10, 20, 30, 11}},
      {"a delete of a unit the receiver deleted", {del(1, 2, 0, ID{1, 0}, ab)}, {del(2, 0, 0, ID{1, 0}, ab)}, {11}, {11}},
      {"a delete beside the receiver's delete", {del(1, 2, 0, ID{1, 0}, ab)}, {del(2, 0, 1, ID{1, 1}, ab)}, {11}, {}},
      {"an insert and its own delete", {ins(1, 2, 2, 20, ab)},
       {ins(2, 0, 0, 30, ab), del(2, 1, 0, ID{2, 0}, VersionVector{{1, 2}, {2, 1}})}, {10, 11, 20}, {10, 11, 20}},
      {"nothing of the receiver's own", {}, {ins(2, 0, 1, 30, ab)}, {10, 11}, {10, 30, 11}},
  };
  for (const Case& c : cases) {
    Tracker t;
    apply(t, base);
    // The tracker stands at the sender's version, as after an earlier import from it.
    ASSERT_TRUE(t.try_checkout(ab, false).has_value());
    VersionVector receiver = ab;
    for (const TextOp& op : c.local) {
      ASSERT_TRUE(feed_at_own_version(t, op)) << c.name;
      receiver.merge(after(op));
    }
    EXPECT_EQ(t.current_vv(), ab) << c.name << ": the receiver's own edits moved the tracker";
    EXPECT_EQ(head_text_of(t), c.receiver_before) << c.name;
    ASSERT_TRUE(t.try_begin_head_replay().has_value()) << c.name;
    for (const TextOp& op : c.import) ASSERT_TRUE(feed_at_own_version(t, op)) << c.name;
    auto steps = t.try_end_head_replay();
    ASSERT_TRUE(steps.has_value()) << c.name;
    EXPECT_EQ(apply_steps(c.receiver_before, *steps), c.receiver_after) << c.name;
    EXPECT_EQ(head_text_of(t), c.receiver_after) << c.name;
    EXPECT_EQ(t.rope().tree().check_invariants(0), "") << c.name;
  }
}

// ---- the id index against the rope under random splits ----

// Every unit the rope holds is found by its id in the leaf that holds it (the unknown run checked
// at its ends only: it holds a billion units).
void expect_index_matches_rope(const Tracker& t, const std::string& where) {
  std::size_t wrong = 0;
  t.rope().for_each([&](LeafIndex leaf, const FugueSpan& s) {
    const std::uint64_t n = s.rle_len();
    auto check = [&](std::uint64_t k) {
      const ID id{s.id.peer, static_cast<Counter>(s.id.counter + static_cast<Counter>(k))};
      if (t.id_to_cursor().get_insert(id) != std::optional<LeafIndex>(leaf) && ++wrong <= 3) {
        ADD_FAILURE() << where << ": unit " << id.counter << "@" << id.peer << " is not found in its leaf";
      }
    };
    if (s.id.peer == kPeerIdMax) {
      check(0);
      check(n - 1);
      return;
    }
    for (std::uint64_t k = 0; k < n; ++k) check(k);
  });
  EXPECT_EQ(wrong, 0u) << where;
}

TEST(TrackerIdIndex, EveryUnitIsFoundInItsLeafAfterRandomSplits) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
    Tracker t;
    std::vector<VersionVector> seen{VersionVector{}};
    std::uint32_t value = 0;
    Lamport lamport = 0;
    for (int step = 0; step < 90; ++step) {
      const PeerID peer = static_cast<PeerID>(pick(2) + 1);
      const std::uint64_t visible = tracker_text_of(t).size();
      const std::uint64_t kind = pick(9);
      if (kind <= 2) {
        // A typed run, one unit per insert: it grows one element and shares fragments.
        const std::uint64_t at = pick(visible);
        const std::uint64_t keys = pick(599) + 1;
        for (std::uint64_t k = 0; k < keys; ++k) {
          const Counter c = t.applied_vv().counter_of(peer);
          t.insert(at + k, RichtextChunk{value, value + 1}, IdFull{peer, lamport++, c}, true);
          ++value;
        }
      } else if (kind <= 4) {
        // A paste, cut into fragments of the index.
        const auto len = static_cast<std::uint32_t>(pick(699) + 1);
        const Counter c = t.applied_vv().counter_of(peer);
        t.insert(pick(visible), RichtextChunk{value, value + len}, IdFull{peer, lamport, c}, true);
        value += len;
        lamport += len;
      } else if (kind <= 6 && visible > 0) {
        const std::uint64_t pos = pick(visible - 1);
        auto target = t.rope().id_span_at(pos);
        ASSERT_TRUE(target.has_value());
        const std::uint64_t len = std::min<std::uint64_t>(pick(300) + 1, target->second);
        const Counter c = t.applied_vv().counter_of(peer);
        t.delete_span(ID{peer, c}, target->first, pos, len, len > 1 && pick(1) == 0);
        lamport += static_cast<Lamport>(len);
      } else if (kind == 7) {
        // Back to an earlier version: later edits become future units, cut where versions part.
        t.checkout(seen[pick(seen.size() - 1)], false);
      } else {
        // A difference between two versions marks a second status on the units it crosses.
        t.checkout(seen[pick(seen.size() - 1)], false);
        t.checkout(seen[pick(seen.size() - 1)], true);
        ASSERT_TRUE(t.try_diff().has_value());
        t.checkout(t.current_vv(), false);
      }
      seen.push_back(t.current_vv());
      if (step % 6 == 5) expect_index_matches_rope(t, "seed " + std::to_string(seed) + " step " + std::to_string(step));
    }
    t.checkout(t.applied_vv(), false);
    expect_index_matches_rope(t, "seed " + std::to_string(seed) + " at the end");
  }
}


// Every unit in the rope's order with everything an insert's place depends on: its id, its
// visibility at the status and the head, its mark and both origins (a unit inside a span has the
// unit before it as its left origin). Two trackers that list the same units place every later
// operation alike.
struct PlacedUnit {
  ID id;
  SpanStatus status;
  SpanStatus head;
  std::optional<SpanStatus> mark;
  std::optional<CompactId> origin_left;
  std::optional<CompactId> origin_right;
  friend bool operator==(const PlacedUnit&, const PlacedUnit&) = default;
};
std::vector<PlacedUnit> placed_units_of(const Tracker& t) {
  std::vector<PlacedUnit> out;
  t.rope().tree().for_each([&](LeafIndex, const FugueSpan& s) {
    const std::uint64_t n = s.id.peer == kPeerIdMax ? 1 : s.rle_len();
    for (std::uint64_t k = 0; k < n; ++k) {
      const Counter c = s.id.counter + static_cast<Counter>(k);
      out.push_back(PlacedUnit{ID{s.id.peer, c}, s.status, s.head, s.diff_status,
                               k == 0 ? s.origin_left : CompactId::make(s.id.peer, c - 1), s.origin_right});
    }
  });
  return out;
}

// Authors who mostly type on where they stopped, one or two units per operation, now and then
// erase the unit before their cursor, jump elsewhere, or take in what another author holds:
// the histories where an insert goes on from the last one, between concurrent typing at one
// place and deletes that cut the typed spans.
TrackerHistory make_typing_history(std::uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  HistoryPeers peers;
  constexpr int kPeers = HistoryPeers::kPeers;
  std::vector<std::uint64_t> cursor(kPeers, 0);
  std::uint32_t next_value = 0;
  Lamport lamport = 0;
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  for (int step = 0; step < steps; ++step) {
    const int p = static_cast<int>(pick(kPeers - 1));
    const PeerID peer = static_cast<PeerID>(p + 1);
    if (pick(9) == 0 && !peers.h.ops.empty()) {
      peers.take_in(p, static_cast<int>(pick(kPeers - 1)));
      continue;
    }
    const Tracker& mine = peers.rep[p];
    const std::size_t visible = tracker_text_of(mine).size();
    cursor[p] = std::min<std::uint64_t>(cursor[p], visible);
    const std::uint64_t kind = pick(19);
    TextOp op;
    op.deps = peers.vv[p];
    if (kind < 3 && cursor[p] > 0) {
      // Erase the unit before the cursor.
      op.insert = false;
      op.pos = cursor[p] - 1;
      op.target = mine.rope().id_span_at(op.pos)->first;
      op.len = 1;
      cursor[p] = op.pos;
    } else {
      if (kind == 3 || kind == 4) cursor[p] = pick(visible);
      op.len = static_cast<std::uint32_t>(pick(3) == 0 ? 2 : 1);
      op.pos = cursor[p];
      op.chunk = RichtextChunk{next_value, next_value + op.len};
      next_value += op.len;
      cursor[p] += op.len;
    }
    op.id = IdFull{peer, lamport, op.deps.counter_of(peer)};
    lamport += op.len;
    peers.make(p, std::move(op));
  }
  return peers.finish();
}

// After a whole history went into a tracker and its twin: a head replay ends with the same steps,
// the rope keeps its invariants and its id index, and both show the history's text at its end
// and at random versions, with the same `shape` (units or elements) there.
template <class Shape>
void expect_twins_end_alike(Tracker& t, Tracker& twin, bool head_replay, const TrackerHistory& h, std::mt19937& rng,
                            const std::string& where, Shape shape) {
  if (head_replay) {
    auto steps = t.try_end_head_replay();
    auto twin_steps = twin.try_end_head_replay();
    ASSERT_TRUE(steps.has_value() && twin_steps.has_value()) << where;
    EXPECT_TRUE(std::ranges::equal(*steps, *twin_steps)) << where;
  }
  EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
  expect_index_matches_rope(t, where);
  t.checkout(h.all, false);
  EXPECT_EQ(tracker_text_of(t), replay(h.ops, in_order(h.ops.size()), h.all)) << where;
  std::uniform_int_distribution<std::size_t> any(0, h.versions.size() - 1);
  for (int round = 0; round < 6; ++round) {
    const VersionVector& at = h.versions[any(rng)];
    t.checkout(at, false);
    twin.checkout(at, false);
    EXPECT_EQ(tracker_text_of(t), text_at_by_walk(h, at)) << where;
    EXPECT_EQ(shape(t), shape(twin)) << where;
  }
}

// The ways a replay feeds a tracker, for twin comparisons: checked out to each operation's
// version; readied for it, so that an author's own operations are placed by the head; in random
// causal orders; inside a head replay; inside pinned replays (a new one every fourth operation).
enum class TwinFeed { checkout, readied, random_order, head_replay, pinned };

// Feeds the operations of `h` in `order` into a tracker and its twin alike, as `feed` says,
// `before_twin_op` running on the twin before each of its operations, and compares their `shape`
// (units or elements) after each; every `check_every` operations (0: never) the tracker's rope
// invariants and id index too. A pinned replay still open at the end is ended on both.
template <class Shape, class BeforeTwinOp>
void feed_twins_alike(const TrackerHistory& h, TwinFeed feed, const std::vector<std::size_t>& order, Tracker& t, Tracker& twin,
                      const std::string& where, Shape shape, BeforeTwinOp before_twin_op, std::size_t check_every = 0) {
  if (feed == TwinFeed::head_replay) {
    ASSERT_TRUE(t.try_begin_head_replay().has_value()) << where;
    ASSERT_TRUE(twin.try_begin_head_replay().has_value()) << where;
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    const TextOp& op = h.ops[order[k]];
    const bool pin = feed == TwinFeed::pinned && k % 4 == 0;
    for (Tracker* x : {&t, &twin}) {
      if (pin) {
        if (x->in_pinned_replay()) {
          ASSERT_TRUE(x->try_end_pinned_replay().has_value()) << where;
        }
        ASSERT_TRUE(x->try_begin_pinned_replay().has_value()) << where;
      }
      if (x == &twin) before_twin_op(twin);
      if (feed == TwinFeed::readied || feed == TwinFeed::head_replay) {
        ASSERT_TRUE(x->try_checkout_for_op(op.deps).has_value()) << where;
        if (op.insert) {
          x->insert(op.pos, op.chunk, op.id, true);
        } else {
          x->delete_span(ID{op.id.peer, op.id.counter}, op.target, op.pos, op.len, op.reversed);
        }
      } else {
        apply(*x, op);
      }
    }
    ASSERT_EQ(shape(t), shape(twin)) << where << " op " << k;
    if (check_every != 0 && k % check_every == 0) {
      ASSERT_EQ(t.rope().tree().check_invariants(0), "") << where << " op " << k;
      expect_index_matches_rope(t, where + " op " + std::to_string(k));
    }
  }
  if (feed == TwinFeed::pinned && t.in_pinned_replay()) {
    ASSERT_TRUE(t.try_end_pinned_replay().has_value()) << where;
    ASSERT_TRUE(twin.try_end_pinned_replay().has_value()) << where;
    EXPECT_EQ(shape(t), shape(twin)) << where;
  }
}

// An insert that goes on from the last one takes that insert's place instead of searching: in
// every way a replay feeds the tracker (checked out to each operation's version; readied for it,
// so that an author's own operations are placed by the head; in random causal orders; inside a
// head replay), the tracker must hold exactly the units, visibilities and origins of a twin that
// searches for every insert, and show the same texts at every version afterwards.
TEST(TrackerTypingRuns, AnInsertThatGoesOnFromTheLastOneLandsWhereTheSearchPutsIt) {
  for (TwinFeed feed : {TwinFeed::checkout, TwinFeed::readied, TwinFeed::random_order, TwinFeed::head_replay}) {
    for (std::uint32_t seed = 300; seed < 306; ++seed) {
      const std::string where = "feed " + std::to_string(static_cast<int>(feed)) + " seed " + std::to_string(seed);
      const TrackerHistory h = make_typing_history(seed, 400);
      std::mt19937 rng(seed);
      const std::vector<std::size_t> order = feed == TwinFeed::random_order ? random_order(h, rng) : in_order(h.ops.size());
      Tracker t, twin;
      feed_twins_alike(h, feed, order, t, twin, where, placed_units_of, [](Tracker& x) { x.forget_last_insert(); });
      if (::testing::Test::HasFatalFailure()) return;
      expect_twins_end_alike(t, twin, feed == TwinFeed::head_replay, h, rng, where, placed_units_of);
    }
  }
}

// Every element of the rope in order with all it holds: two trackers fed alike by the two ways of
// finding a place must not differ even in how their units are grouped.
struct ElementShape {
  IdFull id;
  std::optional<CompactId> real_id;
  SpanStatus status;
  std::optional<SpanStatus> mark;
  SpanStatus head;
  std::optional<CompactId> origin_left;
  std::optional<CompactId> origin_right;
  RichtextChunk content;
  friend bool operator==(const ElementShape&, const ElementShape&) = default;
};
std::vector<ElementShape> elements_of(const Tracker& t) {
  std::vector<ElementShape> out;
  t.rope().tree().for_each([&](LeafIndex, const FugueSpan& s) {
    out.push_back(ElementShape{s.id, s.real_id, s.status, s.diff_status, s.head, s.origin_left, s.origin_right, s.content});
  });
  return out;
}

// Authors who type and erase: runs of backspaces (one operation each), a stretch before the
// cursor erased element by element from its last piece to its first (a selection over several
// typed runs), a stretch of one element erased as one reversed delete, typing right after
// erasing, jumps, and taking in what another author holds.
TrackerHistory make_erasing_history(std::uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  HistoryPeers peers;
  constexpr int kPeers = HistoryPeers::kPeers;
  std::vector<std::uint64_t> cursor(kPeers, 0);
  std::uint32_t next_value = 0;
  Lamport lamport = 0;
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  auto make = [&](int p, TextOp op) {
    const PeerID peer = static_cast<PeerID>(p + 1);
    op.deps = peers.vv[p];
    op.id = IdFull{peer, lamport, op.deps.counter_of(peer)};
    lamport += op.len;
    peers.make(p, std::move(op));
  };
  auto erase = [&](int p, std::uint64_t pos, std::uint64_t len, bool reversed) {
    TextOp op;
    op.insert = false;
    op.pos = pos;
    op.target = peers.rep[p].rope().id_span_at(pos)->first;
    op.len = static_cast<std::uint32_t>(len);
    op.reversed = reversed;
    make(p, std::move(op));
  };
  for (int step = 0; step < steps; ++step) {
    const int p = static_cast<int>(pick(kPeers - 1));
    if (pick(9) == 0 && !peers.h.ops.empty()) {
      peers.take_in(p, static_cast<int>(pick(kPeers - 1)));
      continue;
    }
    const std::size_t visible = tracker_text_of(peers.rep[p]).size();
    cursor[p] = std::min<std::uint64_t>(cursor[p], visible);
    const std::uint64_t kind = pick(9);
    if (kind < 2 && cursor[p] > 0) {
      for (std::uint64_t k = pick(5) + 1; k > 0 && cursor[p] > 0; --k) erase(p, --cursor[p], 1, false);
    } else if (kind == 2 && cursor[p] > 0) {
      const std::uint64_t from = cursor[p] - std::min<std::uint64_t>(cursor[p], pick(7) + 1);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // position, length
      for (std::uint64_t at = from; at < cursor[p];) {
        const std::uint64_t n = std::min<std::uint64_t>(peers.rep[p].rope().id_span_at(at)->second, cursor[p] - at);
        pieces.emplace_back(at, n);
        at += n;
      }
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) erase(p, it->first, it->second, false);
      cursor[p] = from;
    } else if (kind == 3 && cursor[p] > 0) {
      const std::uint64_t at = cursor[p] - std::min<std::uint64_t>(cursor[p], pick(3) + 1);
      const std::uint64_t n = std::min<std::uint64_t>(peers.rep[p].rope().id_span_at(at)->second, cursor[p] - at);
      erase(p, at, n, n > 1);
      cursor[p] = at;
    } else {
      if (kind == 4) cursor[p] = pick(visible);
      TextOp op;
      op.len = static_cast<std::uint32_t>(pick(3) == 0 ? 2 : 1);
      op.pos = cursor[p];
      op.chunk = RichtextChunk{next_value, next_value + op.len};
      next_value += op.len;
      cursor[p] += op.len;
      make(p, std::move(op));
    }
  }
  return peers.finish();
}

// A backspace takes the unit the last insert or delete left known instead of searching, and a
// piece cut off by a delete joins the element after it when that element goes on from it: in
// every way a replay feeds the tracker (checked out to each operation's
// version; readied for it, so that an author's own operations are placed by the head; in random
// causal orders; inside a head replay; inside pinned replays), the tracker must hold exactly the
// elements of a twin that searches for every place, with caches equal to a recompute, and show
// the same texts at every version afterwards.
TEST(TrackerErasingRuns, EditsBesideTheKnownUnitLandWhereTheSearchPutsThem) {
  for (TwinFeed feed : {TwinFeed::checkout, TwinFeed::readied, TwinFeed::random_order, TwinFeed::head_replay, TwinFeed::pinned}) {
    for (std::uint32_t seed = 500; seed < 506; ++seed) {
      const std::string where = "feed " + std::to_string(static_cast<int>(feed)) + " seed " + std::to_string(seed);
      const TrackerHistory h = make_erasing_history(seed, 300);
      std::mt19937 rng(seed);
      const std::vector<std::size_t> order =
          feed == TwinFeed::checkout || feed == TwinFeed::readied ? in_order(h.ops.size()) : random_order(h, rng);
      Tracker t, twin;
      feed_twins_alike(h, feed, order, t, twin, where, elements_of, [](Tracker& x) { x.forget_last_insert(); });
      if (::testing::Test::HasFatalFailure()) return;
      expect_twins_end_alike(t, twin, feed == TwinFeed::head_replay, h, rng, where, elements_of);
    }
  }
}

// Erasing from the end of a typed run, one backspace at a time or as one reversed delete, leaves
// the erased units in one deleted element beside the kept ones, with every unit's id, real id and
// origins as before: the element after a cut goes on from the cut-off piece, so the piece joins it.
TEST(TrackerErasingRuns, BackspacesFromARunsEndLeaveOneDeletedElement) {
  for (bool reversed : {false, true}) {
    Tracker t;
    for (Counter c = 0; c < 6; ++c) {
      t.insert(static_cast<std::uint64_t>(c), RichtextChunk{10u + c, 11u + c}, IdFull{1, static_cast<Lamport>(c), c}, true);
    }
    const std::vector<PlacedUnit> typed = placed_units_of(t);
    if (reversed) {
      t.delete_span(ID{2, 0}, ID{1, 1}, 1, 5, true);
    } else {
      for (Counter k = 0; k < 5; ++k) t.delete_span(ID{2, k}, ID{1, 5 - k}, static_cast<std::uint64_t>(5 - k), 1, false);
    }
    std::vector<ElementShape> text = elements_of(t);
    ASSERT_EQ(text.size(), 3u) << "reversed " << reversed;  // the kept unit, the erased ones, the unknown run
    EXPECT_EQ(text[0].content, (RichtextChunk{10, 11}));
    EXPECT_TRUE(text[0].status.is_active());
    EXPECT_EQ(text[1].content, (RichtextChunk{11, 16}));
    EXPECT_EQ(text[1].id, (IdFull{1, 1, 1}));
    EXPECT_EQ(text[1].status.delete_times, 1);
    EXPECT_EQ(text[1].head.delete_times, 1);
    ASSERT_TRUE(text[1].real_id.has_value());
    EXPECT_EQ(text[1].real_id->id(), (ID{1, 1}));
    std::vector<PlacedUnit> erased = placed_units_of(t);
    ASSERT_EQ(erased.size(), typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
      EXPECT_EQ(erased[i].id, typed[i].id) << i;
      EXPECT_EQ(erased[i].origin_left, typed[i].origin_left) << i;
      EXPECT_EQ(erased[i].origin_right, typed[i].origin_right) << i;
    }
    EXPECT_EQ(t.rope().tree().check_invariants(0), "");
    expect_index_matches_rope(t, reversed ? "reversed" : "one by one");
    // Typing where the erased units were goes before them, as it would beside any deleted units.
    t.insert(1, RichtextChunk{20, 21}, IdFull{1, 6, 6}, true);
    EXPECT_EQ(tracker_text_of(t), (std::vector<std::uint32_t>{10, 20}));
    expect_index_matches_rope(t, "typed after");
  }
}

// A delete inside one element takes a short way of its own, beside the general edit of many
// elements: in every way a replay feeds the tracker, over histories of typed runs erased from
// their ends, from inside and as whole elements, the tracker must hold exactly the elements of a
// twin whose deletes all take the general edit, keep its id index and caches right, and show the
// same texts at every version afterwards.
TEST(TrackerErasingRuns, ADeleteInsideOneElementLeavesWhatTheGeneralEditLeaves) {
  for (TwinFeed feed : {TwinFeed::checkout, TwinFeed::readied, TwinFeed::random_order, TwinFeed::head_replay, TwinFeed::pinned}) {
    for (std::uint32_t seed = 700; seed < 708; ++seed) {
      const bool erasing = seed % 2 == 0;
      const std::string where = "feed " + std::to_string(static_cast<int>(feed)) + " seed " + std::to_string(seed);
      const TrackerHistory h = erasing ? make_erasing_history(seed, 400) : make_history(seed, 300);
      std::mt19937 rng(seed);
      const std::vector<std::size_t> order =
          feed == TwinFeed::checkout || feed == TwinFeed::readied ? in_order(h.ops.size()) : random_order(h, rng);
      Tracker t, twin;
      twin.use_general_edits(true);
      feed_twins_alike(h, feed, order, t, twin, where, elements_of, [](Tracker&) {}, 64);
      if (::testing::Test::HasFatalFailure()) return;
      expect_twins_end_alike(t, twin, feed == TwinFeed::head_replay, h, rng, where, elements_of);
    }
  }
}

// The same comparison over one author's long text (a rope many levels deep, whose leaves' parents
// are often too full to take what a delete cuts off): long typed runs, then deletes of a few units
// at random places, inside elements, at their fronts and ends and whole, forward and reversed,
// between more typing; some of them after a checkout back to an older version, so that the
// elements beside a cut are deleted or future.
TEST(TrackerErasingRuns, DeletesInsideElementsOfALongTextLeaveWhatTheGeneralEditLeaves) {
  for (std::uint32_t seed = 900; seed < 904; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
    Tracker t, twin;
    twin.use_general_edits(true);
    std::uint32_t next_value = 0;
    // An author who goes back to an older version carries on as a new peer: its operations are
    // then made at that version, as another device's would be.
    PeerID peer = 1;
    Counter counter = 0;
    Lamport lamport = 0;
    std::vector<VersionVector> versions;
    auto type = [&](std::uint64_t pos, std::uint32_t n) {
      for (std::uint32_t i = 0; i < n; ++i) {
        for (Tracker* x : {&t, &twin}) x->insert(pos + i, RichtextChunk{next_value, next_value + 1}, IdFull{peer, lamport, counter}, true);
        ++next_value;
        ++counter;
        ++lamport;
      }
    };
    for (int run = 0; run < 150; ++run) type(pick(t.rope().len()), static_cast<std::uint32_t>(pick(30) + 1));
    versions.push_back(t.current_vv());
    for (int step = 0; step < 1500; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (pick(9) == 0) versions.push_back(t.current_vv());
      if (pick(19) == 0 && !versions.empty()) {
        // Back to an older version for a while: the deletes below then cut elements whose
        // neighbours are future at the status.
        const VersionVector& at = versions[pick(versions.size() - 1)];
        for (Tracker* x : {&t, &twin}) x->checkout(at, false);
        ++peer;
        counter = 0;
      }
      const std::uint64_t visible = t.rope().len();
      if (visible == 0 || pick(5) == 0) {
        type(pick(visible), static_cast<std::uint32_t>(pick(4) + 1));
        continue;
      }
      const std::uint64_t pos = pick(visible - 1);
      const auto at = t.rope().id_span_at(pos);
      ASSERT_TRUE(at.has_value()) << where;
      // Mostly inside the element, sometimes past it (the general edit over many elements).
      const std::uint64_t room = std::min<std::uint64_t>(visible - pos, pick(7) == 0 ? 12 : at->second);
      const std::uint64_t len = pick(std::min<std::uint64_t>(room, 5) - 1) + 1;
      const bool reversed = len > 1 && pick(3) == 0;
      for (Tracker* x : {&t, &twin}) x->delete_span(ID{peer, counter}, at->first, pos, len, reversed);
      counter += static_cast<Counter>(len);
      lamport += static_cast<Lamport>(len);
      ASSERT_EQ(elements_of(t), elements_of(twin)) << where;
      if (step % 100 == 0) {
        ASSERT_EQ(t.rope().tree().check_invariants(0), "") << where;
        expect_index_matches_rope(t, where);
      }
    }
    EXPECT_EQ(t.rope().tree().check_invariants(0), "") << seed;
    expect_index_matches_rope(t, "seed " + std::to_string(seed));
    for (const VersionVector& at : {versions.front(), versions.back()}) {
      for (Tracker* x : {&t, &twin}) x->checkout(at, false);
      EXPECT_EQ(elements_of(t), elements_of(twin)) << seed;
    }
  }
}

// A delete inside an element whose rest goes on into the element after it (typing placed by the
// head, future at the status and so an element of its own, then made visible by a checkout) joins
// that rest to the element's front, whether the leaf's parent has room for what the delete cuts
// off or is so full that the cut-off spans go in one by one: with every count of elements before
// the run, the tracker holds what the general edit makes.
TEST(TrackerErasingRuns, TheRestOfACutElementJoinsTheElementAfterItHoweverFullTheParent) {
  bool met_full_parent = false;
  for (std::uint32_t before = 0; before < 30; ++before) {
    const std::string where = "elements before " + std::to_string(before);
    Tracker t, twin;
    twin.use_general_edits(true);
    for (Tracker* x : {&t, &twin}) {
      // Typed at the front one unit at a time: each unit an element of its own.
      for (std::uint32_t k = 0; k < before; ++k) x->insert(0, RichtextChunk{100 + k, 101 + k}, IdFull{2, k, static_cast<Counter>(k)}, true);
      for (std::uint32_t k = 0; k < 4; ++k) {
        x->insert(before + k, RichtextChunk{k, k + 1}, IdFull{1, 100 + k, static_cast<Counter>(k)}, true);
      }
      const VersionVector typed = x->current_vv();
      ASSERT_TRUE(x->try_checkout_for_op(typed).has_value()) << where;
      x->insert(before + 4, RichtextChunk{4, 5}, IdFull{1, 104, 4}, true);
      x->checkout(x->applied_vv(), false);
    }
    ASSERT_EQ(tracker_text_of(t), tracker_text_of(twin)) << where;
    const std::optional<LeafIndex> run = t.id_to_cursor().get_insert(ID{1, 0});
    ASSERT_TRUE(run.has_value()) << where;
    const auto* leaf = t.rope().tree().get_leaf(*run);
    ASSERT_NE(leaf, nullptr) << where;
    ASSERT_EQ(leaf->elem.rle_len(), 4u) << where;
    // Its parent takes one leaf more before it splits: the two cut-off spans do not both fit.
    if (t.rope().tree().get_internal(leaf->parent)->children.size() + 2 >= kMaxChildren) met_full_parent = true;
    for (Tracker* x : {&t, &twin}) x->delete_span(ID{1, 5}, ID{1, 1}, before + 1, 1, false);
    ASSERT_EQ(elements_of(t), elements_of(twin)) << where;
    // The rest of the cut element and the element after it are one again.
    const std::optional<LeafIndex> rest = t.id_to_cursor().get_insert(ID{1, 2});
    ASSERT_TRUE(rest.has_value()) << where;
    EXPECT_EQ(t.rope().tree().get_elem(*rest)->content, (RichtextChunk{2, 5})) << where;
    EXPECT_EQ(t.rope().tree().check_invariants(0), "") << where;
    expect_index_matches_rope(t, where);
  }
  EXPECT_TRUE(met_full_parent);
}

}  // namespace
}  // namespace vorn
