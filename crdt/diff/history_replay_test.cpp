#include "crdt/diff/history_replay.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crdt/diff/change_op_walk.h"

#include "crdt/diff/diff_test_history.h"
#include "crdt/diff/damaged_block_for_test.h"

namespace vorn {
namespace {

using diff_test::DiffHistory;

constexpr PeerID kHistoryReplayA = 1, kHistoryReplayB = 2;

struct Visit {
  PeerID peer;
  Counter counter;
  Lamport lamport;
  std::uint64_t len;
  VersionVector before;
  friend bool operator==(const Visit&, const Visit&) = default;
};

std::vector<Visit> visits(OpLog& log, ContainerIdx c, const VersionVector& to, Status* status = nullptr) {
  std::vector<Visit> out;
  Status r = replay_container_history(c, log, to, [&](VersionVector& v, const RichOp& op) -> Status {
    out.push_back(Visit{op.peer, op.op().counter, op.lamport, static_cast<std::uint64_t>(op.end), v});
    return {};
  });
  if (status) *status = r;
  else EXPECT_TRUE(r.has_value()) << r.error().debug_text();
  return out;
}

TEST(HistoryReplay, VisitsOnlyTheWalkedContainerAndSlicesWhatADependencySplits) {
  DiffHistory h;
  // A types "abcde" beside a map write; B inserts after seeing A's first three letters only.
  h.add(kHistoryReplayA, {}, {{h.map(), MapSet{"k", VornValue::from_i64(1)}}, {h.text(), h.text_insert("abcde", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 3}}, {{h.text(), h.text_insert("X", 2)}});
  const std::vector<Visit> got = visits(h.log(), h.text(), VersionVector{{kHistoryReplayA, 6}, {kHistoryReplayB, 1}});
  // A's text insert spans counters 1..5; B depends on A@3, so the walk cuts A's insert there.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Visit{kHistoryReplayA, 1, 1, 3, VersionVector{{kHistoryReplayA, 1}}}));
  const Visit rest{kHistoryReplayA, 4, 4, 2, VersionVector{{kHistoryReplayA, 4}}};
  const Visit b{kHistoryReplayB, 0, 4, 1, VersionVector{{kHistoryReplayA, 4}, {kHistoryReplayB, 0}}};
  EXPECT_TRUE((got[1] == rest && got[2] == b) || (got[1] == b && got[2] == rest));

  // A target that ends inside an operation gets the operation's first part only.
  EXPECT_EQ(visits(h.log(), h.text(), VersionVector{{kHistoryReplayA, 3}}),
            (std::vector<Visit>{{kHistoryReplayA, 1, 1, 2, VersionVector{{kHistoryReplayA, 1}}}}));
  EXPECT_TRUE(visits(h.log(), h.text(), VersionVector{}).empty());
  EXPECT_TRUE(visits(h.log(), h.list(), VersionVector{{kHistoryReplayA, 6}, {kHistoryReplayB, 1}}).empty());
}

TEST(HistoryReplay, HistoryNamingUnknownIdsGivesErrors) {
  DiffHistory h;
  h.add(kHistoryReplayA, {}, {{h.text(), h.text_insert("ab", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 9}}, {{h.text(), h.text_insert("X", 0)}});  // a dependency never sent
  struct Case {
    const char* name;
    VersionVector to;
  };
  for (const Case& c :
       {Case{"past the version", VersionVector{{kHistoryReplayA, 5}}}, Case{"an unknown peer", VersionVector{{7, 1}}},
        Case{"a missing dependency", VersionVector{{kHistoryReplayA, 2}, {kHistoryReplayB, 1}}}}) {
    Status status;
    visits(h.log(), h.text(), c.to, &status);
    EXPECT_FALSE(status.has_value()) << c.name;
    if (!status) {
      EXPECT_FALSE(status.error().is<err::Unknown>()) << c.name << ": " << status.error().debug_text();
    }
  }
}

TEST(HistoryReplay, ADamagedBlockEndsTheWalkWithItsDecodeError) {
  DiffHistory h;
  h.add(kHistoryReplayA, {}, {{h.text(), h.text_insert("abc", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 2}}, {{h.text(), h.text_insert("X", 0)}});
  const std::optional<Bytes> damaged = with_damaged_operations(h.stored(), {kHistoryReplayA, 0});
  ASSERT_TRUE(damaged.has_value());
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*damaged).has_value());
  Status status;
  visits(opened, h.text(), VersionVector{{kHistoryReplayA, 3}, {kHistoryReplayB, 1}}, &status);
  ASSERT_FALSE(status.has_value());
  ASSERT_TRUE(status.error().is<err::DecodeError>()) << status.error().debug_text();
  EXPECT_EQ(status.error().get<err::DecodeError>()->text.rfind("cannot parse change block", 0), 0u);
}

// One operation as a change walk hands it over.
struct WalkedPart {
  Counter counter;
  std::int64_t len;
  ContainerIdx container;
  friend bool operator==(const WalkedPart&, const WalkedPart&) = default;
};

// Every window of counters over one change (never an empty one: the replays ask for none), for
// all its operations or one container's: the walk must hand over exactly the parts of the
// operations inside the window, cut to it, in order, whether the window starts at the change's
// first counter, inside an operation or past several of them (a unit-by-unit model decides).
TEST(HistoryReplay, AChangeWalkCutsItsOperationsToEveryWindow) {
  DiffHistory h;
  Change change;
  change.id = ID{kHistoryReplayA, 10};
  const std::vector<std::pair<ContainerIdx, OpContent>> contents = {
      {h.text(), h.text_insert("abc", 0)},
      {h.map(), MapSet{"k", VornValue::from_i64(1)}},
      {h.text(), h.text_insert("de", 3)},
      {h.text(), DiffHistory::remove(ID{kHistoryReplayA, 10}, 0, 2)},
      {h.map(), MapSet{"j", VornValue::from_i64(2)}},
  };
  Counter at = change.id.counter;
  for (const auto& [container, content] : contents) {
    change.ops.push_back(ChangeOp{at, container, content});
    at += change.ops.back().atom_len();
  }
  const Counter end = at;
  for (const std::optional<ContainerIdx> only : {std::optional<ContainerIdx>{}, std::optional(h.text()), std::optional(h.map())}) {
    for (Counter lo = change.id.counter - 2; lo <= end + 1; ++lo) {
      for (Counter hi = lo + 1; hi <= end + 2; ++hi) {
        std::vector<WalkedPart> want;
        for (const ChangeOp& op : change.ops) {
          if (only && op.container != *only) continue;
          const Counter from = std::max(op.counter, lo);
          const Counter to = std::min<Counter>(op.counter + op.atom_len(), hi);
          if (from < to) want.push_back(WalkedPart{from, to - from, op.container});
        }
        std::vector<WalkedPart> got;
        Status r = walk_change_ops(change, lo, hi, only, [&](const Change& c, const ChangeOp& op) -> Status {
          EXPECT_EQ(&c, &change);
          got.push_back(WalkedPart{op.counter, op.atom_len(), op.container});
          return {};
        });
        ASSERT_TRUE(r.has_value()) << r.error().debug_text();
        EXPECT_EQ(got, want) << "window " << lo << ".." << hi;
        // The form that takes any visitor walks alike.
        std::vector<WalkedPart> through_function;
        ASSERT_TRUE(for_each_op_in_change(change, lo, hi, only, [&](const Change&, const ChangeOp& op) -> Status {
                      through_function.push_back(WalkedPart{op.counter, op.atom_len(), op.container});
                      return {};
                    }).has_value());
        EXPECT_EQ(through_function, want) << "window " << lo << ".." << hi;
      }
    }
  }
  // A visitor's error ends the walk at once.
  int calls = 0;
  Status stopped = walk_change_ops(change, change.id.counter, end, std::nullopt, [&](const Change&, const ChangeOp&) -> Status {
    ++calls;
    return decode_error("stop");
  });
  EXPECT_FALSE(stopped.has_value());
  EXPECT_EQ(calls, 1);
}

// A visitor that takes the length is handed, for every window, the length of exactly the part it
// is given: the whole operation's when it lies inside, the cut part's when the window cuts it
// (a unit-by-unit model decides), never the whole length for a cut. The parts are those the
// two-argument form sees.
TEST(HistoryReplay, AChangeWalkHandsTheLengthOfEachPartItVisits) {
  DiffHistory h;
  Change change;
  change.id = ID{kHistoryReplayB, 4};
  const std::vector<std::pair<ContainerIdx, OpContent>> contents = {
      {h.text(), h.text_insert("hello", 0)},
      {h.text(), DiffHistory::remove(ID{kHistoryReplayB, 4}, 1, 3)},
      {h.map(), MapSet{"k", VornValue::from_i64(7)}},
      {h.text(), h.text_insert("xy", 2)},
      {h.text(), DiffHistory::remove(ID{kHistoryReplayB, 12}, 3, -2)},
  };
  Counter at = change.id.counter;
  for (const auto& [container, content] : contents) {
    change.ops.push_back(ChangeOp{at, container, content});
    at += change.ops.back().atom_len();
  }
  const Counter end = at;
  for (const std::optional<ContainerIdx> only : {std::optional<ContainerIdx>{}, std::optional(h.text())}) {
    for (Counter lo = change.id.counter - 1; lo <= end; ++lo) {
      for (Counter hi = lo + 1; hi <= end + 1; ++hi) {
        std::vector<WalkedPart> want;
        for (const ChangeOp& op : change.ops) {
          if (only && op.container != *only) continue;
          Counter units = 0;
          Counter first = 0;
          for (Counter u = op.counter; u < op.counter + op.atom_len(); ++u) {
            if (u < lo || u >= hi) continue;
            if (units++ == 0) first = u;
          }
          if (units > 0) want.push_back(WalkedPart{first, units, op.container});
        }
        std::vector<WalkedPart> told;
        std::vector<WalkedPart> measured;
        Status r = walk_change_ops(change, lo, hi, only, [&](const Change&, const ChangeOp& op, Counter len) -> Status {
          told.push_back(WalkedPart{op.counter, len, op.container});
          measured.push_back(WalkedPart{op.counter, op.atom_len(), op.container});
          return {};
        });
        ASSERT_TRUE(r.has_value()) << r.error().debug_text();
        EXPECT_EQ(told, want) << "window " << lo << ".." << hi;
        EXPECT_EQ(measured, want) << "window " << lo << ".." << hi;
      }
    }
  }
  // A visitor's error ends this form of the walk at once too.
  int calls = 0;
  Status stopped = walk_change_ops(change, change.id.counter, end, std::nullopt, [&](const Change&, const ChangeOp&, Counter) -> Status {
    ++calls;
    return decode_error("stop");
  });
  EXPECT_FALSE(stopped.has_value());
  EXPECT_EQ(calls, 1);
}

// The walk in runs against the walk by operation, over random changes (runs of one container
// and mixed ones, empty inserts, an operation too long to count) and every window: the runs,
// laid end to end, are exactly the parts the walk by operation hands over, with its error at the
// same place; a run of more than one is whole operations of one container next to each other in
// the change, and it stops only where the next operation could not join it.
TEST(HistoryReplay, AChangeWalkInRunsHandsTheSamePartsAsTheWalkByOperation) {
  DiffHistory h;
  std::mt19937 rng(20261221);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 60; ++round) {
    Change change;
    change.id = ID{kHistoryReplayA, pick(4) * 5};
    Counter at = change.id.counter;
    const int count = 1 + pick(7);
    const bool with_too_long = round % 6 == 5;
    for (int k = 0; k < count; ++k) {
      const ContainerIdx container = pick(3) == 0 ? h.map() : h.text();
      OpContent content = MapSet{"k", VornValue::from_i64(k)};
      if (container == h.text()) {
        const int kind = pick(4);
        if (kind == 0) content = DiffHistory::remove(ID{kHistoryReplayB, pick(9)}, pick(3), 1 + pick(3));
        else if (kind == 1) content = DiffHistory::remove(ID{kHistoryReplayB, pick(9)}, 3, -1 - pick(3));
        else content = h.text_insert(std::string(static_cast<std::size_t>(pick(4)), 'x'), 0);
      }
      if (with_too_long && k == count / 2) content = DiffHistory::remove(ID{kHistoryReplayB, 0}, 0, std::int64_t{1} << 40);
      change.ops.push_back(ChangeOp{at, container, content});
      at += change.ops.back().checked_atom_len().value_or(0);
    }
    const Counter end = at;
    for (Counter lo = change.id.counter - 1; lo <= end; ++lo) {
      for (Counter hi = lo + 1; hi <= end + 1; ++hi) {
        std::vector<WalkedPart> want;
        Status by_op = walk_change_ops(change, lo, hi, std::nullopt, [&](const Change&, const ChangeOp& op, Counter len) -> Status {
          want.push_back(WalkedPart{op.counter, len, op.container});
          return {};
        });
        std::vector<WalkedPart> got;
        Status by_run = walk_change_op_runs(change, lo, hi, [&](const Change& c, std::span<const ChangeOp> ops) -> Status {
          EXPECT_EQ(&c, &change);
          EXPECT_FALSE(ops.empty());
          const bool in_change = ops.data() >= change.ops.begin() && ops.data() < change.ops.end();
          if (!in_change) {
            EXPECT_EQ(ops.size(), 1u) << "a cut operation comes alone";
          }
          for (const ChangeOp& op : ops) {
            EXPECT_EQ(op.container, ops.front().container);
            got.push_back(WalkedPart{op.counter, op.checked_atom_len().value_or(-1), op.container});
          }
          if (in_change) {
            // The next operation of the change, when the walk goes on to it, could not join the run.
            const std::size_t next = static_cast<std::size_t>(ops.data() - change.ops.begin()) + ops.size();
            if (next < change.ops.size()) {
              const ChangeOp& n = change.ops[next];
              const std::optional<Counter> len = n.checked_atom_len();
              const bool could_join = n.container == ops.front().container && len && n.counter >= lo && n.counter < hi &&
                                      std::int64_t{n.counter} + *len > lo && std::int64_t{n.counter} + *len <= hi;
              EXPECT_FALSE(could_join) << "window " << lo << ".." << hi << ": a run stops early";
            }
          }
          return {};
        });
        EXPECT_EQ(got, want) << "round " << round << " window " << lo << ".." << hi;
        ASSERT_EQ(by_run.has_value(), by_op.has_value()) << "round " << round << " window " << lo << ".." << hi;
        if (!by_op) {
          EXPECT_EQ(by_run.error().debug_text(), by_op.error().debug_text());
        }
      }
    }
  }
  // A visitor's error ends the walk in runs at once.
  Change change;
  change.id = ID{kHistoryReplayA, 0};
  change.ops.push_back(ChangeOp{0, h.text(), h.text_insert("ab", 0)});
  change.ops.push_back(ChangeOp{2, h.map(), MapSet{"k", VornValue::from_i64(1)}});
  int calls = 0;
  Status stopped = walk_change_op_runs(change, 0, 3, [&](const Change&, std::span<const ChangeOp>) -> Status {
    ++calls;
    return decode_error("stop");
  });
  EXPECT_FALSE(stopped.has_value());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorn
