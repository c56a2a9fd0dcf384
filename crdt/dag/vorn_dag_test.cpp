/*
 * Checks the causal graph through its public calls, on histories small enough to work out by hand
 * and on random ones compared with simpler models. Most tests build a graph over an in-memory
 * store, feed it change summaries whose counters and Lamport times the test has worked out itself,
 * and then compare node shapes, version, heads and look-ups. Stored-history tests first push
 * blocks through encoding and decoding, so that nodes appear only when a look-up needs them. The
 * random tests use fixed seeds and either run a second graph built in step or recompute the
 * expected answer from the list of changes. The last groups cover import roll back, the pending
 * node of a local transaction, shallow roots and the free helper functions.
 */
#include "crdt/dag/vorn_dag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/common/fault.h"
#include "crdt/dag/dag_test_history.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"

namespace vorn {
namespace {

// The numeric order matters: `nodes()` returns copies in id order, so the expected lists put A's
// nodes before B's and B's before C's, whatever order the changes arrived in.
constexpr PeerID kA = 1, kB = 2, kC = 3;

// The part of a node that growing, cutting and marking change. Lamport time and dependencies are
// left out, so tests that care about them ask for them separately.
struct NodeShape {
  PeerID peer;
  Counter cnt;
  std::size_t len;
  bool has_successor;
  friend bool operator==(const NodeShape&, const NodeShape&) = default;
};

// Reads the node map through copies, so calling it takes no share of a node and does not influence
// whether the graph may grow one in place. The pending node of an open transaction is not in this
// list.
std::vector<NodeShape> shapes(const VornDag& dag) {
  std::vector<NodeShape> out;
  for (const DagNode& n : dag.nodes()) out.push_back({n.peer, n.cnt, n.len, n.has_successor});
  return out;
}

TEST(VornDag, ConsecutiveCommitsOfOnePeerFormOneNode) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  // Counter 3, Lamport time 3 and the single dependency on A's operation 2 continue the first
  // change exactly, so the node grows from 3 to 5 operations instead of a second one being added.
  dag.handle_new_change(change_summary(kA, 3, 2, 3, {{kA, 2}}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}}));
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
}

// The position check has to come before anything is touched. In the overlapping case the
// dependency {A, 0} lies inside A's node, so cutting first and refusing afterwards would leave A
// in two pieces, which the shape comparison would show.
TEST(VornDag, ARemoteChangeNotStartingWhereItsPeerEndsIsAFaultThatChangesNothing) {
  struct Case {
    const char* name;
    PeerID peer;
    Counter start;
    std::vector<ID> deps;
  };
  const Case cases[] = {
      {"skips counters", kA, 5, {{kA, 4}}},
      {"overlaps held counters", kA, 1, {{kA, 0}}},
      {"a new peer not at 0", kC, 2, {{kB, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornDag dag(ChangeStore::new_mem());
    dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
    dag.handle_new_change(change_summary(kB, 0, 1, 3, {{kA, 2}}));
    EXPECT_THROW(dag.handle_new_change(change_summary(c.peer, c.start, 2, 4, c.deps)), Fault);
    EXPECT_EQ(dag.vv(), (VersionVector{{kA, 3}, {kB, 1}}));
    EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kB, 0}));
    EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 3, true}, {kB, 0, 1, false}}));
  }
}

TEST(VornDag, ANodeAReaderHoldsKeepsItsLengthWhileTheGraphGrowsIt) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kA, 3, 2, 3, {{kA, 2}}));  // grown with nobody else holding it
  // The result shares the node with the graph. From here on the graph may not grow that node where
  // it lies and has to work on a copy.
  auto held = dag.get_covering_node({kA, 4});
  ASSERT_TRUE(held.has_value() && *held);
  EXPECT_EQ((*held)->len, 5u);
  dag.handle_new_change(change_summary(kA, 5, 4, 5, {{kA, 4}}));
  EXPECT_EQ((*held)->len, 5u);  // the reader's node is as it was
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 9, false}}));
  EXPECT_EQ(dag.get_lamport({kA, 8}).value(), 8u);
  // Dropping the reader's share leaves the graph as the node's sole holder again. The next growth
  // must give the same shape as the copying one did: 9 + 1 operations in one node.
  held->reset();
  dag.handle_new_change(change_summary(kA, 9, 1, 9, {{kA, 8}}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 10, false}}));
}

// The order of arrival decides here. B's dependency on A's operation 2 marks the node as having a
// successor, so A's next change starts a node at counter 3 although its counter, Lamport time and
// dependency would otherwise let it join.
TEST(VornDag, ADependencyFromAnotherPeerEndsTheNode) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 1, 3, {{kA, 2}}));
  dag.handle_new_change(change_summary(kA, 3, 2, 3, {{kA, 2}}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 3, true}, {kA, 3, 2, false}, {kB, 0, 1, false}}));
}

TEST(VornDag, ADependencyInsideANodeCutsItRightAfterTheId) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 2, 5, {{kA, 4}}));
  // The cut leaves the front part's successor flag false, unlike a dependency on a node's last id,
  // which sets it. The front cannot grow by mistake, because A's next change continues counter 10,
  // where the back part ends.
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}, {kA, 5, 5, false}, {kB, 0, 2, false}}));
  auto back = dag.get_covering_node({kA, 5});
  ASSERT_TRUE(back.has_value() && *back);
  // The back part must read like a node of its own: it depends on the operation just before it and
  // its Lamport time is the old start plus the offset, 0 + 5. Without that, the Lamport time of
  // counter 9 would come out wrong.
  EXPECT_TRUE((*back)->deps == Frontiers(ID{kA, 4}));
  EXPECT_EQ((*back)->lamport, 5u);
  EXPECT_EQ(dag.get_lamport({kA, 9}).value(), 9u);
  // An id one past the peer's end, or of a peer without operations, is a successful look-up with
  // an empty answer, not an error.
  EXPECT_EQ(dag.get_lamport({kA, 10}).value(), std::nullopt);
  EXPECT_EQ(dag.get_lamport({kC, 0}).value(), std::nullopt);
}

// A dependency of another peer marks or cuts the node holding it where it lies while the graph
// holds it alone; a reader that holds the node keeps it as it was, and the graph changes a copy.
TEST(VornDag, ANodeAReaderHoldsKeepsItsShapeWhenADependencyCutsIt) {
  struct Case {
    const char* name;
    ID dep;
    std::vector<NodeShape> after;
  };
  const Case cases[] = {
      {"at its last id", {kA, 2}, {{kA, 0, 3, true}, {kB, 0, 1, false}}},
      {"inside it", {kA, 0}, {{kA, 0, 1, false}, {kA, 1, 2, false}, {kB, 0, 1, false}}},
  };
  for (const Case& c : cases) {
    for (const bool held_by_reader : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (held_by_reader ? ", held" : ", alone"));
      VornDag dag(ChangeStore::new_mem());
      dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
      DagNodePtr held;
      // Shares the node before the change arrives. In the other pass `held` stays null, so the
      // graph is free to alter the node in place, and both passes must end in the same shapes.
      if (held_by_reader) held = *dag.get_covering_node({kA, 0});
      dag.handle_new_change(change_summary(kB, 0, 1, 3, {c.dep}));
      EXPECT_EQ(shapes(dag), c.after);
      if (held) {
        EXPECT_EQ((NodeShape{held->peer, held->cnt, held->len, held->has_successor}), (NodeShape{kA, 0, 3, false}));
      }
      // Operation 2 keeps its Lamport time whether it still sits in the whole node (0 + 2) or in
      // the part cut off at counter 1 (1 + 1).
      EXPECT_EQ(dag.get_lamport({kA, 2}).value(), 2u);
    }
  }
}

// Lamport times are 0 to 4 for A, 5 to 7 for B, which has seen all of A, and 0 to 1 for C, which
// stands alone. The version therefore has three entries but just two heads.
TEST(VornDag, VersionsAndFrontiersConvertBothWays) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 5, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 3, 5, {{kA, 4}}));
  dag.handle_new_change(change_summary(kC, 0, 2, 0, {}));
  const VersionVector vv{{kA, 5}, {kB, 3}, {kC, 2}};
  auto f = dag.vv_to_frontiers(vv);
  ASSERT_TRUE(f.has_value());
  Frontiers expected;
  expected.push({kB, 2});
  expected.push({kC, 1});
  EXPECT_TRUE(*f == expected);  // A's head is an ancestor of B's
  auto back = dag.frontiers_to_vv(*f);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, vv);
  // Empty heads stand for the empty version. An id past C's end of 2 gives no version, yet the
  // call itself succeeds; `shrink_frontiers` below reports the same situation as a
  // FrontiersNotFound error.
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers()).value(), VersionVector{});
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers(ID{kC, 5})).value(), std::nullopt);
  // The heads are B's last operation at Lamport time 7 and C's at 1, so the next operation gets 7
  // + 1 = 8.
  EXPECT_EQ(dag.frontiers_next_lamport(*f).value(), 8u);
  auto at = dag.vv_at_id({kB, 1});
  ASSERT_TRUE(at.has_value() && at->has_value());
  // The version at an id inside a node ends right after that id: B counts 2 operations although
  // its node holds 3, while A counts in full because B's first operation depends on A's last.
  EXPECT_EQ((*at)->to_vv(), (VersionVector{{kA, 5}, {kB, 2}}));
  auto missing = dag.shrink_frontiers(Frontiers::from_ids(std::vector<ID>{{kA, 1}, {kC, 9}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<err::FrontiersNotFound>());
}

// The version before a node, against a model that unions what each dependency saw: a graph
// of four peers whose changes depend on their own previous change and on ids of others, asked
// in a random order, so that a node's dependencies are sometimes known already and sometimes not.
TEST(VornDag, ANodesVersionIsWhatItsDependenciesSawInAnyOrderOfAsking) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    VornDag dag(ChangeStore::new_mem());
    std::map<ID, VersionVector> seen;  // each id's version, itself included
    std::map<ID, Lamport> lamports;
    std::vector<ID> ids;
    std::map<PeerID, Counter> ends;
    for (int n = 0; n < 30; ++n) {
      const PeerID peer = 1 + static_cast<PeerID>(rng() % 4);
      const Counter start = ends[peer];
      const Counter len = 1 + static_cast<Counter>(rng() % 3);
      std::vector<ID> deps;
      // Depending on the peer's own previous operation carries everything that operation had seen
      // into the new change, so the model needs nothing beyond the union over `deps`.
      if (start > 0) deps.push_back({peer, start - 1});
      for (std::uint32_t k = 0, extra = rng() % 3; k < extra && !ids.empty(); ++k) {
        const ID other = ids[rng() % ids.size()];
        // Ids of the changing peer are skipped because its previous operation is already listed,
        // and the check below keeps at most one dependency for each peer.
        if (other.peer == peer) continue;
        if (std::none_of(deps.begin(), deps.end(), [&](const ID& d) { return d.peer == other.peer; })) deps.push_back(other);
      }
      VersionVector before;
      Lamport lamport = 0;
      for (const ID& d : deps) {
        // A version vector holds the end counter for each peer, so the union of what the
        // dependencies saw is the larger end per peer.
        for (const auto& [p, c] : seen.at(d).entries()) before.raise(p, c);
        lamport = std::max(lamport, lamports.at(d) + 1);
      }
      dag.handle_new_change(change_summary(peer, start, len, lamport, deps));
      for (Counter i = 0; i < len; ++i) {
        const ID id{peer, start + i};
        VersionVector v = before;
        // Operations of one change see their predecessors in it: with `start` 4, the operation at
        // index 1 has seen its own peer up to 6, itself included.
        v.raise(peer, start + i + 1);
        seen[id] = std::move(v);
        lamports[id] = lamport + static_cast<Lamport>(i);
        ids.push_back(id);
      }
      ends[peer] = start + len;
    }
    // The graph keeps a node's version once it has been worked out, so asking in a shuffled order
    // mixes look-ups that find a dependency's version ready with ones that must build it first.
    std::shuffle(ids.begin(), ids.end(), rng);
    for (const ID& id : ids) {
      auto vv = dag.frontiers_to_vv(Frontiers(id));
      ASSERT_TRUE(vv.has_value() && vv->has_value()) << to_string(id);
      EXPECT_EQ(**vv, seen.at(id)) << to_string(id);
    }
  }
}

// A dependency no older than the node that names it is damage: the node's version is refused,
// whether the dependency's own version is known already or not.
TEST(VornDag, ANodeWhoseDependencyIsNotOlderIsRefusedWhateverIsKnownBefore) {
  for (const bool dependency_known : {false, true}) {
    SCOPED_TRACE(dependency_known ? "known" : "unknown");
    VornDag dag(ChangeStore::new_mem());
    dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
    dag.handle_new_change(change_summary(kC, 0, 1, 0, {}));
    // A's operation 2 has Lamport time 2, the same as B's change, so it is not older. C's
    // operation 0, at Lamport time 0, is a proper dependency; the error must name the offending id
    // and not simply one of the two. The graph takes the change without complaint and refuses when
    // the version is asked for.
    dag.handle_new_change(change_summary(kB, 0, 1, 2, {{kC, 0}, {kA, 2}}));
    if (dependency_known) {
      ASSERT_TRUE(dag.frontiers_to_vv(Frontiers(ID{kA, 2})).has_value());
      ASSERT_TRUE(dag.frontiers_to_vv(Frontiers(ID{kC, 0})).has_value());
    }
    auto vv = dag.frontiers_to_vv(Frontiers(ID{kB, 0}));
    ASSERT_FALSE(vv.has_value());
    ASSERT_TRUE(vv.error().is<err::FrontiersNotFound>());
    EXPECT_EQ(vv.error().get<err::FrontiersNotFound>()->id, (ID{kA, 2}));
  }
}

// A stored history of peer A in three blocks of ten counters, one change each.
BatchDecodeInfo stored_history(ChangeStore& opened) {
  // The blocks are built in a separate store and reach `opened` as encoded bytes, so the caller's
  // store starts with history it has decoded but not turned into nodes. The returned info carries
  // the version {A: 30} and the head {A, 29}.
  ChangeStore store = ChangeStore::new_mem();
  for (Counter start : {0, 10, 20}) {
    ChangeSummary c = change_summary(kA, start, 10, static_cast<Lamport>(start), {});
    if (start > 0) c.deps.push({kA, start - 1});
    PeerRegister peers;
    peers.index_of(kA);
    auto sections = encode_block_header(std::span(&c, 1), peers);
    EncodedBlock b;
    // Counters and Lamport times coincide in this history: operation n of A has Lamport time n.
    // Tests that use it rely on this when they give a change depending on it a Lamport time of 30.
    b.counter_start = b.lamport_start = static_cast<std::uint32_t>(start);
    b.counter_len = b.lamport_len = 10;
    b.n_changes = 1;
    b.header = sections->header;
    b.change_meta = sections->change_meta;
    store.insert_block(*ChangesBlock::from_bytes(Bytes::take(write_encoded_block(b))));
  }
  auto bytes = store.encode_all(VersionVector{{kA, 30}}, Frontiers(ID{kA, 29}));
  EXPECT_TRUE(bytes.has_value());
  auto info = opened.decode_all(*bytes);
  EXPECT_TRUE(info.has_value());
  return *info;
}

TEST(VornDag, StoredHistoryIsParsedOnlyWhenAskedForNewestFirst) {
  ChangeStore store = ChangeStore::new_mem();
  const BatchDecodeInfo info = stored_history(store);
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(info).has_value());
  // Opening sets the version and heads straight from the decoded info, which is why the full
  // version is known below while the node map is still empty.
  EXPECT_EQ(dag.node_count(), 0u);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 30}}));

  ASSERT_TRUE(dag.get_covering_node({kA, 25}).has_value());
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 20, 10, false}}));
  // The unparsed version holds the end of what is still in the store. Reading the block 20 to 29
  // moves it from 30 down to 20, so counters 0 to 19 remain unread.
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{kA, 20}}));

  // Reaching counter 0 reads the block at 10 and then the block at 0. The three blocks stay three
  // nodes even though their changes continue one another.
  auto oldest = dag.get_covering_node({kA, 0});
  ASSERT_TRUE(oldest.has_value() && *oldest);
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 10, false}, {kA, 10, 10, false}, {kA, 20, 10, false}}));
  EXPECT_EQ(dag.unparsed_vv(), VersionVector{});
}

TEST(VornDag, ADependencyOnUnparsedHistoryCutsItWhenLoaded) {
  ChangeStore store = ChangeStore::new_mem();
  const BatchDecodeInfo info = stored_history(store);
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(info).has_value());
  // Counter 14 is below A's unparsed end of 30, so there is no node to cut yet and the id is filed
  // as a split point. The Lamport time 30 is higher than the 15 the dependency needs, which is
  // allowed.
  dag.handle_new_change(change_summary(kB, 0, 1, 30, {{kA, 14}}));
  EXPECT_EQ(dag.split_points(), (std::set<ID>{{kA, 14}}));
  ASSERT_TRUE(dag.ensure_loaded({kA, 10}).has_value());
  EXPECT_TRUE(dag.split_points().empty());
  // Loading consumes the split point: the block 10 to 19 arrives as 10 to 14 and 15 to 19. Here
  // the front part does get the successor flag, unlike a node cut when already in the map. The
  // block at 0 is not needed for counter 10 and stays unread.
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 10, 5, true}, {kA, 15, 5, false}, {kA, 20, 10, false}, {kB, 0, 1, false}}));
}

// A run of look-ups as the walks made them one by one: `get_covering_node` at `from`, then at
// each found node's end until one reaches `to` - 1; the first counter without a node ends it.
struct CoveringSteps {
  std::vector<NodeShape> nodes;
  std::optional<ID> missing;
};

// Serves as the plain reference for `covering_run`. Each look-up may read stored history, so it
// has to run on a graph of its own; otherwise it would load blocks that the run under test should
// have loaded itself.
CoveringSteps covering_by_steps(VornDag& dag, PeerID peer, Counter from, Counter to) {
  CoveringSteps out;
  for (Counter at = from;;) {
    auto node = dag.get_covering_node(ID{peer, at});
    EXPECT_TRUE(node.has_value()) << node.error().debug_text();
    if (!node || !*node) {
      out.missing = ID{peer, at};
      return out;
    }
    const DagNode& n = **node;
    out.nodes.push_back({n.peer, n.cnt, n.len, n.has_successor});
    // `end()` is one past the node's last counter. For the span [9, 11) over blocks of ten, the
    // node 0 to 9 reaches 9 and the loop goes on at 10; the node 10 to 19 reaches 10 = `to` - 1
    // and ends it.
    if (n.end() - 1 >= to - 1) return out;
    at = n.end();
  }
}

// `covering_run` on `dag` against the steps on `twin`, a graph built the same way: the same
// nodes, the same missing id, and the same history read from the store on the way.
void expect_run_as_steps(VornDag& dag, VornDag& twin, PeerID peer, Counter from, Counter to, const std::string& where) {
  struct Collect final : VornDag::NodeSink {
    std::vector<DagNodePtr> nodes;
    // Runs with the graph's lock held, so it just keeps the pointer. The shapes are read from the
    // nodes after the run has returned.
    void take(DagNodePtr node) override { nodes.push_back(std::move(node)); }
  } collect;
  const Status r = dag.covering_run(peer, from, to, collect);
  const std::vector<DagNodePtr>& got = collect.nodes;
  const CoveringSteps want = covering_by_steps(twin, peer, from, to);
  std::vector<NodeShape> got_shapes;
  for (const DagNodePtr& n : got) got_shapes.push_back({n->peer, n->cnt, n->len, n->has_successor});
  // Nodes found before a missing counter count too: they must have been handed over although the
  // run ends in an error.
  EXPECT_EQ(got_shapes, want.nodes) << where;
  if (want.missing) {
    ASSERT_FALSE(r.has_value()) << where;
    ASSERT_TRUE(r.error().is<err::FrontiersNotFound>()) << where << ": " << r.error().debug_text();
    EXPECT_EQ(r.error().get<err::FrontiersNotFound>()->id, *want.missing) << where;
  } else {
    EXPECT_TRUE(r.has_value()) << where << ": " << r.error().debug_text();
  }
  // A run that reads too much or too little history could still hand out the right nodes.
  // Comparing the node maps and the unparsed versions afterwards shows such a difference.
  EXPECT_EQ(shapes(dag), shapes(twin)) << where;
  EXPECT_EQ(dag.unparsed_vv(), twin.unparsed_vv()) << where;
}

TEST(VornDagCoveringRun, FindsWhatLookUpsNodeByNodeFind) {
  // Random graphs cut anywhere, spans starting inside nodes, reaching past a peer's end or
  // naming a peer the graph lacks, and an open transaction's pending node at a peer's end.
  std::mt19937 rng(20261222);
  // Needs `n` of at least 1, since `n` - 1 is unsigned and would wrap round at 0. This is why
  // callers check for an empty list of operations first.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 200; ++round) {
    VornDag dag(ChangeStore::new_mem()), twin(ChangeStore::new_mem());
    std::map<PeerID, Counter> next;
    std::map<ID, Lamport> lamport_of;
    std::vector<ID> ops;
    const std::size_t peers = 1 + pick(5);
    const int count = 1 + static_cast<int>(pick(30));
    for (int i = 0; i < count; ++i) {
      const PeerID peer = PeerID{1 + pick(peers)};
      const Counter counter = next[peer];
      const Counter len = static_cast<Counter>(1 + pick(4));
      std::vector<ID> deps;
      // About one time in three the change does not name its peer's previous operation. It then
      // cannot join the peer's node, which gives neighbouring nodes of one peer without a cut
      // between them.
      if (counter > 0 && pick(3) != 0) deps.push_back(ID{peer, counter - 1});
      for (std::size_t d = ops.empty() ? 0 : pick(3); d > 0; --d) {
        const ID dep = ops[pick(ops.size())];
        if (dep.peer != peer && std::none_of(deps.begin(), deps.end(), [&](const ID& x) { return x.peer == dep.peer; }))
          deps.push_back(dep);
      }
      // The Lamport time rises above the peer's own previous operation even when `deps` leaves it
      // out, so a peer's Lamport times keep growing with its counters.
      Lamport lamport = counter > 0 ? lamport_of[ID{peer, counter - 1}] + 1 : 0;
      for (const ID& d : deps) lamport = std::max(lamport, lamport_of[d] + 1);
      const ChangeSummary c = change_summary(peer, counter, len, lamport, deps);
      dag.handle_new_change(c);
      twin.handle_new_change(c);
      for (Counter k = 0; k < len; ++k) {
        ops.push_back(ID{peer, counter + k});
        lamport_of[ID{peer, counter + k}] = lamport + static_cast<Lamport>(k);
      }
      next[peer] = counter + len;
    }
    const bool pending = pick(4) == 0;
    const PeerID pending_peer = PeerID{1 + pick(peers)};
    if (pending) {
      const Counter first = next[pending_peer];
      // The pending run follows the peer's last operation, or starts at counter 0 with no
      // dependency for a peer without any. Both graphs get the same run, so look-ups at the peer's
      // end must find the same pending node.
      const Frontiers deps = first > 0 ? Frontiers(ID{pending_peer, first - 1}) : Frontiers();
      const Lamport lamport = first > 0 ? lamport_of[ID{pending_peer, first - 1}] + 1 : 0;
      const Counter len = static_cast<Counter>(1 + pick(3));
      dag.note_local_ops(deps, pending_peer, first, lamport, len);
      twin.note_local_ops(deps, pending_peer, first, lamport, len);
      next[pending_peer] = first + len;
    }
    for (int q = 0; q < 12; ++q) {
      // The range reaches one peer beyond those used for changes, so some spans name a peer the
      // graph has nothing of. Such a span must report its first counter as missing.
      const PeerID peer = PeerID{1 + pick(peers + 1)};
      const Counter end = next.contains(peer) ? next[peer] : 0;
      // The steps never ask past an open transaction's run (a fault); the run stops there too.
      const Counter limit = pending && peer == pending_peer ? end : end + 3;
      const Counter from = static_cast<Counter>(pick(static_cast<std::size_t>(std::max<Counter>(limit, 1))));
      if (from >= limit) continue;
      // Gives a non-empty span with `to` at most `limit`. With a peer ending at 4 and no pending
      // run, `limit` is 7, so a span such as [5, 7) is possible and must fail with counter 5.
      const Counter to = from + 1 + static_cast<Counter>(pick(static_cast<std::size_t>(limit - from)));
      expect_run_as_steps(dag, twin, peer, from, to,
                          "round " + std::to_string(round) + " peer " + std::to_string(peer) + " [" +
                              std::to_string(from) + ", " + std::to_string(to) + ")");
      if (HasFailure()) return;
    }
  }
}

TEST(VornDagCoveringRun, ReadsStoredHistoryAsLookUpsNodeByNodeRead) {
  // Stored history is turned into nodes where the run first needs it, as the steps would, and a
  // run over history read earlier or cut by a later change steps through the map.
  const std::vector<std::pair<Counter, Counter>> spans = {{0, 30}, {5, 6}, {9, 11}, {15, 30}, {25, 29}, {12, 33}, {29, 30}};
  for (const auto& [from, to] : spans) {
    for (const bool cut : {false, true}) {
      ChangeStore store = ChangeStore::new_mem(), store_twin = ChangeStore::new_mem();
      const BatchDecodeInfo info = stored_history(store), info_twin = stored_history(store_twin);
      VornDag dag(store), twin(store_twin);
      ASSERT_TRUE(dag.init_from_store(info).has_value());
      ASSERT_TRUE(twin.init_from_store(info_twin).has_value());
      if (cut) {
        dag.handle_new_change(change_summary(kB, 0, 1, 30, {{kA, 14}}));
        twin.handle_new_change(change_summary(kB, 0, 1, 30, {{kA, 14}}));
        // Reads the newest block in advance but not the one holding counter 14. The run therefore
        // starts in the map, moves on to history still in the store, and meets the filed split
        // point when that block is read.
        ASSERT_TRUE(dag.ensure_loaded({kA, 22}).has_value());
        ASSERT_TRUE(twin.ensure_loaded({kA, 22}).has_value());
      }
      const std::string where = "[" + std::to_string(from) + ", " + std::to_string(to) + ")" + (cut ? " cut" : "");
      expect_run_as_steps(dag, twin, kA, from, to, where);
      // Asked again, the history is all in nodes.
      expect_run_as_steps(dag, twin, kA, 0, 30, where + " again");
    }
  }
}

TEST(VornDagImportRecord, RollingBackAnImportIntoAnEmptyDocumentEmptiesTheGraph) {
  VornDag dag(ChangeStore::new_mem());
  // The version before the import is empty, so every node the import makes lies beyond it and a
  // roll back has nothing to restore, just nodes to drop.
  dag.begin_import_record(std::make_shared<const VersionVector>());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 2, 3, {{kA, 1}, {kC, 4}}));  // C unknown: a split point
  EXPECT_EQ(dag.split_points().size(), 1u);
  dag.rollback_import();
  EXPECT_EQ(dag.node_count(), 0u);
  EXPECT_EQ(dag.vv(), VersionVector{});
  EXPECT_TRUE(dag.frontiers().empty());
  EXPECT_TRUE(dag.split_points().empty());
}

TEST(VornDagImportRecord, RollbackRestoresGrownAndCutNodes) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 2, 0, {}));
  const auto before_shapes = shapes(dag);
  const Frontiers before_frontiers = dag.frontiers();
  auto before = std::make_shared<const VersionVector>(dag.vv());
  dag.begin_import_record(before);
  dag.handle_new_change(change_summary(kB, 2, 3, 2, {{kB, 1}}));   // grows B's node
  dag.handle_new_change(change_summary(kC, 0, 1, 10, {{kA, 4}}));  // cuts A's node
  // A's node is now two, 0 to 4 and 5 to 9, B's has grown from 2 to 5 operations and C's is new.
  // Rolling back must therefore do three different things: give a node its back part again,
  // shorten one, and remove one.
  EXPECT_EQ(shapes(dag).size(), 4u);
  dag.rollback_import();
  EXPECT_EQ(shapes(dag), before_shapes);
  EXPECT_EQ(dag.vv(), *before);
  EXPECT_TRUE(dag.frontiers() == before_frontiers);
}

TEST(VornDagImportRecord, HistoryParsedDuringTheImportIsUnparsedAgain) {
  ChangeStore store = ChangeStore::new_mem();
  const BatchDecodeInfo info = stored_history(store);
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(info).has_value());
  dag.begin_import_record(std::make_shared<const VersionVector>(dag.vv()));
  // Reading history changes no version or head, yet it fills the node map. The roll back has to
  // empty the map again and put the unparsed end back to 30 together, since the two must agree on
  // which history still needs reading.
  ASSERT_TRUE(dag.ensure_loaded({kA, 0}).has_value());
  EXPECT_EQ(dag.node_count(), 3u);
  dag.rollback_import();
  EXPECT_EQ(dag.node_count(), 0u);
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{kA, 30}}));
  dag.begin_import_record(std::make_shared<const VersionVector>(dag.vv()));
  dag.end_import_record();
  dag.rollback_import();  // nothing open: nothing happens
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 30}}));
}

TEST(VornDagLocalCommit, PendingOperationsCountAtOnceAndJoinTheGraphOnCommit) {
  VornDag dag(ChangeStore::new_mem());
  dag.note_local_ops(Frontiers(), kA, 0, 0, 2);
  // The second group continues the run at counter 2 and depends on its last id, so both groups
  // form one pending node of 5 operations.
  dag.note_local_ops(Frontiers(ID{kA, 1}), kA, 2, 2, 3);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
  // The pending node stays outside the node map until the commit, while look-ups, the version and
  // the heads already take it into account.
  EXPECT_EQ(dag.node_count(), 0u);
  auto pending = dag.get_covering_node({kA, 3});
  ASSERT_TRUE(pending.has_value() && *pending);
  EXPECT_EQ((*pending)->len, 5u);
  EXPECT_EQ(dag.frontiers_next_lamport(dag.frontiers()).value(), 5u);
  // Asking past an open run is a fault and not an empty answer, which differs from the look-ups
  // past a peer's end when no transaction is open.
  EXPECT_THROW((void)dag.get_covering_node({kA, 5}), Fault);  // past the open run: never asked

  // The commit covers the same five operations that the notes already counted. Passing
  // `from_local` keeps them from being counted again: the version stays at 5 and the node moves
  // into the map.
  dag.handle_new_change(change_summary(kA, 0, 5, 0, {}), true);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}}));

  // The next transaction continues the peer's node.
  dag.note_local_ops(Frontiers(ID{kA, 4}), kA, 5, 5, 1);
  dag.handle_new_change(change_summary(kA, 5, 1, 5, {{kA, 4}}), true);
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 6, false}}));
}

// The checks share one graph, so each later one relies on the open run having survived the fault
// before it. The run holds counters 0 and 1, so its next group must start at 2 and depend on {A,
// 1} alone.
TEST(VornDagLocalCommit, MisusesOfThePendingNodeAreFaults) {
  VornDag dag(ChangeStore::new_mem());
  EXPECT_THROW(dag.handle_new_change(change_summary(kA, 0, 1, 0, {}), true), Fault);  // no transaction open
  dag.note_local_ops(Frontiers(), kA, 0, 0, 2);
  EXPECT_THROW(dag.handle_new_change(change_summary(kB, 0, 1, 0, {}), false), Fault);  // remote while open
  EXPECT_THROW(dag.note_local_ops(Frontiers(ID{kA, 1}), kA, 3, 3, 1), Fault);  // gap in the run
  EXPECT_THROW(dag.note_local_ops(Frontiers(ID{kB, 0}), kA, 2, 2, 1), Fault);  // foreign dependency
}

TEST(VornDag, LamportFromDepsRaisesUntilAnUnknownDependency) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kC, 0, 1, 3, {}));
  Change c;
  c.id = {kB, 0};
  c.deps = Frontiers::from_id_list(std::vector<ID>{{kA, 9}, {kB, 7}});
  EXPECT_TRUE(dag.lamport_from_deps(c).value());
  // The walk stops at the unknown id: A's Lamport counts only when the frontiers list A first.
  EXPECT_EQ(c.lamport, c.deps.ids()[0].peer == kA ? 10u : 0u);

  Change known;
  known.id = {kB, 0};
  // The change starts with a Lamport time of its own to show that dependencies raise the value and
  // do not replace it.
  known.lamport = 2;
  known.deps = Frontiers::from_id_list(std::vector<ID>{{kC, 0}, {kA, 1}});
  EXPECT_FALSE(dag.lamport_from_deps(known).value());
  EXPECT_EQ(known.lamport, 4u);  // the larger of C's 3 + 1 and A's 1 + 1
  EXPECT_TRUE(dag.has_ops_of_peer(kA));
  // Working out a Lamport time for B's change adds nothing to the graph, so B still has no
  // operations.
  EXPECT_FALSE(dag.has_ops_of_peer(kB));
}

TEST(VornDag, LamportFromDepsReportsDamagedStoredHistory) {
  ChangeStore source = ChangeStore::new_mem();
  stored_history(source);
  auto exported = source.encode_all(VersionVector{{kA, 30}}, Frontiers(ID{kA, 29}));
  ASSERT_TRUE(exported.has_value());
  MemKvStore kv;
  ASSERT_TRUE(kv.import_all(*exported).has_value());
  const Bytes key = block_key({kA, 10});
  auto damaged = (*kv.get(key))->to_vector();
  damaged[6] ^= 0x01;  // the header's peer count becomes 0
  kv.set(key, Bytes::take(std::move(damaged)));

  ChangeStore store = ChangeStore::new_mem();
  auto info = store.decode_all(*kv.export_all());
  // Decoding the store succeeds despite the altered block. The damage comes to light when the
  // block is parsed, which here happens inside a dependency look-up.
  ASSERT_TRUE(info.has_value());
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(*info).has_value());
  Change c;
  c.id = {kB, 0};
  // Finding counter 15 means reading the sound block at 20 first and then the altered one at 10,
  // so the error names block 10 of peer 1.
  c.deps = Frontiers(ID{kA, 15});
  auto r = dag.lamport_from_deps(c);
  ASSERT_FALSE(r.has_value());
  // `rfind` with position 0 matches only at the start of the text, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(r.error().get<err::DecodeError>()->text.rfind("cannot parse change block 10@1", 0), 0u);
}

TEST(VornDag, AStoredVersionPromisingMissingChangesIsDamageNotAFault) {
  // The stored version vector says peer A reaches 40, but its blocks end at 30.
  ChangeStore store = ChangeStore::new_mem();
  BatchDecodeInfo info = stored_history(store);
  info.vv = VersionVector{{kA, 40}};
  info.frontiers = Frontiers(ID{kA, 39});
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(info).has_value());
  // Loading goes newest first from the promised end of 40, so the first block looked for is the
  // one holding counter 39. That is the id in the message, not the 35 that was asked for.
  auto r = dag.ensure_loaded({kA, 35});
  ASSERT_FALSE(r.has_value());
  const auto* decode = r.error().get<err::DecodeError>();
  ASSERT_TRUE(decode != nullptr) << r.error().to_string();
  EXPECT_EQ(decode->text.rfind("cannot parse change block 39@1", 0), 0u) << decode->text;
  // The question goes to the test's own store object although the graph was given a copy: the two
  // share the record of the failed block.
  EXPECT_FALSE(store.check_block_error().has_value());  // recorded, so exports refuse too
}

// Without a shallow root nothing lies before the kept history. Even the empty heads count as held,
// whereas in the shallow document of the next test they lie before the root.
TEST(VornDagShallowRoot, AnOrdinaryDocumentHoldsTheEmptyVersion) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  EXPECT_TRUE(dag.holds_frontiers(Frontiers()));
  EXPECT_FALSE(dag.precedes_shallow_root(Frontiers()));
  EXPECT_FALSE(dag.version_precedes_shallow_root(Frontiers(ID{kA, 0})).value());
  EXPECT_TRUE(dag.holds_frontiers(Frontiers(ID{kA, 2})));
  EXPECT_FALSE(dag.holds_frontiers(Frontiers(ID{kA, 3})));
  EXPECT_FALSE(dag.holds_frontiers(Frontiers(ID{kB, 0})));
}

TEST(VornDagShallowRoot, QueriesAboutVersionsBeforeTheKeptHistory) {
  ChangeStore store = ChangeStore::new_mem();
  BatchDecodeInfo info = stored_history(store);
  // The version {A: 10} covers counters 0 to 9, while the root {A, 10} is the first operation
  // kept. The root itself is thus held, and counter 9, its dependency, already lies before it.
  info.start_version.emplace(VersionVector{{kA, 10}}, Frontiers(ID{kA, 10}));
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(info).has_value());
  const Frontiers root(ID{kA, 10});

  struct Case {
    Frontiers f;
    bool precedes, version_precedes, holds;
  };
  const Case cases[] = {
      {root, false, false, true},
      {Frontiers(), true, true, false},
      {Frontiers(ID{kA, 5}), true, true, false},    // below the root: never in the graph
      {Frontiers(ID{kA, 9}), true, true, false},    // the root's own dependency
      {Frontiers(ID{kA, 15}), false, false, true},
      {Frontiers(ID{kA, 30}), false, false, false},  // not known yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.ids().empty() ? -1 : c.f.ids()[0].counter);
    EXPECT_EQ(dag.precedes_shallow_root(c.f), c.precedes);
    // The version of an id beyond the known history cannot be worked out, so the unknown id is
    // tested by the id-based query alone here and by `holds_frontiers` after the loop.
    if (!c.f.ids().empty() && c.f.ids()[0].counter >= 30) continue;
    auto v = dag.version_precedes_shallow_root(c.f);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.version_precedes);
    EXPECT_EQ(dag.holds_frontiers(c.f), c.holds);
  }
  EXPECT_FALSE(dag.holds_frontiers(Frontiers(ID{kA, 30})));
}

DagNodePtr node_of(PeerID peer, Counter cnt, std::size_t len, Lamport lamport, std::vector<ID> deps,
                   bool has_successor = false) {
  auto n = std::make_shared<DagNode>();
  n->peer = peer;
  n->cnt = cnt;
  n->len = len;
  n->lamport = lamport;
  n->deps = Frontiers::from_ids(deps);
  n->has_successor = has_successor;
  return n;
}

TEST(VornDagSteps, PushDagNodeExtendsOnlyAnExactContinuation) {
  struct Case {
    const char* what;
    bool last_has_successor;
    DagNodePtr next;
    bool extends;
  } cases[] = {
      {"continues counters, Lamport times and the last op", false, node_of(kA, 5, 3, 15, {{kA, 4}}), true},
      {"depends on another peer", false, node_of(kA, 5, 3, 15, {{kB, 4}}), false},
      {"the last node has a successor", true, node_of(kA, 5, 3, 15, {{kA, 4}}), false},
      {"depends on an earlier op of the node", false, node_of(kA, 5, 3, 15, {{kA, 3}}), false},
      {"two dependencies", false, node_of(kA, 5, 3, 15, {{kA, 4}, {kB, 0}}), false},
      {"no dependency", false, node_of(kA, 5, 3, 15, {}), false},
      {"a Lamport gap", false, node_of(kA, 5, 3, 16, {{kA, 4}}), false},
      {"another peer", false, node_of(kB, 5, 3, 15, {{kA, 4}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Covers counters 0 to 4 at Lamport times 10 to 14, so an exact continuation starts at counter
    // 5 with Lamport time 15 and depends on {A, 4} alone. Each row that does not extend breaks one
    // of these conditions.
    const DagNodePtr first = node_of(kA, 0, 5, 10, {}, c.last_has_successor);
    // `first` keeps a second share of the node, so growing the list's entry has to copy it. That
    // is what lets the test see the old length of 5 next to the new 8.
    std::vector<CowPtr<DagNode>> nodes{first};
    push_dag_node(nodes, c.next);
    if (c.extends) {
      ASSERT_EQ(nodes.size(), 1u);
      EXPECT_EQ(nodes[0]->len, 8u);
      // Another holder of the node still sees it as it was.
      EXPECT_EQ(first->len, 5u);
    } else {
      ASSERT_EQ(nodes.size(), 2u);
      // A node that does not continue the last one is put in the list as the same object, not as a
      // copy.
      EXPECT_EQ(nodes[1].shared(), c.next);
      EXPECT_EQ(nodes[0]->len, 5u);
    }
  }
}

TEST(VornDagSteps, ExtendedNodeTakesTheSuccessorFlag) {
  std::vector<CowPtr<DagNode>> nodes{node_of(kA, 0, 2, 0, {})};
  push_dag_node(nodes, node_of(kA, 2, 1, 2, {{kA, 1}}, true));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes[0]->has_successor);
  // This node would be an exact continuation of counters 0 to 2, but the flag taken over from the
  // previous node now closes the run, so it becomes a second entry.
  push_dag_node(nodes, node_of(kA, 3, 1, 3, {{kA, 2}}));
  EXPECT_EQ(nodes.size(), 2u);
}

TEST(VornDagSteps, PrefixLengthsAndReadyIds) {
  const auto node = node_of(kA, 10, 8, 0, {});
  const std::vector<ID> ids{{kA, 10}, {kA, 14}, {kA, 17}};
  // The count includes the id itself: with the node starting at 10, id 14 gives 14 - 10 + 1 = 5,
  // and the last id, 17, gives the full length of 8.
  EXPECT_EQ(dag_node_prefix_lengths(*node, ids), (std::vector<std::int64_t>{1, 5, 8}));

  std::unordered_map<ID, std::uint64_t, IdHash> counts{{{kA, 1}, 2}, {{kB, 0}, 1}};
  std::vector<ID> ready{{kC, 9}};
  // No count is 0 yet, so both containers must stay as they are.
  take_ready_ids(counts, ready);
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(ready, (std::vector<ID>{{kC, 9}}));
  counts[{kB, 0}] = 0;
  counts[{kC, 3}] = 0;
  take_ready_ids(counts, ready);
  EXPECT_EQ(counts.size(), 1u);
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_EQ(ready[0], (ID{kC, 9}));
  // The hash map has no fixed order, so the two moved ids are compared as a set. Ids that were in
  // `ready` before keep their place at the front.
  EXPECT_EQ((std::set<ID>{ready[1], ready[2]}), (std::set<ID>{{kB, 0}, {kC, 3}}));
}

TEST(VornDagHistoryOps, MinLamportBeyondAVersion) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 10, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 4, 10, {{kA, 9}}));
  const VersionVector all{{kA, 10}, {kB, 4}};
  // A's first operation beyond 6 has Lamport time 6 and B's beyond 2 has 10 + 2 = 12, so the
  // smaller, 6, wins over both that and the start of 100.
  EXPECT_EQ(dag.min_lamport_beyond(all, VersionVector{{kA, 6}, {kB, 2}}, 100).value(), 6u);
  // A negative entry counts as having seen nothing: B's first operation beyond it is counter 0, at
  // Lamport time 10. A contributes nothing because both versions end at 10.
  EXPECT_EQ(dag.min_lamport_beyond(all, VersionVector{{kA, 10}, {kB, -3}}, 100).value(), 10u);
  EXPECT_EQ(dag.min_lamport_beyond(all, all, 77).value(), 77u);
  EXPECT_EQ(dag.min_lamport_beyond(all, VersionVector{}, 0).value(), 0u);
}

// A store of changes with multi-atom text inserts, so that a change's last operation starts
// before its last counter.
struct TextHistory {
  // The arena must stay declared before `text`, because members are initialised in order of
  // declaration and `text` registers its container in the arena.
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem();
  ContainerIdx text = *arena.register_container(ContainerID::root("t", {ContainerKind::Text}));

  Change make(PeerID peer, Counter counter, Lamport lamport, std::vector<std::string> inserts) {
    Change c;
    c.id = {peer, counter};
    c.lamport = lamport;
    if (counter > 0) c.deps = Frontiers(ID{peer, counter - 1});
    Counter at = counter;
    for (const auto& s : inserts) {
      const auto n = static_cast<Counter>(s.size());
      c.ops.push_back({at, text, ListOpContent{ListInsertText{arena.append_text(s)->slice, static_cast<std::uint32_t>(n), 0}}});
      // An insert takes as many counters as its text has characters, so the next operation starts
      // that much later. Each string becomes one operation.
      at += n;
    }
    return c;
  }
  void add(Change c) { store.insert_change(std::move(c), arena, false); }
};

TEST(VornDagHistoryOps, MaxLamportAtIdsUsesTheLastOperationOfTheHoldingChange) {
  TextHistory h;
  h.add(h.make(kA, 0, 20, {"ab", "cdef"}));  // counters 0-5; its last op starts at counter 2
  h.add(h.make(kB, 0, 3, {"xyz"}));
  // The answer belongs to the whole change: id {A, 1} lies in the first insert, yet the last
  // operation, starting at counter 2, decides with 20 + 2 = 22.
  EXPECT_EQ(max_lamport_at_ids({{kA, 1}}, h.store, h.arena, 0), 22u);
  EXPECT_EQ(max_lamport_at_ids({{kA, 5}, {kB, 0}}, h.store, h.arena, 1), 22u);
  EXPECT_EQ(max_lamport_at_ids({{kB, 2}}, h.store, h.arena, 50), 50u);
  EXPECT_EQ(max_lamport_at_ids({}, h.store, h.arena, 9), 9u);
  // An id no stored change holds gives the largest Lamport time, whatever else is asked.
  EXPECT_EQ(max_lamport_at_ids({{kA, 6}, {kB, 0}}, h.store, h.arena, 0), 4'294'967'295u);
  EXPECT_EQ(max_lamport_at_ids({{kC, 0}}, h.store, h.arena, 0), 4'294'967'295u);
}

TEST(VornDagHistoryOps, TrimChangesAfterAVersion) {
  TextHistory h;
  struct Case {
    // At 15 the cut falls inside the second insert, which covers counters 14 to 19, so an
    // operation has to be split and not just dropped. From 20 on nothing of the change is left,
    // and at 10 or below, negative values included, it stays whole.
    Counter seen;
    std::optional<std::pair<Counter, Counter>> kept;  // counters of what stays of A's change
  } cases[] = {{15, std::pair{15, 20}}, {20, std::nullopt}, {25, std::nullopt}, {10, std::pair{10, 20}},
               {0, std::pair{10, 20}}, {-4, std::pair{10, 20}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    std::vector<Change> changes;
    // The changes of B and C are absent from the version, so they must survive untouched and in
    // their places on either side of A's.
    changes.push_back(h.make(kB, 0, 0, {"q"}));
    changes.push_back(h.make(kA, 10, 10, {"abcd", "efghij"}));  // counters 10-19
    changes.push_back(h.make(kC, 0, 0, {"r"}));
    trim_changes_after(changes, VersionVector{{kA, c.seen}});
    std::vector<PeerID> peers;
    for (const Change& ch : changes) peers.push_back(ch.id.peer);
    if (!c.kept) {
      EXPECT_EQ(peers, (std::vector<PeerID>{kB, kC}));
      continue;
    }
    ASSERT_EQ(peers, (std::vector<PeerID>{kB, kA, kC}));
    const Change& a = changes[1];
    EXPECT_EQ(a.id, (ID{kA, c.kept->first}));
    EXPECT_EQ(a.id.counter + a.content_len(), c.kept->second);
    // The change was built with Lamport time equal to its counter, so cutting off its front must
    // move both forward by the same amount.
    EXPECT_EQ(a.lamport, static_cast<Lamport>(c.kept->first));
  }
}


// A model of the graph for random histories: the ops' Lamport times, what each op has seen, and
// where nodes start. A node starts at a peer's first op, at a change whose dependencies are not one
// op of its own peer, and right after an op another peer's change depends on.
struct DagModel {
  // The list and the end counters are the model's full state, so undoing an import means putting
  // an earlier copy back.
  std::vector<ChangeSummary> changes;  // in arrival order
  std::map<PeerID, Counter> next;
};

struct DagModelView {
  std::map<ID, Lamport> lamport;
  std::map<ID, std::vector<ID>> deps;  // of each op
  std::map<PeerID, std::vector<Counter>> starts;
};

DagModelView view_of(const DagModel& m) {
  DagModelView v;
  for (const ChangeSummary& c : m.changes) {
    const auto ids = c.deps.ids();
    const ID* only = c.deps.single();
    const bool continues = only && only->peer == c.id.peer;
    // A change at counter 0 starts a node whatever it depends on. A later one joins the node
    // before it only when its single dependency is of its own peer.
    if (c.id.counter == 0 || !continues) v.starts[c.id.peer].push_back(c.id.counter);
    for (Counter k = 0; k < c.len; ++k) {
      const ID op{c.id.peer, c.id.counter + k};
      v.lamport[op] = c.lamport + static_cast<Lamport>(k);
      // Inside a change each later operation depends on the one before it, so the change's own
      // dependencies belong to its first operation.
      v.deps[op] = k == 0 ? std::vector<ID>(ids.begin(), ids.end()) : std::vector<ID>{ID{op.peer, op.counter - 1}};
    }
    for (const ID& d : ids) {
      if (d.peer != c.id.peer) v.starts[d.peer].push_back(d.counter + 1);
    }
  }
  for (auto& [peer, s] : v.starts) {
    const Counter end = m.next.at(peer);
    // A dependency on a peer's newest operation starts no node until that peer goes on. With A
    // ending at 5 and B depending on {A, 4}, the start 5 is dropped; once A reaches 7, it stays
    // and gives the node 5 to 6. Because the view is rebuilt from the full list, the mark is not
    // lost in between.
    std::erase_if(s, [&](Counter x) { return x >= end; });
    std::sort(s.begin(), s.end());
    // Several changes may depend on the same operation, and a change may begin where a cut falls,
    // so the same start can be listed more than once.
    s.erase(std::unique(s.begin(), s.end()), s.end());
  }
  return v;
}

VersionVector model_seen(const DagModelView& v, const ID& id, std::map<ID, VersionVector>& memo) {
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  VersionVector out;
  for (const ID& d : v.deps.at(id)) out.merge(model_seen(v, d, memo));
  // For a change that does not name its peer's previous operation, this still counts the peer's
  // earlier counters, since a version vector cannot leave them out. What those operations had seen
  // of other peers is not merged in.
  out.raise(id.peer, id.counter + 1);
  memo.emplace(id, out);
  return out;
}

// A failed ASSERT returns from this helper only, so the caller has to look for a fatal failure
// itself before going on.
void expect_graph_matches(VornDag& dag, const DagModel& m, const std::string& where) {
  const DagModelView v = view_of(m);
  std::vector<std::tuple<PeerID, Counter, std::size_t>> want, got;
  for (const auto& [peer, s] : v.starts) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A node runs up to the next start of its peer, or to the peer's end for the last one.
      // Together the nodes must therefore cover the counters without gaps.
      const Counter end = i + 1 < s.size() ? s[i + 1] : m.next.at(peer);
      want.emplace_back(peer, s[i], static_cast<std::size_t>(end - s[i]));
    }
  }
  for (const DagNode& n : dag.nodes()) got.emplace_back(n.peer, n.cnt, n.len);
  ASSERT_EQ(got, want) << where;
  std::map<ID, VersionVector> memo;
  for (const auto& [id, lamport] : v.lamport) {
    auto l = dag.get_lamport(id);
    ASSERT_TRUE(l.has_value() && l->has_value()) << where << " " << to_string(id);
    ASSERT_EQ(**l, lamport) << where << " " << to_string(id);
    auto seen = dag.vv_at_id(id);
    ASSERT_TRUE(seen.has_value() && seen->has_value()) << where << " " << to_string(id);
    ASSERT_EQ((*seen)->to_vv(), model_seen(v, id, memo)) << where << " " << to_string(id);
  }
  for (const auto& [peer, end] : m.next) {
    auto beyond = dag.get_lamport(ID{peer, end});
    ASSERT_TRUE(beyond.has_value() && !beyond->has_value()) << where;
  }
  // A transaction starts after the latest op: asked of the graph's heads (whose answer the graph
  // keeps from change to change and through roll backs) and of a copy of each head alone.
  Lamport next = 0;
  for (const auto& [id, lamport] : v.lamport) next = std::max(next, lamport + 1);
  auto at_heads = dag.frontiers_next_lamport(dag.frontiers());
  ASSERT_TRUE(at_heads.has_value()) << where;
  ASSERT_EQ(*at_heads, next) << where;
  for (const ID head : dag.frontiers().heads()) {
    auto alone = dag.frontiers_next_lamport(Frontiers(head));
    ASSERT_TRUE(alone.has_value()) << where;
    ASSERT_EQ(*alone, v.lamport.at(head) + 1) << where << " " << to_string(head);
  }
}

TEST(VornDag, RandomHistoriesOfManyPeersWithCutsAndRollbacksMatchAModel) {
  // More peers than the graph remembers newest nodes for, dependencies on any op made before
  // (cutting nodes anywhere), runs that grow, and imports that are kept or rolled back: every
  // node, Lamport time and version the graph answers is the model's.
  std::mt19937 rng(20261221);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 60; ++round) {
    VornDag dag(ChangeStore::new_mem());
    DagModel m;
    std::optional<DagModel> before;  // the model when the open import began
    const std::size_t peers = 2 + pick(11);
    const int count = 1 + static_cast<int>(pick(70));
    for (int i = 0; i < count; ++i) {
      if (!before && pick(8) == 0) {
        before = m;
        // Copies the version, because the graph's own goes on changing while the import runs.
        dag.begin_import_record(std::make_shared<const VersionVector>(dag.vv()));
      }
      std::vector<ID> ops;
      for (const auto& [p, end] : m.next)
        for (Counter k = 0; k < end; ++k) ops.push_back(ID{p, k});
      const PeerID peer = PeerID{1 + pick(peers)};
      const Counter counter = m.next[peer];
      const Counter len = static_cast<Counter>(1 + pick(3));
      std::vector<ID> deps;
      if (counter > 0 && pick(3) != 0) deps.push_back(ID{peer, counter - 1});
      // A peer's own ops come one after another: the only own op a change names is its last.
      if (!ops.empty()) {
        for (std::size_t d = pick(3); d > 0; --d) {
          const ID dep = ops[pick(ops.size())];
          if (dep.peer != peer &&
              std::none_of(deps.begin(), deps.end(), [&](const ID& x) { return x.peer == dep.peer; }))
            deps.push_back(dep);
        }
      }
      // The view is taken before the new change is added, so the Lamport time is worked out from
      // what the change can depend on.
      const DagModelView v = view_of(m);
      Lamport lamport = counter > 0 ? v.lamport.at(ID{peer, counter - 1}) + 1 : 0;
      for (const ID& d : deps) lamport = std::max(lamport, v.lamport.at(d) + 1);
      const ChangeSummary c = change_summary(peer, counter, len, lamport, deps);
      dag.handle_new_change(c);
      m.changes.push_back(c);
      m.next[peer] = counter + len;
      if (before && pick(5) == 0) {
        if (pick(2) == 0) {
          // The import may have grown, cut and added nodes over many rounds of this loop by now;
          // both sides go back to the state when it began.
          dag.rollback_import();
          m = *before;
        } else {
          dag.end_import_record();
        }
        before.reset();
      }
      // Runs during open imports as well, so versions and Lamport times get worked out and kept
      // before a roll back. Any such answer that outlived the roll back wrongly would show up in a
      // later comparison.
      expect_graph_matches(dag, m, "round " + std::to_string(round) + " change " + std::to_string(i));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vorn
