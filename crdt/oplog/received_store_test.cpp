/*
 * Checks that decoding a received store yields just the changes a log lacks, in order, and that a
 * refused store leaves the log as it was. Most tests fill one or two logs, encode one as a store
 * and decode it against the other. Two also look a level lower, at the blocks the change store
 * picks as unknown, since a block passed over there is not decoded.
 */
#include "crdt/oplog/received_store.h"

#include <gtest/gtest.h>

#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

using namespace test_history;

// The encoded block of `log` holding `id`.
Bytes received_store_block_of(OpLog& log, const ID& id) {
  auto found = log.change_store().get_change(id);
  EXPECT_TRUE(found.has_value());
  return found ? found->block->to_bytes() : Bytes();
}

// Expects text inserts only, as std::get throws on other content. Containers are looked up in the
// arena of `log`, where the operations should now belong.
std::string received_store_text_of(const OpLog& log, const Change& c) {
  std::string out;
  for (const ChangeOp& op : c.ops) {
    EXPECT_EQ(log.arena().idx_to_id(op.container), ContainerID::root("text", {ContainerKind::Text}));
    out += std::get<ListInsertText>(std::get<ListOpContent>(op.content)).slice.text();
  }
  return out;
}

TEST(ReceivedStore, ADocumentsOwnStoreBringsNothingAndDecodesNoBlock) {
  OpLog log;
  type_into(log, kA, "abc");
  type_into(log, kB, "xy");
  const Bytes own = store_of(log);

  // The choice of blocks is checked on its own first, then the whole call.
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(own).has_value());
  auto unknown = opened.take_blocks_unknown_to(log.change_store());
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());

  const auto sizes = log.arena().sizes();
  auto fresh = decode_new_changes(log, own);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug_text();
  EXPECT_TRUE(fresh->empty());
  EXPECT_EQ(log.arena().sizes(), sizes);
}

TEST(ReceivedStore, ABlockDifferingInOneByteIsTakenWhole) {
  OpLog log;
  type_into(log, kA, "abcdef", 100);
  type_into(log, kB, "xy");
  store_of(log);
  std::vector<std::uint8_t> changed = received_store_block_of(log, {kA, 0}).to_vector();
  // Flipping one bit changes the byte whatever its value; the block must still parse for the test
  // to go on.
  changed.back() ^= 1;
  auto block = ChangesBlock::from_bytes(Bytes::take(changed));
  ASSERT_TRUE(block.has_value()) << block.error().debug_text();

  ChangeStore received = ChangeStore::new_mem();
  received.insert_block(*block);
  // This block is a byte-for-byte copy, so only the changed one may come back below.
  received.insert_block(*ChangesBlock::from_bytes(received_store_block_of(log, {kB, 0})));
  // Heads name the last ids, 5 and 1, where the version vector has the exclusive ends, 6 and 2.
  Frontiers heads;
  heads.push({kA, 5});
  heads.push({kB, 1});
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*received.encode_all({{kA, 6}, {kB, 2}}, heads)).has_value());

  auto unknown = opened.take_blocks_unknown_to(log.change_store());
  ASSERT_TRUE(unknown.has_value());
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_EQ(unknown->front().first, (ID{kA, 0}));
  EXPECT_EQ(unknown->front().second.to_vector(), changed);
}

TEST(ReceivedStore, APeerThatWentOnEditingBringsOnlyItsNewChangesIntoTheDocumentsArena) {
  OpLog log;
  type_into(log, kA, "abc");
  OpLog remote;
  // The remote gets the same ids and text that the log typed, so counters 0 to 2 are shared
  // history and the new part starts at 3.
  ASSERT_TRUE(remote.import_changes({typed(remote.arena(), {kA, 0}, 0, {}, "abc")}, remote.arena()).has_value());
  type_into(remote, kA, "defg");
  type_into(remote, kC, "zz");

  auto fresh = decode_new_changes(log, store_of(remote));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug_text();
  ASSERT_EQ(fresh->size(), 2u);
  EXPECT_EQ((*fresh)[0].id, (ID{kA, 3}));
  EXPECT_EQ(received_store_text_of(log, (*fresh)[0]), "defg");
  EXPECT_EQ((*fresh)[1].id, (ID{kC, 0}));
  EXPECT_EQ(received_store_text_of(log, (*fresh)[1]), "zz");

  // The decoded operations already live in the log's arena, so that arena is also their source
  // here.
  ASSERT_TRUE(log.import_changes(std::move(*fresh), log.arena()).has_value());
  EXPECT_EQ(log.dag().vv(), remote.dag().vv());
  EXPECT_EQ(store_of(log), store_of(remote));
}

TEST(ReceivedStore, ChangesComeInLamportOrderAndEqualTimesInKeyOrder) {
  OpLog remote;
  // `kB` goes in first, yet `kA` is expected first: both start at Lamport 0, and the block key
  // breaks the tie. The change at Lamport 3 comes last, although it shares a peer with the first.
  remote.insert_new_change(typed(remote.arena(), {kB, 0}, 0, {}, "bb"), false);
  remote.insert_new_change(typed(remote.arena(), {kA, 0}, 0, {}, "aaa"), false);
  remote.insert_new_change(typed(remote.arena(), {kA, 3}, 3, Frontiers(ID{kA, 2}), "AA", 5'000'000), false);
  OpLog log;
  auto fresh = decode_new_changes(log, store_of(remote));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().debug_text();
  std::vector<ID> order;
  for (const Change& c : *fresh) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<ID>{{kA, 0}, {kB, 0}, {kA, 3}}));
}

TEST(ReceivedStore, ARefusalLeavesNoTraceInTheDocument) {
  OpLog log;
  type_into(log, kA, "abcde");
  OpLog remote;
  // Reuses the log's ids with another letter at counter 2, "abXde" against "abcde", hence the id
  // in the expected error.
  remote.insert_new_change(typed(remote.arena(), {kA, 0}, 0, {}, "abXde"), false);
  Change other = typed(remote.arena(), {kC, 0}, 5, Frontiers(ID{kA, 4}), "q");
  // The log has no container of this name, so moving operations before the check would show in its
  // arena.
  other.ops.front().container = *remote.arena().register_container(ContainerID::root("elsewhere", {ContainerKind::Text}));
  remote.insert_new_change(std::move(other), false);

  const auto sizes = log.arena().sizes();
  const VersionVector vv = log.dag().vv();
  auto fresh = decode_new_changes(log, store_of(remote));
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().to_string(),
            "Every op id should be unique. ID 2@1 has been used. You should use a new PeerID to edit the content. ");
  EXPECT_EQ(log.arena().sizes(), sizes);
  EXPECT_FALSE(log.arena().id_to_idx(ContainerID::root("elsewhere", {ContainerKind::Text})).has_value());
  EXPECT_EQ(log.dag().vv(), vv);
}

TEST(ReceivedStore, BytesThatAreNotAStoreAreAnError) {
  OpLog log;
  EXPECT_FALSE(decode_new_changes(log, Bytes::from("not a store")).has_value());
}

}  // namespace
}  // namespace vorn
