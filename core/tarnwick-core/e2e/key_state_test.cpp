/*
 * Exercises the key state against a real SQLite database and a key store that counts its calls and
 * can be told to fail them. The tests place a record, a root item, both or neither, call the
 * loading and sealing functions, and compare the answers with the stored rows and the call counts.
 * Because E2eState caches the root and the opened ring, a test that must see what was really
 * stored opens it again through a fresh E2eState. The longest test warms that cache, changes the
 * stored keys in one of several ways, and checks that no stale answer comes back.
 */
#include "core/tarnwick-core/e2e/key_state.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"

namespace tw::core {
namespace {

using key_test::FlakyKeyStore;
using key_test::record_sealed_under;

class KeyStateTest : public row_test::RowStoreTest {
 protected:
  // Makes sync_where because storing a ring also brings the items' places up to date. The root is
  // made here but not put into the key store, so a test starts out locked unless it supplies the
  // root itself.
  void SetUp() override {
    RowStoreTest::SetUp();
    exec("CREATE TABLE main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
         "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID");
    store_ = std::make_shared<FlakyKeyStore>();
    state_.set_key_store(store_);
    auto made = make_root_key();
    ASSERT_TRUE(made);
    root_ = *made;
  }

  // Stores the record as not dirty, so a dirty mark found later was set by the call under test.
  void store_record(const KeysRecord& record) { ASSERT_TRUE(store_keys_record(conn_, record, false)); }

  // Goes straight to the inner store, so the item does not show up in the read and write counts
  // that the tests compare.
  void put_root_item(std::span<const uint8_t> bytes) { ASSERT_TRUE(store_->inner.set(kRootKeyItem, bytes)); }

  // Builds the item by hand in the layout store_root_key writes, the id in bytes 0 to 15 and the
  // key in bytes 16 to 47, so the tests check that layout independently of the code that produces
  // it.
  KeyBytes root_item_of(const RootKey& root) {
    KeyBytes v(48);
    std::memcpy(v.data(), root.id.data(), 16);
    std::memcpy(v.data() + 16, root.key.data(), 32);
    return v;
  }

  E2eState state_;
  std::shared_ptr<FlakyKeyStore> store_;
  RootKey root_;
};

// A root item that cannot belong to the ring is treated like a missing one: the calls succeed and
// give no root, no ring and no keys. Only an item of exactly 48 bytes that starts with the ring's
// root id opens anything.
TEST_F(KeyStateTest, RootItemOfAnyOtherFormCountsAsLockedWithoutError) {
  store_record(record_sealed_under(root_));
  const KeyBytes right = root_item_of(root_);
  KeyBytes other_id = right;
  // Flips a single bit of the id and leaves the length at 48, so only the id comparison can turn
  // this item down.
  other_id[3] ^= 0x40;
  struct Case {
    const char* name;
    std::optional<KeyBytes> item;
    bool opens;
  };
  // The 49-byte item begins with the 48 correct bytes, so it would pass if the size were checked
  // as a minimum instead of exactly.
  const std::vector<Case> cases = {
      {"no item", std::nullopt, false},
      {"47 bytes", KeyBytes(right.begin(), right.end() - 1), false},
      {"49 bytes", [&] { auto v = right; v.push_back(7); return v; }(), false},
      {"48 bytes for another root id", other_id, false},
      {"48 bytes naming the ring's root", right, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state and store for each case keep a root cached by one case from answering for
    // another.
    E2eState state;
    auto store = std::make_shared<FlakyKeyStore>();
    state.set_key_store(store);
    if (c.item) {
      ASSERT_TRUE(store->inner.set(kRootKeyItem, *c.item));
    }
    auto root = load_root_key(state, conn_);
    ASSERT_TRUE(root) << root.error().text();
    EXPECT_EQ(root->has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ((*root)->key, root_.key);
    }
    auto ring = load_unit_keys(state, conn_);
    ASSERT_TRUE(ring) << ring.error().text();
    EXPECT_EQ(ring->has_value(), c.opens);
    auto keys = load_e2e_keys(state, conn_);
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, c.opens);
  }
}

// The root item is present and correct, yet the read count stays 0: load_root_key needs the record
// to learn which root id is wanted, and returns before it asks the key store when there is none.
TEST_F(KeyStateTest, NoRecordMeansNoRootAndNoRingWithoutReadingTheStore) {
  put_root_item(root_item_of(root_));
  auto root = load_root_key(state_, conn_);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->has_value());
  auto ring = load_unit_keys(state_, conn_);
  ASSERT_TRUE(ring);
  EXPECT_FALSE(ring->has_value());
  EXPECT_EQ(store_->reads[std::string(kRootKeyItem)], 0);
}

TEST_F(KeyStateTest, CacheReadsTheStoreAndOpensTheRingOnce) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  // The first pass reads the root item and opens the ring; the other four find the record text
  // equal to the cached text and take the cached ring, so the count below is 1 and not 5.
  for (int i = 0; i < 5; ++i) {
    auto ring = load_unit_keys(state_, conn_);
    ASSERT_TRUE(ring) << ring.error().text();
    ASSERT_TRUE(ring->has_value());
  }
  EXPECT_EQ(store_->reads[std::string(kRootKeyItem)], 1);
}

// The cache must not remember that a root was absent. The first call finds no item and caches no
// ring, so the second goes back to the key store and sees the item added in between.
TEST_F(KeyStateTest, AbsentRootIsLookedUpAgainOnTheNextCall) {
  store_record(record_sealed_under(root_));
  auto before = load_unit_keys(state_, conn_);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value());
  put_root_item(root_item_of(root_));
  auto after = load_unit_keys(state_, conn_);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
}

// A read that fails differs from an item that is missing. It has to surface as the store's own
// error, because an empty answer would make a device whose keychain is only unavailable look as if
// it had never held the root.
TEST_F(KeyStateTest, FailedRootReadIsTheStoresError) {
  store_record(record_sealed_under(root_));
  store_->fail_reads_of = std::string(kRootKeyItem);
  auto root = load_root_key(state_, conn_);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "The keychain is locked.");
}

TEST_F(KeyStateTest, StoreRootKeyThenTheRingOpensWithTheNewRoot) {
  store_record(record_sealed_under(root_));
  ASSERT_TRUE(store_root_key(state_, root_));
  store_->fail_reads_of = std::string(kRootKeyItem);  // the cached root must serve
  auto ring = load_unit_keys(state_, conn_);
  ASSERT_TRUE(ring) << ring.error().text();
  ASSERT_TRUE(ring->has_value());
  EXPECT_EQ((*ring)->root_key_id, root_.id);
  store_->fail_reads_of.clear();
  // Compares the kept item byte for byte, since load_root_key in a later session relies on this
  // exact layout.
  auto item = store_->inner.get(kRootKeyItem);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, root_item_of(root_));
}

TEST_F(KeyStateTest, StoreRootKeyRefusedKeepsNothing) {
  store_record(record_sealed_under(root_));
  store_->fail_writes_of = std::string(kRootKeyItem);
  auto stored = store_root_key(state_, root_);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, ErrorCode::Internal);
  EXPECT_EQ(stored.error().message, "The keychain did not keep the key: the keychain is locked");
  EXPECT_EQ(stored.error().fix, "Try again.");
  // The refused write returns before the cache is touched. Had the root been cached first, this
  // call would hand out a root that is gone once this state is.
  auto root = load_root_key(state_, conn_);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->has_value());
}

// The item is replaced only when it cannot be a 32-byte secret. With 31 or 33 bytes, or none, one
// new pair is written; with exactly 32 the bytes stay and the write count is 0.
TEST_F(KeyStateTest, ReceiveKeyPairKeepsAWholeItemAndReplacesOnlyAnAbsentOrWrongLengthOne) {
  struct Case {
    const char* name;
    std::optional<KeyBytes> item;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no item", std::nullopt, false},
      {"31 bytes", KeyBytes(31, 5), false},
      {"33 bytes", KeyBytes(33, 5), false},
      {"32 bytes", KeyBytes(32, 5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    E2eState state;
    auto store = std::make_shared<FlakyKeyStore>();
    state.set_key_store(store);
    if (c.item) {
      ASSERT_TRUE(store->inner.set(kReceiveKeyItem, *c.item));
    }
    auto pair = receive_key_pair(state);
    ASSERT_TRUE(pair) << pair.error().text();
    auto item = store->inner.get(kReceiveKeyItem);
    ASSERT_TRUE(item && *item);
    ASSERT_EQ((*item)->size(), 32u);
    // The returned secret must be the one in the store, or the device would lose the key it has
    // just given out.
    EXPECT_EQ(std::memcmp((*item)->data(), pair->secret.data(), 32), 0);
    EXPECT_EQ(store->writes[std::string(kReceiveKeyItem)], c.kept ? 0 : 1);
    if (c.kept) {
      EXPECT_EQ(**item, *c.item);
    }
    Secret32 secret;
    std::memcpy(secret.data(), (*item)->data(), 32);
    // Derives the public key again from the stored bytes, which shows that both halves of the
    // returned pair belong together.
    EXPECT_EQ(pair->public_key, receive_key_pair(secret).public_key);
    auto again = receive_key_pair(state);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key, pair->public_key);
  }
}

// The call returns on the failed read, before it gets as far as making a new pair, so the write
// count stays 0 and the old 32 bytes are still there once reads work again.
TEST_F(KeyStateTest, FailedReceiveKeyReadFailsAndNeverReplacesTheKey) {
  const KeyBytes old(32, 9);
  ASSERT_TRUE(store_->inner.set(kReceiveKeyItem, old));
  store_->fail_reads_of = std::string(kReceiveKeyItem);
  auto pair = receive_key_pair(state_);
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message, "The keychain is locked.");
  EXPECT_EQ(store_->writes[std::string(kReceiveKeyItem)], 0);
  store_->fail_reads_of.clear();
  auto item = store_->inner.get(kReceiveKeyItem);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, old);
}

// The item is missing, so a new pair is made, but a pair that could not be kept is not returned:
// its secret would be gone by the next call, along with whatever had been wrapped for it.
TEST_F(KeyStateTest, RefusedReceiveKeyWriteFails) {
  store_->fail_writes_of = std::string(kReceiveKeyItem);
  auto pair = receive_key_pair(state_);
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message, "The keychain did not keep the key: the keychain is locked");
  EXPECT_EQ(pair.error().fix, "Try again.");
}

TEST_F(KeyStateTest, EnsureUnitKeyAddsOnceStoresTheRingDirtyAndPlacesTheItem) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  auto added = ensure_unit_key(state_, conn_, UnitKind::Collection, "c1");
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_TRUE(*added);
  auto dirty = keys_record_dirty(conn_);
  ASSERT_TRUE(dirty);
  // The fixture stored the record clean, so this mark comes from store_key_ring.
  EXPECT_TRUE(*dirty);
  EXPECT_EQ(one<std::string>("SELECT place FROM main.sync_where WHERE kind = 'collection' AND id = 'c1'"), "e2e");

  // A fresh state opens the stored record: the key was sealed into it.
  E2eState other;
  other.set_key_store(store_);
  auto ring = load_unit_keys(other, conn_);
  ASSERT_TRUE(ring && ring->has_value());
  auto key = current_unit_key(**ring, UnitKind::Collection, "c1");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->generation, 1u);

  // Clears the mark by hand so that a second store would be visible. The ring already has a
  // current key for c1, so ensure_unit_key answers true without sealing or storing, and the mark
  // stays clear.
  ASSERT_TRUE(sync_e2e_put(conn_, e2e_key::kDirty, "0"));
  auto again = ensure_unit_key(state_, conn_, UnitKind::Collection, "c1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  auto still_clean = keys_record_dirty(conn_);
  ASSERT_TRUE(still_clean);
  EXPECT_FALSE(*still_clean);
}

TEST_F(KeyStateTest, SealingRingIsSharedWhileTheRecordStandsAndFollowsItsText) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  auto first = ring_for_sealing(state_, conn_, UnitKind::Entry, "e1");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(*first);
  EXPECT_TRUE(current_unit_key(**first, UnitKind::Entry, "e1"));

  // The ring just stored serves the next lines of the unit and every opening: nothing is copied
  // or opened again, and the credential store is read once.
  auto again = ring_for_sealing(state_, conn_, UnitKind::Entry, "e1");
  auto shared = shared_unit_keys(state_, conn_);
  ASSERT_TRUE(again && shared);
  // Comparing pointers and not contents proves sharing: ring_for_sealing cached its new ring under
  // the text it read back after storing, and both later calls find that text unchanged.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(shared->get(), first->get());
  EXPECT_EQ(store_->reads[std::string(kRootKeyItem)], 1);

  // It is the ring the stored record opens to.
  E2eState fresh;
  fresh.set_key_store(store_);
  auto opened = load_unit_keys(fresh, conn_);
  ASSERT_TRUE(opened && opened->has_value());
  EXPECT_TRUE(same_units((*opened)->units, (*first)->units));

  // Another record text gives that record's ring.
  store_record(record_sealed_under(root_));
  auto replaced = shared_unit_keys(state_, conn_);
  ASSERT_TRUE(replaced && *replaced);
  // The test still holds the first ring, so its address cannot have been reused and different
  // pointers do mean different rings.
  EXPECT_NE(replaced->get(), first->get());
  EXPECT_FALSE(current_unit_key(**replaced, UnitKind::Entry, "e1"));
}

// A caller that rolls its savepoint back takes the new unit key with it: the stored record is
// what it was, so the key must not be handed out for the next line, which would then be sealed
// with a key no device can ever get.
TEST_F(KeyStateTest, UnitKeyOfARolledBackSavepointIsNotHandedOut) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  // The outer transaction stays open across the savepoint, as it does for a caller that gives up
  // one line and carries on with the next.
  exec("BEGIN");
  exec("SAVEPOINT line");
  auto added = ring_for_sealing(state_, conn_, UnitKind::Entry, "e1");
  ASSERT_TRUE(added && *added);
  exec("ROLLBACK TO line");
  // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what ends it.
  exec("RELEASE line");
  // Caching the ring with e1 dropped the stamp, so this look reads the record. The text is again
  // the one without e1, differs from the cached text, and makes the stored ring open anew.
  auto after = shared_unit_keys(state_, conn_);
  ASSERT_TRUE(after && *after);
  EXPECT_FALSE(current_unit_key(**after, UnitKind::Entry, "e1"));
  // The cached ring no longer has e1, so a new key is added and stored, this time in a transaction
  // that commits. The fresh state below finds it in the record.
  auto ensured = ensure_unit_key(state_, conn_, UnitKind::Entry, "e1");
  ASSERT_TRUE(ensured && *ensured);
  exec("COMMIT");
  E2eState fresh;
  fresh.set_key_store(store_);
  auto stored = load_unit_keys(fresh, conn_);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_TRUE(current_unit_key(**stored, UnitKind::Entry, "e1"));
}

// The child of the test below: another process writing the record text it is handed.
TEST(KeyStateChild, StoresTheRecordItIsGiven) {
  const char* folder = std::getenv("TWK_TEST_KEY_CHANGE");
  // An ordinary run of the whole test program also reaches this test; without the variable there
  // is no folder to write to, so it skips.
  if (folder == nullptr) GTEST_SKIP() << "only runs as a child of the key change test";
  auto conn = open_connection(std::filesystem::path(folder) / "main.sqlite");
  ASSERT_TRUE(conn && set_connection_pragmas(*conn));
  const std::string text = tw::testing::read_file(std::filesystem::path(folder) / "record.json");
  ASSERT_TRUE(sync_e2e_put(*conn, e2e_key::kRecord, text));
}

// The warm cache answers without reading the stored values while nothing can have changed them.
// Each case starts with the cache warm and trusted inside a transaction, changes the stored keys
// one way, and must then see the change (or that it was taken back) inside a transaction.
TEST_F(KeyStateTest, WarmCacheSeesEveryChangeOfTheStoredKeys) {
  put_root_item(root_item_of(root_));
  // This ring is sealed under the same root as the fixture's record, so the root item opens either
  // one and the two can be told apart by e1.
  KeyRing with_e1;
  with_e1.root_key_id = root_.id;
  with_e1.epoch = 1;
  ASSERT_TRUE(add_unit_key(with_e1, UnitKind::Entry, "e1"));
  std::string with_e1_text;
  write_keys_record_json(with_e1_text, record_sealed_under(root_, with_e1));
  Connection other = connect(dir_ / "main.sqlite");
  // A fresh key cache per case.
  std::unique_ptr<E2eState> state;

  // Runs the change inside the transaction that is already open and takes back only that change,
  // so the case still ends inside a transaction.
  auto in_savepoint = [this](const std::function<void()>& change) {
    exec("SAVEPOINT change");
    change();
    exec("ROLLBACK TO change; RELEASE change");
  };
  // Captures the pointer by reference, because the loop puts a new E2eState into it for each case.
  auto add_e1 = [this, &state] {
    auto added = ensure_unit_key(*state, conn_, UnitKind::Entry, "e1");
    ASSERT_TRUE(added && *added);
  };
  // The connection is a parameter so that the same change can come from conn_ or from another
  // connection. For the look it only matters that the row exists, not what it holds.
  auto put_pending = [this, &with_e1_text](Connection& conn) {
    ASSERT_TRUE(sync_e2e_put(conn, e2e_key::kPendingRecord, with_e1_text));
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // leaves conn_ inside a transaction
    bool at_hand;                  // load_e2e_keys afterwards
    std::optional<bool> has_e1;    // the ring holds e1; none: no ring at all
  };
  // The two expectations are separate because a pending record stops sealing while the stored
  // record still opens: there at_hand is false but has_e1 is false too, not empty. Only the
  // deleted record leaves no ring at all. Changes made from outside first COMMIT on conn_, since
  // an open read transaction keeps its snapshot and would not see them.
  const std::vector<Case> cases = {
      {"another connection commits a pending record",
       [&] { exec("COMMIT"); put_pending(other); exec("BEGIN"); }, false, false},
      {"another connection commits a record holding e1",
       [&] { exec("COMMIT"); ASSERT_TRUE(sync_e2e_put(other, e2e_key::kRecord, with_e1_text)); exec("BEGIN"); },
       true, true},
      {"another process commits a record holding e1",
       [&] {
         // The record file has to be complete before the child starts, and the child must have
         // exited before BEGIN, so that the new transaction begins after its commit.
         exec("COMMIT");
         tw::testing::write_file(dir_ / "record.json", with_e1_text);
         const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "KeyStateChild.StoresTheRecordItIsGiven",
                                                         "TWK_TEST_KEY_CHANGE=" + dir_.path().string());
         ASSERT_GT(pid, 0);
         const int status = tw::testing::wait_for_child(pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
         exec("BEGIN");
       },
       true, true},
      {"this connection deletes the record outside the key writers and commits",
       [&] { exec("COMMIT; DELETE FROM main.sync_e2e WHERE key = 'record'; BEGIN"); }, false, std::nullopt},
      {"this connection puts a pending record", [&] { put_pending(conn_); }, false, false},
      {"this connection adds e1", add_e1, true, true},
      {"this connection adds e1 in a savepoint taken back", [&] { in_savepoint(add_e1); }, true, false},
      {"this connection puts a pending record in a savepoint taken back",
       [&] { in_savepoint([&] { put_pending(conn_); }); }, true, false},
      {"this connection adds e1 and rolls the transaction back", [&] { add_e1(); exec("ROLLBACK; BEGIN"); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases can leave committed rows behind, such as a pending record or a record holding
    // e1, which the closing ROLLBACK does not undo. Both values are put back here, before BEGIN,
    // so that each case starts from the same stored keys.
    ASSERT_TRUE(sync_e2e_delete(conn_, e2e_key::kPendingRecord));
    store_record(record_sealed_under(root_));
    state = std::make_unique<E2eState>();
    state->set_key_store(store_);
    exec("BEGIN");
    // Twice: the second look is the one answered from the cache without reading.
    for (int i = 0; i < 2; ++i) {
      auto warm = shared_unit_keys(*state, conn_);
      ASSERT_TRUE(warm && *warm);
      ASSERT_FALSE(current_unit_key(**warm, UnitKind::Entry, "e1"));
      auto ready = load_e2e_keys(*state, conn_);
      ASSERT_TRUE(ready && *ready);
    }
    c.change();
    // This is the first look after the change and so the one a stale cache would answer wrongly;
    // the calls after it may already profit from what it read.
    auto at_hand = load_e2e_keys(*state, conn_);
    ASSERT_TRUE(at_hand) << at_hand.error().text();
    EXPECT_EQ(*at_hand, c.at_hand);
    auto ring = shared_unit_keys(*state, conn_);
    ASSERT_TRUE(ring) << ring.error().text();
    ASSERT_EQ(*ring != nullptr, c.has_e1.has_value());
    if (c.has_e1) {
      EXPECT_EQ(current_unit_key(**ring, UnitKind::Entry, "e1").has_value(), *c.has_e1);
    }
    // No case gives e2 a key, so a ring returned here had one added and stored on top of the
    // change, which shows that sealing works from the current record and not from the cached one.
    auto sealing = ring_for_sealing(*state, conn_, UnitKind::Entry, "e2");
    ASSERT_TRUE(sealing) << sealing.error().text();
    EXPECT_EQ(*sealing != nullptr, c.at_hand);
    // Takes back the key for e2 and any change still uncommitted, and leaves no transaction open
    // for the next case's BEGIN.
    exec("ROLLBACK");
  }
}

// The cache is warmed through one database and then asked through another that has no sync_e2e
// table. The read there fails, the failure is recognized as a missing table, and the answer is no
// keys: neither an error nor the ring of the first database.
TEST_F(KeyStateTest, WarmCacheOnAFolderWithoutEndToEndTablesGivesNoKeys) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  auto warm = shared_unit_keys(state_, conn_);
  ASSERT_TRUE(warm && *warm);
  Connection bare = connect(dir_ / "bare.sqlite");
  auto ring = shared_unit_keys(state_, bare);
  ASSERT_TRUE(ring) << ring.error().text();
  EXPECT_FALSE(*ring);
  auto sealing = ring_for_sealing(state_, bare, UnitKind::Entry, "e1");
  ASSERT_TRUE(sealing) << sealing.error().text();
  EXPECT_FALSE(*sealing);
  auto keys = load_e2e_keys(state_, bare);
  ASSERT_TRUE(keys);
  EXPECT_FALSE(*keys);
}

// A pending record blocks new sealing but not opening. load_e2e_keys and ensure_unit_key answer
// false without an error, while load_unit_keys still gives the ring, which must not have gained
// e1.
TEST_F(KeyStateTest, PendingRecordStopsSealingThoughTheRecordOpens) {
  store_record(record_sealed_under(root_));
  put_root_item(root_item_of(root_));
  std::string pending;
  write_keys_record_json(pending, record_sealed_under(root_));
  ASSERT_TRUE(sync_e2e_put(conn_, e2e_key::kPendingRecord, pending));
  auto keys = load_e2e_keys(state_, conn_);
  ASSERT_TRUE(keys);
  EXPECT_FALSE(*keys);
  auto ensured = ensure_unit_key(state_, conn_, UnitKind::Entry, "e1");
  ASSERT_TRUE(ensured);
  EXPECT_FALSE(*ensured);
  auto ring = load_unit_keys(state_, conn_);
  ASSERT_TRUE(ring && ring->has_value());
  EXPECT_FALSE(current_unit_key(**ring, UnitKind::Entry, "e1"));
}

TEST_F(KeyStateTest, LockedDeviceCannotSealTheRing) {
  store_record(record_sealed_under(root_));
  // The ring names the right root id, so the refusal can only come from the root item that is
  // missing on this device.
  KeyRing ring;
  ring.root_key_id = root_.id;
  ring.epoch = 1;
  auto stored = store_key_ring(state_, conn_, ring);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(stored.error().message, "End-to-end encryption is locked on this device.");
  EXPECT_EQ(stored.error().fix,
            "Unlock it with the recovery words or the encryption password, or approve this device on another one.");
  // Asking for a unit key on a locked device is not an error: the ring is already null, so the
  // answer is false before store_key_ring could refuse.
  auto ensured = ensure_unit_key(state_, conn_, UnitKind::Chat, "h1");
  ASSERT_TRUE(ensured);
  EXPECT_FALSE(*ensured);
}

// Without a record the call succeeds before it asks for a root, so neither an empty ring nor the
// missing root item matters, and it must not create a record of its own.
TEST_F(KeyStateTest, StoreKeyRingWithoutRecordDoesNothing) {
  KeyRing ring;
  ASSERT_TRUE(store_key_ring(state_, conn_, ring));
  auto has = has_keys_record(conn_);
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
}

TEST_F(KeyStateTest, UnreadableStoredRecordIsTheStoredJsonError) {
  // The object is never closed, so it cannot be parsed. That has to be an error and not an empty
  // answer, which would look the same as a locked device.
  ASSERT_TRUE(sync_e2e_put(conn_, e2e_key::kRecord, "{\"v\":1"));
  put_root_item(root_item_of(root_));
  auto ring = load_unit_keys(state_, conn_);
  ASSERT_FALSE(ring);
  EXPECT_EQ(ring.error().code, ErrorCode::Internal);
  // Only the start of the message is compared, because the parser's own text follows it.
  EXPECT_TRUE(ring.error().message.starts_with("A stored JSON document could not be read: ")) << ring.error().message;
}

}  // namespace
}  // namespace tw::core
