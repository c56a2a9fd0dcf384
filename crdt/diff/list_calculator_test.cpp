/*
 * Checks the list diff from the bottom up: single operations fed to a tracker, trackers rebuilt
 * from random histories, and whole diffs applied to plain values. The random tests share one
 * oracle: `applied` plays a diff onto the list at `from`, and the outcome must equal the history's
 * own list at `to`. `list_diff` only runs calculate_diff, so a test first calls start_tracking and
 * then either feeds the operations or marks the calculator for a rebuild. Trackers keep their
 * state between steps, so the order of feeds and checkouts within a test matters.
 */
#include "crdt/diff/list_calculator.h"

#include <gtest/gtest.h>

#include "crdt/diff/diff_test_history.h"

namespace vorn {
namespace {

using diff_test::DiffHistory;
using diff_test::RandomHistory;
using diff_test::visible_ids;

constexpr PeerID kListCalcP = 5;

std::vector<VornValue> list_calc_ints(std::initializer_list<std::int64_t> xs) {
  std::vector<VornValue> out;
  for (std::int64_t x : xs) out.push_back(VornValue::from_i64(x));
  return out;
}

RichOp rich(const ChangeOp& op, PeerID peer, Lamport lamport) {
  return RichOp::borrowed(op, peer, 0, lamport);
}

// The spans of the tracker's visible elements: (peer, counter, lamport, units).
std::vector<std::tuple<PeerID, Counter, Lamport, std::uint64_t>> spans(const Tracker& t) {
  std::vector<std::tuple<PeerID, Counter, Lamport, std::uint64_t>> out;
  // The walk also passes spans that are hidden at the current version, so each span's status is
  // tested before it is listed.
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (s.status.is_active() && s.id.peer != kPeerIdMax) out.emplace_back(s.id.peer, s.id.counter, s.id.lamport, s.rle_len());
  });
  return out;
}

TEST(ListTrackerFeed, AnInsertWhoseFirstIdsWereSeenInsertsOnlyTheRestAfterThem) {
  constexpr PeerID kQ = 6;
  ListTracker t;
  const ChangeOp two{0, {}, DiffHistory::list_insert(list_calc_ints({100, 101}), 0)};
  ASSERT_TRUE(feed_list_op(t, rich(two, kQ, 0)).has_value());
  // Position 1 lies between the two elements of kQ, so the tracker now shows kQ:0, kListCalcP:10
  // to 12, kQ:1. Counter 10 is paired with Lamport 40, which fixes the Lamport expected for each
  // later unit.
  const ChangeOp three{10, {}, DiffHistory::list_insert(list_calc_ints({1, 2, 3}), 1)};
  ASSERT_TRUE(feed_list_op(t, rich(three, kListCalcP, 40)).has_value());
  // The same operation grown to five values, fed at a version that does not show the first three.
  ASSERT_TRUE(t.tracker.try_checkout(VersionVector{{kQ, 2}}, false).has_value());
  const ChangeOp five{10, {}, DiffHistory::list_insert(list_calc_ints({1, 2, 3, 4, 5}), 1)};
  ASSERT_TRUE(feed_list_op(t, rich(five, kListCalcP, 40)).has_value());
  const std::vector<ID> all{{kQ, 0},          {kListCalcP, 10}, {kListCalcP, 11}, {kListCalcP, 12},
                            {kListCalcP, 13}, {kListCalcP, 14}, {kQ, 1}};
  EXPECT_EQ(visible_ids(t.tracker), all);  // the last two went in at 1 + 3
  // Guards the loop below: without it the test would pass even if no visible span held counter 13.
  bool found = false;
  // How the tracker cuts its spans is left open, so counter 13 is looked up inside whichever span
  // covers it. Its Lamport must be 40 + (13 - 10) = 43, as if the operation had gone in whole; a
  // tail inserted with the operation's own Lamport would show 40.
  for (const auto& [peer, counter, lamport, n] : spans(t.tracker)) {
    if (peer == kListCalcP && counter <= 13 && counter + static_cast<Counter>(n) > 13) {
      found = true;
      EXPECT_EQ(lamport + static_cast<Lamport>(13 - counter), 43u);
    }
  }
  EXPECT_TRUE(found);
  // counter_of gives the end of the applied range, not the last id: 10 + 5 = 15.
  EXPECT_EQ(t.tracker.current_vv().counter_of(kListCalcP), 15);
  // 2 + 3 + 2: only the two new values were stored. Storing the grown operation whole would give
  // 10.
  EXPECT_EQ(t.values.len(), 7u);

  // Fed again whole: the ids are all held, so nothing is inserted; at a version that does not
  // show them they are only made visible again.
  ASSERT_TRUE(feed_list_op(t, rich(five, kListCalcP, 40)).has_value());
  ASSERT_TRUE(t.tracker.try_checkout(VersionVector{{kQ, 2}}, false).has_value());
  ASSERT_TRUE(feed_list_op(t, rich(five, kListCalcP, 40)).has_value());
  EXPECT_EQ(t.values.len(), 7u);
  EXPECT_EQ(visible_ids(t.tracker), all);
  EXPECT_EQ(t.tracker.current_vv().counter_of(kListCalcP), 15);
}

// Each case deletes from ten elements whose counters equal their positions, so the surviving
// counters show directly which positions were removed. A fresh tracker per case keeps the
// positions independent.
TEST(ListTrackerFeed, DeletesStartWhereTheirDirectionSays) {
  struct Case {
    const char* name;
    std::int64_t pos, signed_len;
    std::vector<Counter> left;  // counters of peer kListCalcP still visible
  };
  const std::vector<Case> cases = {
      {"forward 3 at 5", 5, 3, {0, 1, 2, 3, 4, 8, 9}},
      {"backward 3 at 7", 7, -3, {0, 1, 2, 3, 4, 8, 9}},
      {"backward 1 at 0", 0, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    ListTracker t;
    const ChangeOp ten{0, {}, DiffHistory::list_insert(list_calc_ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0)};
    ASSERT_TRUE(feed_list_op(t, rich(ten, kListCalcP, 0)).has_value());
    // A backward delete counts down from pos, which is itself removed, so its lowest position is
    // pos + signed_len + 1. For 3 back from 7 that is 7 - 3 + 1 = 5, and it removes 5, 6 and 7
    // just as the forward delete of 3 at 5 does.
    const Counter first_gone = static_cast<Counter>(c.signed_len > 0 ? c.pos : c.pos + c.signed_len + 1);
    const ChangeOp del{10, {}, DiffHistory::remove(ID{kListCalcP, first_gone}, c.pos, c.signed_len)};
    ASSERT_TRUE(feed_list_op(t, rich(del, kListCalcP, 10)).has_value()) << c.name;
    std::vector<Counter> left;
    for (const ID& id : visible_ids(t.tracker)) left.push_back(id.counter);
    EXPECT_EQ(left, c.left) << c.name;
  }
  ListTracker t;
  // The lowest position would be 1 - 3 + 1 = -1, before the start of the list, so the feed must
  // return an error.
  const ChangeOp before_start{0, {}, DiffHistory::remove(ID{kListCalcP, 0}, 1, -3)};
  EXPECT_FALSE(feed_list_op(t, rich(before_start, kListCalcP, 0)).has_value());
}

std::vector<std::int64_t> numbers_of(const std::vector<VornValue>& values) {
  std::vector<std::int64_t> out;
  // Values that are not integers become -1 instead of being dropped, so the positions of the
  // compared lists stay aligned.
  for (const VornValue& v : values) out.push_back(v.is(VornValue::Kind::I64) ? v.as_i64() : -1);
  return out;
}

// Applies a list diff to `values`.
std::vector<VornValue> applied(std::vector<VornValue> values, const ListDiff& diff) {
  // `at` counts in the list as edited so far. A retain or an insert moves it on; a delete leaves
  // it, because the following elements slide down to it. For [a, b, c], retain 1, delete 1, insert
  // [x] gives [a, x, c] with `at` ending at 2.
  std::size_t at = 0;
  for (const ListDiffItem& item : diff.items) {
    switch (item.kind) {
      case ListDiffItem::Kind::Retain:
        at += item.len;
        break;
      case ListDiffItem::Kind::Delete:
        // A failed EXPECT does not leave the function, so the end of the erased range is also
        // clamped to the list's size.
        EXPECT_LE(at + item.len, values.size());
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(at), values.begin() + static_cast<std::ptrdiff_t>(std::min(at + item.len, values.size())));
        break;
      case ListDiffItem::Kind::Insert:
        for (std::size_t k = 0; k < item.values.size(); ++k) {
          // Each inserted value is the id it was inserted under.
          EXPECT_EQ(item.values[k], diff_test::value_of(ID{item.id.peer, item.id.counter + static_cast<Counter>(k)}));
        }
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), item.values.begin(), item.values.end());
        at += item.values.size();
        break;
    }
  }
  return values;
}

// Runs one calculation on a calculator that is already started. `base` is the version its replay
// began at, and an error is handed back for the caller to assert on.
Result<ListDiff> list_diff(ListDiffCalculator& calc, RandomHistory& r, const VersionVector& from, const VersionVector& to,
                           const VersionVector& base) {
  const Frontiers none;
  auto got = calc.calculate_diff(r.h.list(), r.h.log(), DiffCalcVersionInfo{from, to, none, none, base, false}, nullptr);
  if (!got) return fail(got.error());
  EXPECT_EQ(got->mode, DiffMode::Checkout);
  return std::get<ListDiff>(std::get<InternalDiff>(got->diff));
}

TEST(ListDiffCalc, RebuiltTrackersEqualOnesFedOpByOpAndDiffsLeadFromOneVersionToTheOther) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RandomHistory r(seed);
    r.run(60);
    // A fatal assertion inside the history's own run returns only from that function, so the test
    // has to stop itself here.
    if (::testing::Test::HasFatalFailure()) return;
    const VersionVector all = r.all();
    auto rebuilt = rebuild_list_tracker(r.h.list(), r.h.log(), all);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug_text();
    std::mt19937 rng(seed);
    // Seeded per history, so a failing choice of versions repeats on the next run. The
    // distribution includes both ends, hence size() - 1.
    auto any = [&] { return r.versions[std::uniform_int_distribution<std::size_t>(0, r.versions.size() - 1)(rng)]; };
    // The versions come in no order, so both trackers move back and forth, and each checkout
    // starts from wherever the previous one left them.
    for (int i = 0; i < 12; ++i) {
      const VersionVector v = any();
      ASSERT_TRUE((*rebuilt)->tracker.try_checkout(v, false).has_value());
      ASSERT_TRUE(r.fed_list.tracker.try_checkout(v, false).has_value());
      ASSERT_EQ(visible_ids((*rebuilt)->tracker), visible_ids(r.fed_list.tracker)) << "seed " << seed;
    }
    for (int i = 0; i < 12; ++i) {
      const VersionVector from = any(), to = any();
      ListDiffCalculator calc;
      ASSERT_TRUE(calc.start_tracking(r.h.log(), from, DiffMode::Checkout).has_value());
      // No operation is fed after start_tracking, so the calculator has to fill its tracker from
      // the history instead of relying on fed operations.
      calc.mark_for_rebuild();
      auto there = list_diff(calc, r, from, to, from);
      ASSERT_TRUE(there.has_value()) << there.error().debug_text();
      EXPECT_EQ(numbers_of(applied(r.list_at(from), *there)), numbers_of(r.list_at(to))) << "seed " << seed;
      // The same calculator the other way round: the two diffs undo each other.
      auto back = list_diff(calc, r, to, from, to);
      ASSERT_TRUE(back.has_value());
      // `back` is a diff against the list at `to`, so it can only be applied after `there`.
      EXPECT_EQ(numbers_of(applied(applied(r.list_at(from), *there), *back)), numbers_of(r.list_at(from))) << "seed " << seed;
    }
  }
}

TEST(ListDiffCalc, AForwardCalculationFedFromTheCommonVersionMatchesTheHistory) {
  int reused = 0;
  for (unsigned seed = 7; seed <= 10; ++seed) {
    RandomHistory r(seed);
    r.run(60);
    if (::testing::Test::HasFatalFailure()) return;
    OpLog& log = r.h.log();
    // The version holding everything covers each sampled `from`, so all calculations in this test
    // run forward.
    const VersionVector to = r.all();
    for (std::size_t i = 0; i < r.versions.size(); i += 5) {
      const VersionVector& from = r.versions[i];
      ListDiffCalculator calc;
      auto started = diff_test::feed_from_common_version(calc, log, r.h.list(), from, to);
      ASSERT_TRUE(started.has_value()) << started.error().debug_text();
      const VersionVector& base = *started;
      // Adds one when the replay could begin exactly at `from`, that is, when the common version
      // is `from` itself.
      reused += base == from;
      auto diff = list_diff(calc, r, from, to, base);
      ASSERT_TRUE(diff.has_value()) << diff.error().debug_text();
      EXPECT_EQ(numbers_of(applied(r.list_at(from), *diff)), numbers_of(r.list_at(to))) << "seed " << seed << " from " << i;
    }
  }
  EXPECT_GT(reused, 3);  // the tracker fed only the new operations served, not only rebuilds
}

TEST(ListDiffCalc, ContentKnownOnlyAsUnknownIsReadFromTheChangeStore) {
  DiffHistory h;
  auto child = ContainerID::normal(kListCalcP, 1, {ContainerKind::Map});
  std::vector<VornValue> values = list_calc_ints({7, 8});
  // The list becomes 7, child, 8. The map write below takes counter 0, so these elements get
  // counters 1, 2 and 3.
  values.insert(values.begin() + 1, VornValue::container(child));
  const Change c =
      h.add(kListCalcP, {},
            {{h.map(), MapSet{"k", VornValue::from_i64(1)}}, {h.list(), DiffHistory::list_insert(values, 0)}});
  std::vector<ContainerID> reported;
  ListDiff diff;
  // Counters 2 and 3 start one element inside the list insert, so the read must skip the 7 and
  // return the child and the 8, with an id and Lamport moved on to match.
  auto r = push_inserts_from_history(
      h.list(), kListCalcP, 2, 2, h.log(),
      [&](const ContainerID& id) {
        reported.push_back(id);
        return Result<ContainerIdx>(ContainerIdx{});
      },
      diff);
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  ASSERT_EQ(diff.items.size(), 1u);
  EXPECT_EQ(diff.items[0].values, (std::vector<VornValue>{VornValue::container(child), VornValue::from_i64(8)}));
  EXPECT_EQ(diff.items[0].id, (IdFull{kListCalcP, c.lamport + 2, 2}));
  EXPECT_EQ(reported, std::vector<ContainerID>{child});
  ListDiff none;
  // Counters 2 to 10 are asked for, but the peer's history ends after 3. A range that is only
  // partly there is an error, not a shorter result.
  EXPECT_FALSE(push_inserts_from_history(h.list(), kListCalcP, 2, 9, h.log(), nullptr, none).has_value());

  // The same values read from the tracker's value store report the container once, and a
  // refusal of the callback ends the calculation.
  const VersionVector all = h.log().dag().vv();
  const Frontiers none_heads;
  // Runs once with an accepting callback and once with a refusing one, each on a new calculator,
  // so nothing carries over.
  for (bool refuse : {false, true}) {
    reported.clear();
    ListDiffCalculator calc;
    ASSERT_TRUE(calc.start_tracking(h.log(), {}, DiffMode::Checkout).has_value());
    calc.mark_for_rebuild();
    auto got = calc.calculate_diff(h.list(), h.log(), DiffCalcVersionInfo{{}, all, none_heads, none_heads, {}, false},
                                   [&](const ContainerID& id) -> Result<ContainerIdx> {
                                     reported.push_back(id);
                                     if (refuse) return fail(VornError::unknown("no room"));
                                     return ContainerIdx{};
                                   });
    // The callback records the id before it refuses, so both runs see exactly one report.
    EXPECT_EQ(reported, std::vector<ContainerID>{child});
    ASSERT_EQ(got.has_value(), !refuse);
    if (refuse) continue;
    const auto& items = std::get<ListDiff>(std::get<InternalDiff>(got->diff)).items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].values.size(), 3u);
    // The single insert begins at counter 1 because counter 0 belongs to the map and must not show
    // up in the list's diff.
    EXPECT_EQ(items[0].id, (IdFull{kListCalcP, c.lamport + 1, 1}));
  }
}

}  // namespace
}  // namespace vorn
