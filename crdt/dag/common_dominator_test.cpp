#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kR = 1, kA = 2, kB = 3, kC = 4, kD = 5;

// One peer writing three changes, each on the one before.
void one_peer(VornDag& dag) {
  dag.handle_new_change(change_summary(kA, 0, 4, 0, {}));
  dag.handle_new_change(change_summary(kA, 4, 4, 4, {{kA, 3}}));
  dag.handle_new_change(change_summary(kA, 8, 2, 8, {{kA, 7}}));
}

// A, B and C take turns for five rounds of four operations, each run building on the run before
// it: one chain, in which every later run of a peer also has its own previous operation as a parent.
void three_peers_in_turns(VornDag& dag) {
  Lamport lamport = 0;
  std::vector<ID> last;
  for (Counter round = 0; round < 5; ++round) {
    for (PeerID peer : {kA, kB, kC}) {
      dag.handle_new_change(change_summary(peer, round * 4, 4, lamport, last));
      last = {ID{peer, round * 4 + 3}};
      lamport += 4;
    }
  }
}

// C writes once after A's first run, then A and B take turns for four rounds, then C writes
// again on the latest: C's second run goes back a long way to its first.
void a_peer_comes_back(VornDag& dag) {
  dag.handle_new_change(change_summary(kA, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kC, 0, 2, 2, {{kA, 1}}));
  Lamport lamport = 4;
  ID last{kC, 1};
  for (Counter round = 0; round < 4; ++round) {
    for (PeerID peer : {kA, kB}) {
      const Counter first = peer == kA ? 2 + round * 2 : round * 2;
      dag.handle_new_change(change_summary(peer, first, 2, lamport, {last}));
      last = {peer, first + 1};
      lamport += 2;
    }
  }
  dag.handle_new_change(change_summary(kC, 2, 2, lamport, {last}));  // last is 7@B
}

// R0..R1, then A0..A2 and B0..B1 side by side on R1, and C0 merging A2 and B1.
void diamond(VornDag& dag) {
  dag.handle_new_change(change_summary(kR, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kA, 0, 3, 2, {{kR, 1}}));
  dag.handle_new_change(change_summary(kB, 0, 2, 2, {{kR, 1}}));
  dag.handle_new_change(change_summary(kC, 0, 1, 5, {{kA, 2}, {kB, 1}}));
}

// R0; A0 and B0 side by side on it; C0 and D0 each merge both: the two heads join at A0 and B0.
void two_joins(VornDag& dag) {
  dag.handle_new_change(change_summary(kR, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kA, 0, 1, 1, {{kR, 0}}));
  dag.handle_new_change(change_summary(kB, 0, 1, 1, {{kR, 0}}));
  dag.handle_new_change(change_summary(kC, 0, 1, 2, {{kA, 0}, {kB, 0}}));
  dag.handle_new_change(change_summary(kD, 0, 1, 2, {{kA, 0}, {kB, 0}}));
}

// Two roots, A0..A1 and C0..C1, merged by B0.
void two_roots(VornDag& dag) {
  dag.handle_new_change(change_summary(kA, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kC, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 1, 2, {{kA, 1}, {kC, 1}}));
}

// R0..R2, A0..A1 on R2, and B0 naming both A1 and R0, which A1 already builds on.
void needless_dependency(VornDag& dag) {
  dag.handle_new_change(change_summary(kR, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kA, 0, 2, 3, {{kR, 2}}));
  dag.handle_new_change(change_summary(kB, 0, 1, 5, {{kA, 1}, {kR, 0}}));
}

// R0; A0 and B0 side by side on it; then A1 naming only B0, not its own A0 before it.
void own_previous_apart(VornDag& dag) {
  dag.handle_new_change(change_summary(kR, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kA, 0, 1, 1, {{kR, 0}}));
  dag.handle_new_change(change_summary(kB, 0, 1, 1, {{kR, 0}}));
  dag.handle_new_change(change_summary(kA, 1, 1, 2, {{kB, 0}}));
}

struct DominatorCase {
  std::string name;
  void (*history)(VornDag&);
  std::vector<ID> a;
  std::vector<ID> b;
  std::vector<ID> expected;
};

TEST(CommonDominator, IsTheLatestOperationEveryPathFromBothHeadsPassesThrough) {
  const std::vector<DominatorCase> cases = {
      {"one peer, earlier first", one_peer, {{kA, 5}}, {{kA, 9}}, {{kA, 5}}},
      {"one peer, later first", one_peer, {{kA, 9}}, {{kA, 5}}, {{kA, 5}}},
      {"one peer, one id", one_peer, {{kA, 7}}, {{kA, 7}}, {{kA, 7}}},
      {"three peers in turns", three_peers_in_turns, {{kB, 11}}, {{kC, 19}}, {{kB, 11}}},
      {"three peers in turns, later first", three_peers_in_turns, {{kC, 19}}, {{kB, 11}}, {{kB, 11}}},
      {"three peers in turns, inside runs", three_peers_in_turns, {{kA, 13}}, {{kB, 17}}, {{kA, 13}}},
      {"three peers in turns, the first run", three_peers_in_turns, {{kA, 3}}, {{kC, 19}}, {{kA, 3}}},
      {"three peers in turns, one head", three_peers_in_turns, {{kC, 19}}, {{kC, 19}}, {{kC, 19}}},
      {"a peer comes back after a long pause", a_peer_comes_back, {{kB, 5}}, {{kC, 3}}, {{kB, 5}}},
      {"a peer's first run below a later one", a_peer_comes_back, {{kC, 1}}, {{kC, 3}}, {{kC, 1}}},
      {"diamond, the two sides", diamond, {{kA, 2}}, {{kB, 1}}, {{kR, 1}}},
      // A2 is below both heads, yet B's side of the diamond passes beside it.
      {"diamond, the merge and one side", diamond, {{kC, 0}}, {{kA, 2}}, {{kR, 1}}},
      {"diamond, the merge and the root", diamond, {{kC, 0}}, {{kR, 0}}, {{kR, 0}}},
      {"diamond, both sides as one version", diamond, {{kA, 2}, {kB, 1}}, {{kC, 0}}, {{kR, 1}}},
      {"two joins at different operations", two_joins, {{kC, 0}}, {{kD, 0}}, {{kR, 0}}},
      {"a root reached first", two_roots, {{kA, 1}}, {{kC, 1}}, {}},
      {"a merge of two roots and one of them", two_roots, {{kB, 0}}, {{kA, 1}}, {}},
      {"a head the graph lacks", one_peer, {{kA, 5}}, {{kD, 9}}, {}},
      {"a head past the peer's end", one_peer, {{kA, 10}}, {{kA, 5}}, {}},
      {"a dependency that another already holds", needless_dependency, {{kB, 0}}, {{kA, 1}}, {{kA, 1}}},
      // A1 still builds on A0, which lies beside B0.
      {"a run apart from its own previous operation", own_previous_apart, {{kA, 1}}, {{kB, 0}}, {{kR, 0}}},
  };
  for (const DominatorCase& c : cases) {
    VornDag dag(ChangeStore::new_mem());
    c.history(dag);
    auto found = dag.find_common_dominator(Frontiers::from_ids(c.a), Frontiers::from_ids(c.b));
    ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().debug_text();
    EXPECT_EQ(debug_text(*found), debug_text(Frontiers::from_ids(c.expected))) << c.name;
  }
}

}  // namespace
}  // namespace vorn
