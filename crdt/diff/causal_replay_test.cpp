#include "crdt/diff/causal_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "crdt/dag/vorn_dag.h"
#include "crdt/diff/damaged_block_for_test.h"
#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

constexpr PeerID kCausalReplayA = 1, kCausalReplayB = 2;

struct Item {
  PeerID peer;
  Counter change_first;  // the change's first counter
  Counter start, end;
  VersionVector version;
};

class ReplayHistory {
 public:
  ReplayHistory() : map_(*log_.arena().register_container(ContainerID::root("m", {ContainerKind::Map}))) {}

  // A change of `ops` map writes on top of everything so far; each change gets its own
  // timestamp, so that the store keeps consecutive changes apart while the graph joins them.
  void add(PeerID peer, int ops) {
    Change c;
    c.id = log_.next_id(peer);
    c.deps = log_.dag().frontiers();
    for (const ID& d : c.deps.ids()) {
      if (auto l = log_.dag().get_lamport(d); l && *l) c.lamport = std::max(c.lamport, **l + 1);
    }
    c.timestamp = stamp_ += 1000000;
    for (int i = 0; i < ops; ++i) c.ops.push_back({c.id.counter + i, map_, MapSet{"k", VornValue::from_i64(i)}});
    log_.insert_new_change(std::move(c), false);
  }

  OpLog& log() { return log_; }

  // Every item of the replay from `from` to `to`; an error item ends the list with its text.
  std::vector<Item> replay(OpLog& log, const VersionVector& from, const VersionVector& to, std::string* error = nullptr) {
    auto heads = [&](const VersionVector& v) { return *log_.dag().vv_to_frontiers(v); };
    auto walk = log.walk_from_common_ancestors(from, heads(from), to, heads(to));
    EXPECT_TRUE(walk.has_value());
    if (!walk) return {};
    CausalReplay replay(std::move(walk->walk), log.arena());
    std::vector<Item> out;
    while (auto item = replay.next()) {
      if (!*item) {
        const VornError& e = item->error();
        if (error) *error = e.is<err::DecodeError>() ? e.get<err::DecodeError>()->text : e.to_string();
        EXPECT_FALSE(replay.next().has_value()) << "the replay goes on after an error";
        break;
      }
      const ReplayItem& r = **item;
      EXPECT_FALSE(r.version->in_use());
      out.push_back({r.change().id.peer, r.change().id.counter, r.start, r.end, r.version->take()});
      r.version->give_back();
    }
    return out;
  }

 private:
  OpLog log_;
  ContainerIdx map_;
  std::int64_t stamp_ = 0;
};

void expect_items(const std::vector<Item>& got, const std::vector<Item>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].peer, want[i].peer) << name << " #" << i;
    EXPECT_EQ(got[i].change_first, want[i].change_first) << name << " #" << i;
    EXPECT_EQ(got[i].start, want[i].start) << name << " #" << i;
    EXPECT_EQ(got[i].end, want[i].end) << name << " #" << i;
    EXPECT_TRUE(got[i].version == want[i].version) << name << " #" << i;
  }
}

TEST(CausalReplay, WalksANodeChangeByChangeBetweenBaseAndTarget) {
  ReplayHistory h;
  h.add(kCausalReplayA, 2);  // A0-1
  h.add(kCausalReplayA, 3);  // A2-4
  h.add(kCausalReplayA, 2);  // A5-6: one graph node of three changes
  h.add(kCausalReplayB, 2);  // B0-1 after all of A
  struct Case {
    const char* name;
    VersionVector from, to;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"three changes of one node",
       {},
       {{kCausalReplayA, 7}},
       {{kCausalReplayA, 0, 0, 7, {}},
        {kCausalReplayA, 2, 2, 7, {{kCausalReplayA, 2}}},
        {kCausalReplayA, 5, 5, 7, {{kCausalReplayA, 5}}}}},
      // The base lies inside the second change: the replay starts at its counter.
      {"from the base's counter",
       {{kCausalReplayA, 3}},
       {{kCausalReplayA, 7}},
       {{kCausalReplayA, 2, 3, 7, {{kCausalReplayA, 2}}}, {kCausalReplayA, 5, 5, 7, {{kCausalReplayA, 5}}}}},
      // The target ends inside the second change: the third is not yielded.
      {"cut at the target",
       {},
       {{kCausalReplayA, 4}},
       {{kCausalReplayA, 0, 0, 4, {}}, {kCausalReplayA, 2, 2, 4, {{kCausalReplayA, 2}}}}},
      {"another peer's node after it",
       {{kCausalReplayA, 6}},
       {{kCausalReplayA, 7}, {kCausalReplayB, 2}},
       {{kCausalReplayA, 5, 6, 7, {{kCausalReplayA, 5}}}, {kCausalReplayB, 0, 0, 2, {{kCausalReplayA, 7}}}}},
  };
  for (const Case& c : cases) expect_items(h.replay(h.log(), c.from, c.to), c.items, c.name);
}

TEST(CausalReplay, ADamagedBlockEndsTheReplayWithItsError) {
  ReplayHistory h;
  for (int i = 0; i < 3; ++i) h.add(kCausalReplayA, 40);
  const VersionVector all = h.log().dag().vv();
  auto stored = h.log().change_store().encode_all(all, h.log().dag().frontiers());
  ASSERT_TRUE(stored.has_value());
  auto damaged = with_damaged_operations(*stored, {kCausalReplayA, 0});
  ASSERT_TRUE(damaged.has_value()) << "no byte of the block could be damaged with its header intact";
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*damaged).has_value());
  std::string error;
  const std::vector<Item> got = h.replay(opened, {}, all, &error);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(error.rfind("cannot parse change block 0@1: ", 0), 0u) << error;
}


TEST(CausalReplay, ChangesAcrossManyBlocksAndPeersAreTheStoresOwn) {
  // Long changes of three peers taking turns fill many blocks of each peer. Every item of a
  // replay between two versions of the history is the change the store holds at the item's first
  // counter, and the items cover each peer's counters between the versions once, in order; so for
  // a log opened from the stored bytes of the same history.
  std::mt19937 rng(20261221);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  ReplayHistory h;
  std::vector<VersionVector> versions{VersionVector{}};
  for (int i = 0; i < 300; ++i) {
    h.add(static_cast<PeerID>(pick(1, 3)), pick(1, 100));
    versions.push_back(h.log().dag().vv());
  }
  for (const auto& [peer, end] : h.log().dag().vv().entries()) {
    auto runs = h.log().change_store().iter_changes_in_span(IdSpan{peer, {0, end}}, false);
    ASSERT_TRUE(runs.has_value());
    ASSERT_GE(runs->size(), 3u) << "peer " << peer << "'s changes fill fewer blocks than the test is about";
  }
  // The new history first: writing the blocks out gives them their bytes.
  OpLog opened;
  for (OpLog* log : {&h.log(), &opened}) {
    if (log == &opened) {
      auto stored = h.log().change_store().encode_all(h.log().dag().vv(), h.log().dag().frontiers());
      ASSERT_TRUE(stored.has_value());
      ASSERT_TRUE(opened.import_history(*stored).has_value());
    }
    for (int round = 0; round < 30; ++round) {
      const int a = pick(0, static_cast<int>(versions.size()) - 1), b = pick(a, static_cast<int>(versions.size()) - 1);
      const VersionVector& from = versions[static_cast<std::size_t>(a)];
      const VersionVector& to = versions[static_cast<std::size_t>(b)];
      auto heads = [&](const VersionVector& v) { return *log->dag().vv_to_frontiers(v); };
      auto walk = log->walk_from_common_ancestors(from, heads(from), to, heads(to));
      ASSERT_TRUE(walk.has_value());
      CausalReplay replay(std::move(walk->walk), log->arena());
      std::map<PeerID, Counter> cursor;
      while (auto item = replay.next()) {
        ASSERT_TRUE(item->has_value()) << item->error().to_string();
        const ReplayItem& r = **item;
        const Change& c = r.change();
        auto want = log->change_store().get_change_with_ops(ID{c.id.peer, r.start}, log->arena());
        ASSERT_TRUE(want.has_value());
        const Change& w = (*want->block->changes)[want->index];
        ASSERT_EQ(c.id, w.id) << "round " << round;
        ASSERT_EQ(c.ops.size(), w.ops.size()) << "round " << round;
        const Counter at = cursor.contains(c.id.peer) ? cursor[c.id.peer] : from.counter_of(c.id.peer);
        ASSERT_EQ(r.start, at) << "round " << round << " peer " << c.id.peer;
        ASSERT_GE(r.start, c.id.counter);
        ASSERT_LT(r.start, c.id.counter + c.content_len());
        cursor[c.id.peer] = std::min(c.id.counter + c.content_len(), r.end);
      }
      for (const auto& [peer, end] : to.entries()) {
        const Counter reached = cursor.contains(peer) ? cursor[peer] : from.counter_of(peer);
        EXPECT_EQ(reached, end) << "round " << round << " peer " << peer;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
