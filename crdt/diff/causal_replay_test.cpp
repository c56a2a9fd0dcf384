#include "crdt/diff/causal_replay.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorn
