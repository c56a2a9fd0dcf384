#include "crdt/oplog/shallow_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

using namespace test_history;

// A change of `peer` holding a style start on the root text and, with `with_end`, its end.
void style_into(OpLog& log, PeerID peer, bool with_end) {
  const ID id = log.next_id(peer);
  Lamport lamport = 0;
  for (const auto& [p, end] : log.dag().vv().entries()) {
    if (auto l = log.lamport_of_id(ID{p, end - 1})) lamport = std::max(lamport, *l + 1);
  }
  Change c = change_at(id, lamport, log.dag().frontiers());
  const ContainerIdx text = text_in(log.arena());
  c.ops.push_back({id.counter, text,
                   ListOpContent{StyleStart{0, 1, "bold", VornValue::from_bool(true),
                                            TextStyleInfo{TextStyleInfo::kExpandAfter}}}});
  if (with_end) c.ops.push_back({id.counter + 1, text, ListOpContent{StyleEnd{}}});
  log.insert_new_change(std::move(c), false);
}

Frontiers start_of(OpLog& log, const Frontiers& requested, const Frontiers& other) {
  auto start = choose_shallow_start(log, requested, other);
  EXPECT_TRUE(start.has_value()) << (start ? "" : start.error().to_string());
  return start ? *start : Frontiers();
}

TEST(ShallowStart, FullHistoryStartsAtTheSharedOperationPastStyleStarts) {
  // A: "ab" at 0-1, a style start and end at 2-3, "c" at 4.
  OpLog log;
  type_into(log, kA, "ab");
  style_into(log, kA, true);
  type_into(log, kA, "c");
  const Frontiers latest = log.dag().frontiers();
  struct Case {
    std::string name;
    Frontiers requested;
    Frontiers other;
    Frontiers start;
  };
  const std::vector<Case> cases = {
      {"empty request starts at the beginning", Frontiers(), latest, Frontiers()},
      {"an insertion head stays", frontiers_of({{kA, 1}}), latest, frontiers_of({{kA, 1}})},
      {"a style start moves to the operation after it", frontiers_of({{kA, 2}}), latest, frontiers_of({{kA, 3}})},
      {"the latest head is its own start", latest, latest, latest},
      {"an unknown id gives an empty start", frontiers_of({{kC, 9}}), latest, Frontiers()},
  };
  for (const Case& c : cases) EXPECT_EQ(start_of(log, c.requested, c.other), c.start) << c.name;
}

TEST(ShallowStart, AStyleStartThatEndsItsPeersHistoryStays) {
  OpLog log;
  type_into(log, kA, "ab");
  style_into(log, kA, false);  // counter 2, the peer's last operation
  EXPECT_EQ(start_of(log, frontiers_of({{kA, 2}}), log.dag().frontiers()), frontiers_of({{kA, 2}}));
}

TEST(ShallowStart, SeveralHeadsNarrowToTheOneOperationTheyShare) {
  // A types, then B and C each build on A's operation without seeing each other.
  OpLog log;
  type_into(log, kA, "a");
  log.insert_new_change(typed(log.arena(), ID{kB, 0}, 1, frontiers_of({{kA, 0}}), "b"), false);
  log.insert_new_change(typed(log.arena(), ID{kC, 0}, 1, frontiers_of({{kA, 0}}), "c"), false);
  const Frontiers both = frontiers_of({{kB, 0}, {kC, 0}});
  EXPECT_EQ(start_of(log, both, both), frontiers_of({{kA, 0}}));
  EXPECT_EQ(start_of(log, frontiers_of({{kB, 0}}), frontiers_of({{kC, 0}})), frontiers_of({{kA, 0}}));
  // Two histories with nothing in common share no operation.
  OpLog apart;
  type_into(apart, kA, "a");
  apart.insert_new_change(typed(apart.arena(), ID{kB, 0}, 0, Frontiers(), "b"), false);
  const Frontiers heads = apart.dag().frontiers();
  EXPECT_EQ(start_of(apart, heads, heads), Frontiers());
}

TEST(ShallowStart, ATrimmedHistoryNeverStartsBeforeItsRoot) {
  // A: "ab" at 0-1, B: "x" at 0 beside it, then A: "cd" at 2-3 over both. The trimmed copy keeps
  // the history from A's operation 1 on, so its root is 1@A.
  OpLog full;
  type_into(full, kA, "ab");
  full.insert_new_change(typed(full.arena(), ID{kB, 0}, 0, Frontiers(), "x"), false);
  type_into(full, kA, "cd");
  VersionVector start_vv;
  start_vv.set(kA, 1);
  auto trimmed_bytes = full.change_store().export_from(start_vv, frontiers_of({{kA, 1}}), full.dag().vv(),
                                                       full.dag().frontiers(), full.arena());
  ASSERT_TRUE(trimmed_bytes.has_value()) << trimmed_bytes.error().to_string();
  OpLog trimmed;
  ASSERT_TRUE(trimmed.import_history(*trimmed_bytes));
  ASSERT_EQ(trimmed.dag().shallow_root_frontiers(), frontiers_of({{kA, 1}}));

  const Frontiers root = frontiers_of({{kA, 1}});
  const Frontiers latest = trimmed.dag().frontiers();
  EXPECT_EQ(start_of(trimmed, Frontiers(), latest), root);
  EXPECT_EQ(start_of(trimmed, frontiers_of({{kA, 0}}), latest), root);
  EXPECT_EQ(start_of(trimmed, frontiers_of({{kA, 2}}), latest), frontiers_of({{kA, 2}}));
  // B's operation lies beside the root, neither before nor after it: it is kept.
  EXPECT_EQ(start_of(trimmed, frontiers_of({{kB, 0}}), frontiers_of({{kB, 0}})), frontiers_of({{kB, 0}}));
  auto clamped = clamp_to_shallow_root(trimmed, frontiers_of({{kC, 5}}));
  ASSERT_TRUE(clamped);
  EXPECT_EQ(*clamped, root);
}

}  // namespace
}  // namespace vorn
