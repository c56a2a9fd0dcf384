#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kDominatorR = 1, kDominatorA = 2, kDominatorB = 3, kDominatorC = 4, kDominatorD = 5;

// One peer writing three changes, each on the one before.
void one_peer(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorA, 0, 4, 0, {}));
  dag.handle_new_change(change_summary(kDominatorA, 4, 4, 4, {{kDominatorA, 3}}));
  dag.handle_new_change(change_summary(kDominatorA, 8, 2, 8, {{kDominatorA, 7}}));
}

// A, B and C take turns for five rounds of four operations, each run building on the run before
// it: one chain, in which every later run of a peer also has its own previous operation as a parent.
void three_peers_in_turns(VornDag& dag) {
  Lamport lamport = 0;
  std::vector<ID> last;
  for (Counter round = 0; round < 5; ++round) {
    for (PeerID peer : {kDominatorA, kDominatorB, kDominatorC}) {
      dag.handle_new_change(change_summary(peer, round * 4, 4, lamport, last));
      last = {ID{peer, round * 4 + 3}};
      lamport += 4;
    }
  }
}

// C writes once after A's first run, then A and B take turns for four rounds, then C writes
// again on the latest: C's second run goes back a long way to its first.
void a_peer_comes_back(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorA, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kDominatorC, 0, 2, 2, {{kDominatorA, 1}}));
  Lamport lamport = 4;
  ID last{kDominatorC, 1};
  for (Counter round = 0; round < 4; ++round) {
    for (PeerID peer : {kDominatorA, kDominatorB}) {
      const Counter first = peer == kDominatorA ? 2 + round * 2 : round * 2;
      dag.handle_new_change(change_summary(peer, first, 2, lamport, {last}));
      last = {peer, first + 1};
      lamport += 2;
    }
  }
  dag.handle_new_change(change_summary(kDominatorC, 2, 2, lamport, {last}));  // last is 7@B
}

// R0..R1, then A0..A2 and B0..B1 side by side on R1, and C0 merging A2 and B1.
void diamond(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorR, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kDominatorA, 0, 3, 2, {{kDominatorR, 1}}));
  dag.handle_new_change(change_summary(kDominatorB, 0, 2, 2, {{kDominatorR, 1}}));
  dag.handle_new_change(change_summary(kDominatorC, 0, 1, 5, {{kDominatorA, 2}, {kDominatorB, 1}}));
}

// R0; A0 and B0 side by side on it; C0 and D0 each merge both: the two heads join at A0 and B0.
void two_joins(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorR, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kDominatorA, 0, 1, 1, {{kDominatorR, 0}}));
  dag.handle_new_change(change_summary(kDominatorB, 0, 1, 1, {{kDominatorR, 0}}));
  dag.handle_new_change(change_summary(kDominatorC, 0, 1, 2, {{kDominatorA, 0}, {kDominatorB, 0}}));
  dag.handle_new_change(change_summary(kDominatorD, 0, 1, 2, {{kDominatorA, 0}, {kDominatorB, 0}}));
}

// Two roots, A0..A1 and C0..C1, merged by B0.
void two_roots(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorA, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kDominatorC, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kDominatorB, 0, 1, 2, {{kDominatorA, 1}, {kDominatorC, 1}}));
}

// R0..R2, A0..A1 on R2, and B0 naming both A1 and R0, which A1 already builds on.
void needless_dependency(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorR, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kDominatorA, 0, 2, 3, {{kDominatorR, 2}}));
  dag.handle_new_change(change_summary(kDominatorB, 0, 1, 5, {{kDominatorA, 1}, {kDominatorR, 0}}));
}

// R0; A0 and B0 side by side on it; then A1 naming only B0, not its own A0 before it.
void own_previous_apart(VornDag& dag) {
  dag.handle_new_change(change_summary(kDominatorR, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kDominatorA, 0, 1, 1, {{kDominatorR, 0}}));
  dag.handle_new_change(change_summary(kDominatorB, 0, 1, 1, {{kDominatorR, 0}}));
  dag.handle_new_change(change_summary(kDominatorA, 1, 1, 2, {{kDominatorB, 0}}));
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
      {"one peer, earlier first", one_peer, {{kDominatorA, 5}}, {{kDominatorA, 9}}, {{kDominatorA, 5}}},
      {"one peer, later first", one_peer, {{kDominatorA, 9}}, {{kDominatorA, 5}}, {{kDominatorA, 5}}},
      {"one peer, one id", one_peer, {{kDominatorA, 7}}, {{kDominatorA, 7}}, {{kDominatorA, 7}}},
      {"three peers in turns", three_peers_in_turns, {{kDominatorB, 11}}, {{kDominatorC, 19}}, {{kDominatorB, 11}}},
      {"three peers in turns, later first",
       three_peers_in_turns,
       {{kDominatorC, 19}},
       {{kDominatorB, 11}},
       {{kDominatorB, 11}}},
      {"three peers in turns, inside runs",
       three_peers_in_turns,
       {{kDominatorA, 13}},
       {{kDominatorB, 17}},
       {{kDominatorA, 13}}},
      {"three peers in turns, the first run",
       three_peers_in_turns,
       {{kDominatorA, 3}},
       {{kDominatorC, 19}},
       {{kDominatorA, 3}}},
      {"three peers in turns, one head",
       three_peers_in_turns,
       {{kDominatorC, 19}},
       {{kDominatorC, 19}},
       {{kDominatorC, 19}}},
      {"a peer comes back after a long pause",
       a_peer_comes_back,
       {{kDominatorB, 5}},
       {{kDominatorC, 3}},
       {{kDominatorB, 5}}},
      {"a peer's first run below a later one",
       a_peer_comes_back,
       {{kDominatorC, 1}},
       {{kDominatorC, 3}},
       {{kDominatorC, 1}}},
      {"diamond, the two sides", diamond, {{kDominatorA, 2}}, {{kDominatorB, 1}}, {{kDominatorR, 1}}},
      // A2 is below both heads, yet B's side of the diamond passes beside it.
      {"diamond, the merge and one side", diamond, {{kDominatorC, 0}}, {{kDominatorA, 2}}, {{kDominatorR, 1}}},
      {"diamond, the merge and the root", diamond, {{kDominatorC, 0}}, {{kDominatorR, 0}}, {{kDominatorR, 0}}},
      {"diamond, both sides as one version",
       diamond,
       {{kDominatorA, 2}, {kDominatorB, 1}},
       {{kDominatorC, 0}},
       {{kDominatorR, 1}}},
      {"two joins at different operations", two_joins, {{kDominatorC, 0}}, {{kDominatorD, 0}}, {{kDominatorR, 0}}},
      {"a root reached first", two_roots, {{kDominatorA, 1}}, {{kDominatorC, 1}}, {}},
      {"a merge of two roots and one of them", two_roots, {{kDominatorB, 0}}, {{kDominatorA, 1}}, {}},
      {"a head the graph lacks", one_peer, {{kDominatorA, 5}}, {{kDominatorD, 9}}, {}},
      {"a head past the peer's end", one_peer, {{kDominatorA, 10}}, {{kDominatorA, 5}}, {}},
      {"a dependency that another already holds",
       needless_dependency,
       {{kDominatorB, 0}},
       {{kDominatorA, 1}},
       {{kDominatorA, 1}}},
      // A1 still builds on A0, which lies beside B0.
      {"a run apart from its own previous operation",
       own_previous_apart,
       {{kDominatorA, 1}},
       {{kDominatorB, 0}},
       {{kDominatorR, 0}}},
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
