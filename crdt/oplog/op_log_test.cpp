/*
 * Tests how an OpLog looks up ids, Lamport times and changes, both for history imported from
 * encoded bytes and for a change put straight into its change store. The shared helper builds
 * blocks by hand, with gaps between their Lamport ranges, and returns the encoded store; two of
 * the tests import it into a fresh log, and the third builds its own change.
 */
#include "crdt/oplog/op_log.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

constexpr PeerID kP = 9;

// Peer P's history: blocks of changes [5, 8) at Lamport 20 and [8, 10) at Lamport 40, and one
// block far above at counter 100 (Lamport 100000), stored and opened in a fresh log.
Bytes op_log_stored_history() {
  // Counters run from 0 to 100 without a hole, while Lamport times jump: 0 to 4, 20 to 22, 40 to
  // 41, 50 to 139, then 100000.
  ChangeStore store = ChangeStore::new_mem();
  auto add = [&](Counter start, std::vector<std::pair<Counter, Lamport>> changes) {
    std::vector<ChangeSummary> list;
    Counter at = start;
    for (auto [len, lamport] : changes) {
      ChangeSummary c;
      c.id = {kP, at};
      c.len = len;
      c.lamport = lamport;
      // Each change depends on the op just before it; the one at counter 0 has none to name.
      if (at > 0) c.deps.push({kP, at - 1});
      list.push_back(std::move(c));
      at += len;
    }
    PeerRegister peers;
    peers.index_of(kP);
    auto sections = encode_block_header(list, peers);
    EncodedBlock b;
    b.counter_start = static_cast<std::uint32_t>(start);
    b.counter_len = static_cast<std::uint32_t>(at - start);
    b.lamport_start = list.front().lamport;
    // Measured to the end of the last change, gaps included: the block at counter 5 gets 40 + 2 -
    // 20 = 22, although it holds five ops.
    b.lamport_len = list.back().lamport + static_cast<std::uint32_t>(list.back().len) - b.lamport_start;
    b.n_changes = static_cast<std::uint32_t>(list.size());
    b.header = sections->header;
    b.change_meta = sections->change_meta;
    store.insert_block(*ChangesBlock::from_bytes(Bytes::take(write_encoded_block(b))));
  };
  add(0, {{5, 0}});
  add(5, {{3, 20}, {2, 40}});
  add(10, {{90, 50}});
  add(100, {{1, 100000}});
  // The version vector takes the exclusive end, 101, while the frontier names the last id, 100.
  auto bytes = store.encode_all(VersionVector{{kP, 101}}, Frontiers(ID{kP, 100}));
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

TEST(OpLog, LooksUpIdsAndLamportTimesOfStoredHistory) {
  OpLog log;
  EXPECT_EQ(log.next_id(kP), (ID{kP, 0}));
  ASSERT_TRUE(log.import_history(op_log_stored_history()).has_value());
  EXPECT_EQ(log.dag().node_count(), 0u);
  EXPECT_EQ(log.next_id(kP), (ID{kP, 101}));
  EXPECT_EQ(log.id_at_lamport(kP, 20), (ID{kP, 5}));
  EXPECT_EQ(log.id_at_lamport(kP, 22), (ID{kP, 7}));
  EXPECT_EQ(log.id_at_lamport(kP, 23), std::nullopt);  // a gap after the change
  EXPECT_EQ(log.id_at_lamport(kP, 41), (ID{kP, 9}));
  EXPECT_EQ(log.id_at_lamport(kP, 100000), (ID{kP, 100}));
  EXPECT_EQ(log.id_at_lamport(kP + 1, 0), std::nullopt);
  EXPECT_EQ(log.lamport_of_id({kP, 6}), 21u);
  EXPECT_EQ(log.lamport_of_id({kP, 101}), std::nullopt);
  EXPECT_TRUE(log.change_store().check_block_error().has_value());
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(OpLog, LastOpLamportAndChangesOfASpan) {
  OpLog log;
  const ContainerIdx text = *log.arena().register_container(ContainerID::root("text", {ContainerKind::Text}));
  Change c;
  c.id = {kP, 5};
  c.lamport = 20;
  for (Counter at : {5, 6}) {  // two inserts at the front: they do not fold into one
    const StrAlloc a = *log.arena().append_text("x");
    c.ops.push_back({at, text, ListOpContent{ListInsertText{a.slice, 1, 0}}});
  }
  log.change_store().insert_change(std::move(c), log.arena(), false);
  // The answer is for the last op of the change holding the id: 20 + 2 - 1 = 21. Ids that no
  // change holds get the largest 32-bit value.
  EXPECT_EQ(log.last_op_lamport_of_id({kP, 5}), 21u);
  EXPECT_EQ(log.last_op_lamport_of_id({kP, 7}), 0xFFFFFFFFu);
  EXPECT_EQ(log.last_op_lamport_of_id({kP + 1, 0}), 0xFFFFFFFFu);
  // The span covers only counter 5 of the change, which is still found.
  const auto changes = log.iter_changes(IdSpan{kP, {4, 6}});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].block->change(changes[0].index).id, (ID{kP, 5}));
  EXPECT_TRUE(log.iter_changes(IdSpan{kP, {7, 9}}).empty());
}

TEST(OpLog, KnowsWhichPeersHaveOperations) {
  OpLog log;
  EXPECT_FALSE(log.has_ops_of_peer(kP));
  ASSERT_TRUE(log.import_history(op_log_stored_history()).has_value());
  EXPECT_TRUE(log.has_ops_of_peer(kP));
  EXPECT_FALSE(log.has_ops_of_peer(kP + 1));
}

}  // namespace
}  // namespace vorn
