#include "crdt/dag/causal_node_iter.h"

#include <gtest/gtest.h>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kA = 1, kB = 2, kC = 3, kD = 4;

// A root on A, two branches on B and C over it, and D joining both.
void diamond(VornDag& dag) {
  dag.handle_new_change(change_summary(kA, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 2, 1, {{kA, 0}}));
  dag.handle_new_change(change_summary(kC, 0, 2, 1, {{kA, 0}}));
  dag.handle_new_change(change_summary(kD, 0, 1, 3, {{kB, 1}, {kC, 1}}));
}

struct Visit {
  PeerID peer;
  Counter from;  // absolute counters of the part
  Counter to;
  friend bool operator==(const Visit&, const Visit&) = default;
};

std::vector<Visit> walk(VornDag& dag, SpanTargets targets, std::vector<ID>* heads = nullptr) {
  auto it = CausalNodeIter::make(dag, Frontiers(), std::move(targets));
  EXPECT_TRUE(it.has_value()) << it.error().debug_text();
  std::vector<Visit> out;
  while (auto step = it->next()) {
    EXPECT_LT(step->from, step->to);
    const Counter base = step->node->cnt;
    out.push_back({step->node->peer, base + static_cast<Counter>(step->from), base + static_cast<Counter>(step->to)});
    const auto ids = it->frontiers().ids();
    EXPECT_EQ(ids.size(), 1u);
    if (heads) heads->push_back(ids[0]);
  }
  for (const auto& [peer, span] : it->targets()) EXPECT_EQ(span.start, span.end) << "peer " << peer << " left over";
  return out;
}

TEST(CausalNodeIter, VisitsTheJoinOnceAfterBothBranches) {
  VornDag dag(ChangeStore::new_mem());
  diamond(dag);
  std::vector<ID> heads;
  const auto order = walk(dag, {{kA, {0, 1}}, {kB, {0, 2}}, {kC, {0, 2}}, {kD, {0, 1}}}, &heads);
  EXPECT_EQ(order, (std::vector<Visit>{{kA, 0, 1}, {kB, 0, 2}, {kC, 0, 2}, {kD, 0, 1}}));
  EXPECT_EQ(heads, (std::vector<ID>{{kA, 0}, {kB, 1}, {kC, 1}, {kD, 0}}));
}

TEST(CausalNodeIter, StaysOnThePeerItVisitedWhenItsNextPartIsReady) {
  // B depends on the middle of A's run, so the graph cuts A there. Once A's first part is
  // visited both A's rest and B are ready, and the walk keeps to A.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 3, 5, {{kA, 4}}));
  EXPECT_EQ(walk(dag, {{kA, {0, 10}}, {kB, {0, 3}}}), (std::vector<Visit>{{kA, 0, 5}, {kA, 5, 10}, {kB, 0, 3}}));

  // When A's rest builds on B, the order is forced: A up to the dependency, B, the rest of A.
  VornDag joined(ChangeStore::new_mem());
  joined.handle_new_change(change_summary(kA, 0, 5, 0, {}));
  joined.handle_new_change(change_summary(kB, 0, 3, 5, {{kA, 4}}));
  joined.handle_new_change(change_summary(kA, 5, 5, 8, {{kB, 2}}));
  EXPECT_EQ(walk(joined, {{kA, {0, 10}}, {kB, {0, 3}}}), (std::vector<Visit>{{kA, 0, 5}, {kB, 0, 3}, {kA, 5, 10}}));
}

TEST(CausalNodeIter, CutsPartsToTheSpans) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 4, 0, {}));
  dag.handle_new_change(change_summary(kC, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kA, 4, 6, 4, {{kA, 3}, {kC, 0}}));  // a second node of A
  struct Case {
    SpanTargets targets;
    std::vector<Visit> expected;
  };
  const std::vector<Case> cases = {
      {{{kA, {0, 10}}}, {{kA, 0, 4}, {kA, 4, 10}}},  // two nodes of one peer, in counter order
      {{{kA, {2, 10}}}, {{kA, 2, 4}, {kA, 4, 10}}},  // a start inside a node
      {{{kA, {0, 6}}}, {{kA, 0, 4}, {kA, 4, 6}}},    // an end inside a node
      {{{kA, {7, 2}}}, {{kA, 3, 4}, {kA, 4, 8}}},    // a reversed span: counters 3 to 7
      {{{kA, {5, 5}}}, {}},                          // nothing to visit
  };
  for (const Case& c : cases) EXPECT_EQ(walk(dag, c.targets), c.expected);
}

TEST(CausalNodeIter, ACounterOutsideTheGraphIsAnError) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  auto beyond = CausalNodeIter::make(dag, Frontiers(), {{kA, {0, 5}}});
  ASSERT_FALSE(beyond.has_value());
  ASSERT_TRUE(beyond.error().is<err::FrontiersNotFound>());
  EXPECT_EQ(beyond.error().get<err::FrontiersNotFound>()->id, (ID{kA, 3}));
  auto unknown = CausalNodeIter::make(dag, Frontiers(), {{kB, {0, 1}}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().get<err::FrontiersNotFound>()->id, (ID{kB, 0}));
}

TEST(WalkAncestors, VisitsEachNodeOnceNewestFirstUntilTold) {
  VornDag dag(ChangeStore::new_mem());
  diamond(dag);
  std::vector<ID> seen;
  ASSERT_TRUE(dag.walk_ancestors({kD, 0}, [&](const DagNodePtr& n) {
                   seen.push_back({n->peer, n->cnt});
                   return false;
                 }).has_value());
  EXPECT_EQ(seen, (std::vector<ID>{{kD, 0}, {kC, 0}, {kB, 0}, {kA, 0}}));

  seen.clear();
  ASSERT_TRUE(dag.walk_ancestors({kB, 1}, [&](const DagNodePtr& n) {
                   seen.push_back({n->peer, n->cnt});
                   return true;
                 }).has_value());
  EXPECT_EQ(seen, (std::vector<ID>{{kB, 0}}));  // whole nodes, and only the first

  auto missing = dag.walk_ancestors({kC, 7}, [](const DagNodePtr&) { return false; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().get<err::FrontiersNotFound>()->id, (ID{kC, 7}));
}

}  // namespace
}  // namespace vorn
