#include "crdt/dag/causal_node_iter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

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
  // With several spans outside the graph, the walk names the first it meets: peers are looked at
  // from the last down, each from its span's start.
  auto both = CausalNodeIter::make(dag, Frontiers(), {{kNodeIterA, {0, 5}}, {kNodeIterB, {0, 1}}, {kNodeIterC, {2, 4}}});
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().get<err::FrontiersNotFound>()->id, (ID{kNodeIterC, 2}));
  auto lower = CausalNodeIter::make(dag, Frontiers(), {{kNodeIterA, {0, 5}}, {kNodeIterB, {0, 1}}});
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().get<err::FrontiersNotFound>()->id, (ID{kNodeIterB, 0}));
}

// A random history of up to `peers` peers (four unless asked): runs of one to three operations,
// each depending on one or two operations made before it (any peer's, not only heads), and random
// spans to walk over it.
struct NodeIterHistory {
  std::vector<ChangeSummary> changes;
  std::map<PeerID, Counter> next;
};

NodeIterHistory random_node_iter_history(std::mt19937& rng, std::size_t peers = 4) {
  NodeIterHistory h;
  std::vector<ID> ops;
  std::map<ID, Lamport> lamport_of;
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int count = 1 + static_cast<int>(pick(40));
  for (int i = 0; i < count; ++i) {
    const PeerID peer = PeerID{1 + pick(peers)};
    const Counter counter = h.next[peer];
    const Counter len = static_cast<Counter>(1 + pick(3));
    std::vector<ID> deps;
    // Often the peer's own last operation, so that runs grow into long nodes the others cut.
    if (counter > 0 && pick(2) == 0) deps.push_back(ID{peer, counter - 1});
    if (!ops.empty()) {
      for (std::size_t d = pick(3); d > 0; --d) {
        const ID dep = ops[pick(ops.size())];
        if (std::none_of(deps.begin(), deps.end(), [&](const ID& x) { return x.peer == dep.peer; })) deps.push_back(dep);
      }
    }
    Lamport lamport = counter > 0 ? lamport_of[ID{peer, counter - 1}] + 1 : 0;
    for (const ID& d : deps) lamport = std::max(lamport, lamport_of[d] + 1);
    h.changes.push_back(change_summary(peer, counter, len, lamport, deps));
    for (Counter k = 0; k < len; ++k) {
      ops.push_back(ID{peer, counter + k});
      lamport_of[ID{peer, counter + k}] = lamport + static_cast<Lamport>(k);
    }
    h.next[peer] = counter + len;
  }
  return h;
}

SpanTargets random_node_iter_targets(const NodeIterHistory& h, std::mt19937& rng) {
  SpanTargets targets;
  for (const auto& [peer, end] : h.next) {
    const auto pick = [&](Counter lo, Counter hi) { return std::uniform_int_distribution<Counter>(lo, hi)(rng); };
    if (pick(0, 3) == 0) continue;
    const Counter a = pick(0, end), b = pick(a, end);
    // Some spans given backwards (from end + 1 down to start), as callers may hand them.
    targets[peer] = pick(0, 4) == 0 && b > a ? CounterSpan{b - 1, a - 1} : CounterSpan{a, b};
  }
  return targets;
}

TEST(CausalNodeIter, RandomHistoriesAreWalkedWholeInCausalOrderStayingOnThePeer) {
  // What the walk promises, checked step by step over random histories and spans: every counter
  // of the spans exactly once and each peer's in order; no part before an operation it depends on
  // inside the spans; the single head after each step is the part's last id; and when the part
  // just visited lets its peer's next part go, that part comes next.
  // Walks of many peers as well as of a few: the walk keeps its per-peer tables differently.
  std::mt19937 rng(20261220);
  int walked_steps = 0;
  for (int round = 0; round < 800; ++round) {
    const NodeIterHistory h = random_node_iter_history(rng, round < 400 ? 4 : 14);
    VornDag dag(ChangeStore::new_mem());
    for (const ChangeSummary& c : h.changes) dag.handle_new_change(c);
    const SpanTargets targets = random_node_iter_targets(h, rng);
    std::map<PeerID, CounterSpan> want;  // forward spans
    for (const auto& [peer, span] : targets) {
      if (span.start == span.end) continue;
      want[peer] = span.start < span.end ? span : CounterSpan{span.end + 1, span.start + 1};
    }
    const auto inside = [&](const ID& id) {
      auto w = want.find(id.peer);
      return w != want.end() && id.counter >= w->second.start && id.counter < w->second.end;
    };
    std::map<PeerID, Counter> done;  // the next counter each peer's walk must reach
    for (const auto& [peer, span] : want) done[peer] = span.start;
    const auto visited = [&](const ID& id) { return !inside(id) || id.counter < done[id.peer]; };
    // Whether a part of `peer` starting at `at` may go: its peer's counters before it are done and
    // its node's dependencies inside the spans are visited.
    const auto ready = [&](PeerID peer, Counter at) {
      auto node = dag.get_covering_node(ID{peer, at});
      if (!node || !*node) return false;
      for (const ID& d : (*node)->deps.ids()) {
        if (!visited(d)) return false;
      }
      return done[peer] == at;
    };

    auto it = CausalNodeIter::make(dag, Frontiers(), targets);
    ASSERT_TRUE(it.has_value()) << it.error().debug_text();
    std::optional<PeerID> must_be;
    while (auto step = it->next()) {
      ++walked_steps;
      const DagNode& node = *step->node;
      ASSERT_LT(step->from, step->to);
      const Counter from = node.cnt + static_cast<Counter>(step->from), to = node.cnt + static_cast<Counter>(step->to);
      ASSERT_TRUE(want.contains(node.peer)) << "round " << round;
      ASSERT_EQ(from, done[node.peer]) << "round " << round << ": peer " << node.peer << " out of order";
      ASSERT_LE(to, want[node.peer].end) << "round " << round;
      if (must_be) {
        EXPECT_EQ(node.peer, *must_be) << "round " << round << ": the walk left a ready peer";
      }
      for (const ID& d : node.deps.ids()) {
        EXPECT_TRUE(visited(d)) << "round " << round << ": before its dependency";
      }
      done[node.peer] = to;
      const auto heads = it->frontiers().ids();
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_EQ(heads[0], (ID{node.peer, to - 1}));
      must_be.reset();
      if (to < want[node.peer].end && ready(node.peer, to)) must_be = node.peer;
    }
    for (const auto& [peer, span] : want) EXPECT_EQ(done[peer], span.end) << "round " << round << ": peer " << peer << " left over";
  }
  EXPECT_GT(walked_steps, 1500);
}


// A walk started again where it stands, after a walk left whole or halfway, visits its new spans
// as a walk made for them does: nothing of the earlier walk (its parts, waits, ready stack or
// one-peer order) is left over.
TEST(CausalNodeIter, AWalkStartedAgainWalksAsAFreshOne) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed * 104729);
    const NodeIterHistory h = random_node_iter_history(rng);
    VornDag dag(ChangeStore::new_mem());
    for (const ChangeSummary& c : h.changes) dag.handle_new_change(c);
    CausalNodeIter again(dag);
    for (int round = 0; round < 6; ++round) {
      SpanTargets targets = random_node_iter_targets(h, rng);
      // Now and then one peer's span alone, which the walk visits in table order.
      if (round % 3 == 1 && targets.size() > 1) targets.erase(std::next(targets.begin()), targets.end());
      const std::vector<NodeIterVisit> want = walk(dag, targets);
      PeerSpans flat;
      for (const auto& [peer, span] : targets) flat.push_back({peer, span});
      ASSERT_TRUE(again.start_in_peer_order(Frontiers(), std::move(flat)).has_value()) << "seed " << seed;
      std::vector<NodeIterVisit> got;
      while (auto step = again.next()) {
        const Counter base = step->node->cnt;
        got.push_back({step->node->peer, base + static_cast<Counter>(step->from), base + static_cast<Counter>(step->to)});
        // Every other round is left halfway, for the next start to clear.
        if (round % 2 == 1 && got.size() * 2 >= want.size()) break;
      }
      if (round % 2 == 1) {
        ASSERT_LE(got.size(), want.size());
        EXPECT_EQ(got, std::vector<NodeIterVisit>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(got.size())))
            << "seed " << seed << " round " << round;
      } else {
        EXPECT_EQ(got, want) << "seed " << seed << " round " << round;
      }
    }
  }
}

TEST(CausalNodeIter, WalksOfMorePeersThanAFewAreWholeAndInCausalOrder) {
  // Past a handful of peers the walk keeps its per-peer blocks elsewhere: every counter of the
  // spans once, each peer's in order, and no part before a dependency inside the spans.
  std::mt19937 rng(20261223);
  for (int round = 0; round < 200; ++round) {
    const NodeIterHistory h = random_node_iter_history(rng, 40);
    VornDag dag(ChangeStore::new_mem());
    for (const ChangeSummary& c : h.changes) dag.handle_new_change(c);
    SpanTargets targets;
    for (const auto& [peer, end] : h.next) targets[peer] = CounterSpan{0, end};
    std::map<PeerID, Counter> done;
    for (const auto& [peer, span] : targets) done[peer] = 0;
    const std::vector<NodeIterVisit> order = walk(dag, targets);
    for (const NodeIterVisit& v : order) {
      ASSERT_EQ(v.from, done[v.peer]) << "round " << round << ": peer " << v.peer << " out of order";
      auto node = dag.get_covering_node(ID{v.peer, v.from});
      ASSERT_TRUE(node.has_value() && *node);
      for (const ID& d : (*node)->deps.ids()) {
        EXPECT_LT(d.counter, done[d.peer]) << "round " << round << ": before its dependency " << to_string(d);
      }
      done[v.peer] = v.to;
    }
    for (const auto& [peer, end] : h.next) EXPECT_EQ(done[peer], end) << "round " << round << " peer " << peer;
    if (HasFailure()) return;
  }
}

TEST(CausalNodeIter, LongHistoriesOfFewPeersAreWalkedInCausalOrder) {
  // Few peers and many changes make long runs of parts per peer, in which the part a dependency
  // lies in is found. Dependencies mostly on another peer's newest operation (they climb with
  // the parts that hold them), sometimes on an older one or a later-cut one (they jump back):
  // every counter of the spans once, each peer's in order, never a part before a dependency
  // inside the spans.
  std::mt19937 rng(20261221);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 60; ++round) {
    const std::size_t peers = 2 + pick(2);
    std::map<PeerID, Counter> next;
    std::map<ID, Lamport> lamport_of;
    VornDag dag(ChangeStore::new_mem());
    const int count = 100 + static_cast<int>(pick(300));
    for (int i = 0; i < count; ++i) {
      const PeerID peer = PeerID{1 + pick(peers)};
      const Counter counter = next[peer];
      const Counter len = static_cast<Counter>(1 + pick(3));
      std::vector<ID> deps;
      if (counter > 0 && pick(3) != 0) deps.push_back(ID{peer, counter - 1});
      const PeerID other = PeerID{1 + pick(peers)};
      if (other != peer && next[other] > 0) {
        const Counter newest = next[other] - 1;
        deps.push_back(ID{other, pick(10) < 7 ? newest : static_cast<Counter>(pick(static_cast<std::size_t>(newest) + 1))});
      }
      Lamport lamport = counter > 0 ? lamport_of[ID{peer, counter - 1}] + 1 : 0;
      for (const ID& d : deps) lamport = std::max(lamport, lamport_of[d] + 1);
      dag.handle_new_change(change_summary(peer, counter, len, lamport, deps));
      for (Counter k = 0; k < len; ++k) lamport_of[ID{peer, counter + k}] = lamport + static_cast<Lamport>(k);
      next[peer] = counter + len;
    }
    SpanTargets targets;
    for (const auto& [peer, end] : next) {
      const Counter start = pick(4) == 0 ? static_cast<Counter>(pick(static_cast<std::size_t>(end))) : 0;
      targets[peer] = CounterSpan{start, end};
    }
    std::map<PeerID, Counter> done;
    for (const auto& [peer, span] : targets) done[peer] = span.start;
    const auto inside = [&](const ID& id) {
      auto t = targets.find(id.peer);
      return t != targets.end() && id.counter >= t->second.start && id.counter < t->second.end;
    };
    for (const NodeIterVisit& v : walk(dag, targets)) {
      ASSERT_EQ(v.from, done[v.peer]) << "round " << round << ": peer " << v.peer << " out of order";
      auto node = dag.get_covering_node(ID{v.peer, v.from});
      ASSERT_TRUE(node.has_value() && *node);
      for (const ID& d : (*node)->deps.ids()) {
        if (inside(d)) {
          EXPECT_LT(d.counter, done[d.peer]) << "round " << round << ": before its dependency " << to_string(d);
        }
      }
      done[v.peer] = v.to;
    }
    for (const auto& [peer, span] : targets) EXPECT_EQ(done[peer], span.end) << "round " << round << " peer " << peer;
    if (HasFailure()) return;
  }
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
