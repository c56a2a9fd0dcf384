#include "crdt/dag/causal_node_iter.h"

#include <gtest/gtest.h>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kNodeIterA = 1, kNodeIterB = 2, kNodeIterC = 3, kNodeIterD = 4;

// A root on A, two branches on B and C over it, and D joining both.
void node_iter_diamond(VornDag& dag) {
  dag.handle_new_change(change_summary(kNodeIterA, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kNodeIterB, 0, 2, 1, {{kNodeIterA, 0}}));
  dag.handle_new_change(change_summary(kNodeIterC, 0, 2, 1, {{kNodeIterA, 0}}));
  dag.handle_new_change(change_summary(kNodeIterD, 0, 1, 3, {{kNodeIterB, 1}, {kNodeIterC, 1}}));
}

struct NodeIterVisit {
  PeerID peer;
  Counter from;  // absolute counters of the part
  Counter to;
  friend bool operator==(const NodeIterVisit&, const NodeIterVisit&) = default;
};

std::vector<NodeIterVisit> walk(VornDag& dag, SpanTargets targets, std::vector<ID>* heads = nullptr) {
  auto it = CausalNodeIter::make(dag, Frontiers(), std::move(targets));
  EXPECT_TRUE(it.has_value()) << it.error().debug_text();
  std::vector<NodeIterVisit> out;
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
  node_iter_diamond(dag);
  std::vector<ID> heads;
  const auto order =
      walk(dag, {{kNodeIterA, {0, 1}}, {kNodeIterB, {0, 2}}, {kNodeIterC, {0, 2}}, {kNodeIterD, {0, 1}}}, &heads);
  EXPECT_EQ(order, (std::vector<NodeIterVisit>{
                       {kNodeIterA, 0, 1}, {kNodeIterB, 0, 2}, {kNodeIterC, 0, 2}, {kNodeIterD, 0, 1}}));
  EXPECT_EQ(heads, (std::vector<ID>{{kNodeIterA, 0}, {kNodeIterB, 1}, {kNodeIterC, 1}, {kNodeIterD, 0}}));
}

TEST(CausalNodeIter, StaysOnThePeerItVisitedWhenItsNextPartIsReady) {
  // B depends on the middle of A's run, so the graph cuts A there. Once A's first part is
  // visited both A's rest and B are ready, and the walk keeps to A.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kNodeIterA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kNodeIterB, 0, 3, 5, {{kNodeIterA, 4}}));
  EXPECT_EQ(walk(dag, {{kNodeIterA, {0, 10}}, {kNodeIterB, {0, 3}}}),
            (std::vector<NodeIterVisit>{{kNodeIterA, 0, 5}, {kNodeIterA, 5, 10}, {kNodeIterB, 0, 3}}));

  // When A's rest builds on B, the order is forced: A up to the dependency, B, the rest of A.
  VornDag joined(ChangeStore::new_mem());
  joined.handle_new_change(change_summary(kNodeIterA, 0, 5, 0, {}));
  joined.handle_new_change(change_summary(kNodeIterB, 0, 3, 5, {{kNodeIterA, 4}}));
  joined.handle_new_change(change_summary(kNodeIterA, 5, 5, 8, {{kNodeIterB, 2}}));
  EXPECT_EQ(walk(joined, {{kNodeIterA, {0, 10}}, {kNodeIterB, {0, 3}}}),
            (std::vector<NodeIterVisit>{{kNodeIterA, 0, 5}, {kNodeIterB, 0, 3}, {kNodeIterA, 5, 10}}));
}

TEST(CausalNodeIter, CutsPartsToTheSpans) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kNodeIterA, 0, 4, 0, {}));
  dag.handle_new_change(change_summary(kNodeIterC, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kNodeIterA, 4, 6, 4, {{kNodeIterA, 3}, {kNodeIterC, 0}}));  // a second node of A
  struct Case {
    SpanTargets targets;
    std::vector<NodeIterVisit> expected;
  };
  const std::vector<Case> cases = {
      {{{kNodeIterA, {0, 10}}}, {{kNodeIterA, 0, 4}, {kNodeIterA, 4, 10}}},  // two nodes of one peer, in counter order
      {{{kNodeIterA, {2, 10}}}, {{kNodeIterA, 2, 4}, {kNodeIterA, 4, 10}}},  // a start inside a node
      {{{kNodeIterA, {0, 6}}}, {{kNodeIterA, 0, 4}, {kNodeIterA, 4, 6}}},    // an end inside a node
      {{{kNodeIterA, {7, 2}}}, {{kNodeIterA, 3, 4}, {kNodeIterA, 4, 8}}},    // a reversed span: counters 3 to 7
      {{{kNodeIterA, {5, 5}}}, {}},                                          // nothing to visit
  };
  for (const Case& c : cases) EXPECT_EQ(walk(dag, c.targets), c.expected);
}

TEST(CausalNodeIter, ACounterOutsideTheGraphIsAnError) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kNodeIterA, 0, 3, 0, {}));
  auto beyond = CausalNodeIter::make(dag, Frontiers(), {{kNodeIterA, {0, 5}}});
  ASSERT_FALSE(beyond.has_value());
  ASSERT_TRUE(beyond.error().is<err::FrontiersNotFound>());
  EXPECT_EQ(beyond.error().get<err::FrontiersNotFound>()->id, (ID{kNodeIterA, 3}));
  auto unknown = CausalNodeIter::make(dag, Frontiers(), {{kNodeIterB, {0, 1}}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().get<err::FrontiersNotFound>()->id, (ID{kNodeIterB, 0}));
}

TEST(WalkAncestors, VisitsEachNodeOnceNewestFirstUntilTold) {
  VornDag dag(ChangeStore::new_mem());
  node_iter_diamond(dag);
  std::vector<ID> seen;
  ASSERT_TRUE(dag.walk_ancestors({kNodeIterD, 0},
                                 [&](const DagNodePtr& n) {
                                   seen.push_back({n->peer, n->cnt});
                                   return false;
                                 })
                  .has_value());
  EXPECT_EQ(seen, (std::vector<ID>{{kNodeIterD, 0}, {kNodeIterC, 0}, {kNodeIterB, 0}, {kNodeIterA, 0}}));

  seen.clear();
  ASSERT_TRUE(dag.walk_ancestors({kNodeIterB, 1},
                                 [&](const DagNodePtr& n) {
                                   seen.push_back({n->peer, n->cnt});
                                   return true;
                                 })
                  .has_value());
  EXPECT_EQ(seen, (std::vector<ID>{{kNodeIterB, 0}}));  // whole nodes, and only the first

  auto missing = dag.walk_ancestors({kNodeIterC, 7}, [](const DagNodePtr&) { return false; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().get<err::FrontiersNotFound>()->id, (ID{kNodeIterC, 7}));
}

}  // namespace
}  // namespace vorn
