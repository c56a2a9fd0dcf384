#include "crdt/dag/vorn_dag.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"
#include "crdt/dag/dag_test_history.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"

namespace vorn {
namespace {

constexpr PeerID kA = 1, kB = 2, kC = 3;

struct NodeShape {
  PeerID peer;
  Counter cnt;
  std::size_t len;
  bool has_successor;
  friend bool operator==(const NodeShape&, const NodeShape&) = default;
};

std::vector<NodeShape> shapes(const VornDag& dag) {
  std::vector<NodeShape> out;
  for (const DagNode& n : dag.nodes()) out.push_back({n.peer, n.cnt, n.len, n.has_successor});
  return out;
}

TEST(VornDag, ConsecutiveCommitsOfOnePeerFormOneNode) {
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kA, 3, 2, 3, {{kA, 2}}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}}));
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
}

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
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}, {kA, 5, 5, false}, {kB, 0, 2, false}}));
  auto back = dag.get_covering_node({kA, 5});
  ASSERT_TRUE(back.has_value() && *back);
  EXPECT_TRUE((*back)->deps == Frontiers(ID{kA, 4}));
  EXPECT_EQ((*back)->lamport, 5u);
  EXPECT_EQ(dag.get_lamport({kA, 9}).value(), 9u);
  EXPECT_EQ(dag.get_lamport({kA, 10}).value(), std::nullopt);
  EXPECT_EQ(dag.get_lamport({kC, 0}).value(), std::nullopt);
}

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
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers()).value(), VersionVector{});
  EXPECT_EQ(dag.frontiers_to_vv(Frontiers(ID{kC, 5})).value(), std::nullopt);
  EXPECT_EQ(dag.frontiers_next_lamport(*f).value(), 8u);
  auto at = dag.vv_at_id({kB, 1});
  ASSERT_TRUE(at.has_value() && at->has_value());
  EXPECT_EQ((*at)->to_vv(), (VersionVector{{kA, 5}, {kB, 2}}));
  auto missing = dag.shrink_frontiers(Frontiers::from_ids(std::vector<ID>{{kA, 1}, {kC, 9}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<err::FrontiersNotFound>());
}

// A stored history of peer A in three blocks of ten counters, one change each.
BatchDecodeInfo stored_history(ChangeStore& opened) {
  ChangeStore store = ChangeStore::new_mem();
  for (Counter start : {0, 10, 20}) {
    ChangeSummary c = change_summary(kA, start, 10, static_cast<Lamport>(start), {});
    if (start > 0) c.deps.push({kA, start - 1});
    PeerRegister peers;
    peers.index_of(kA);
    auto sections = encode_block_header(std::span(&c, 1), peers);
    EncodedBlock b;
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
  EXPECT_EQ(dag.node_count(), 0u);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 30}}));

  ASSERT_TRUE(dag.get_covering_node({kA, 25}).has_value());
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 20, 10, false}}));
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{kA, 20}}));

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
  dag.handle_new_change(change_summary(kB, 0, 1, 30, {{kA, 14}}));
  EXPECT_EQ(dag.split_points(), (std::set<ID>{{kA, 14}}));
  ASSERT_TRUE(dag.ensure_loaded({kA, 10}).has_value());
  EXPECT_TRUE(dag.split_points().empty());
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 10, 5, true}, {kA, 15, 5, false}, {kA, 20, 10, false}, {kB, 0, 1, false}}));
}

TEST(VornDagImportRecord, RollingBackAnImportIntoAnEmptyDocumentEmptiesTheGraph) {
  VornDag dag(ChangeStore::new_mem());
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
  dag.note_local_ops(Frontiers(ID{kA, 1}), kA, 2, 2, 3);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
  EXPECT_EQ(dag.node_count(), 0u);
  auto pending = dag.get_covering_node({kA, 3});
  ASSERT_TRUE(pending.has_value() && *pending);
  EXPECT_EQ((*pending)->len, 5u);
  EXPECT_EQ(dag.frontiers_next_lamport(dag.frontiers()).value(), 5u);
  EXPECT_THROW((void)dag.get_covering_node({kA, 5}), Fault);  // past the open run: never asked

  dag.handle_new_change(change_summary(kA, 0, 5, 0, {}), true);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 5}}));
  EXPECT_TRUE(dag.frontiers() == Frontiers(ID{kA, 4}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 5, false}}));

  // The next transaction continues the peer's node.
  dag.note_local_ops(Frontiers(ID{kA, 4}), kA, 5, 5, 1);
  dag.handle_new_change(change_summary(kA, 5, 1, 5, {{kA, 4}}), true);
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{kA, 0, 6, false}}));
}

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
  known.lamport = 2;
  known.deps = Frontiers::from_id_list(std::vector<ID>{{kC, 0}, {kA, 1}});
  EXPECT_FALSE(dag.lamport_from_deps(known).value());
  EXPECT_EQ(known.lamport, 4u);  // the larger of C's 3 + 1 and A's 1 + 1
  EXPECT_TRUE(dag.has_ops_of_peer(kA));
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
  ASSERT_TRUE(info.has_value());
  VornDag dag(store);
  ASSERT_TRUE(dag.init_from_store(*info).has_value());
  Change c;
  c.id = {kB, 0};
  c.deps = Frontiers(ID{kA, 15});
  auto r = dag.lamport_from_deps(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().get<err::DecodeError>()->text.rfind("cannot parse change block 10@1", 0), 0u);
}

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
    if (!c.f.ids().empty() && c.f.ids()[0].counter >= 30) continue;
    auto v = dag.version_precedes_shallow_root(c.f);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.version_precedes);
    EXPECT_EQ(dag.holds_frontiers(c.f), c.holds);
  }
  EXPECT_FALSE(dag.holds_frontiers(Frontiers(ID{kA, 30})));
}

}  // namespace
}  // namespace vorn
