/*
 * Drives the key news through rounds of a device's life and compares the member names of each
 * round with what changed since the last. The fixture joins a test database, which holds the
 * record and the marks, with a key store whose reads can be made to fail. Most tests set up a
 * state, call take and then use has to see whether anything is left to send.
 */
#include "core/tarnwick-core/e2e/key_news.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

using key_test::FlakyKeyStore;
using key_test::record_sealed_under;

// No news and an empty list both give an empty vector, so tests that must tell them apart look at
// the optional itself.
std::vector<std::string> names_of(const std::optional<KeyNews>& news) {
  std::vector<std::string> out;
  if (news) {
    for (const auto& m : *news) out.push_back(m.name);
  }
  return out;
}

class KeyNewsTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    exec("CREATE TABLE main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
         "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID");
    // Kept as a member as well as given to the state, so tests can count its writes, plant bad
    // items and make reads fail.
    store_ = std::make_shared<FlakyKeyStore>();
    state_.set_key_store(store_);
    auto made = make_root_key();
    ASSERT_TRUE(made);
    root_ = *made;
  }

  // An open device: its record (dirty as on a fresh account) and its root in the store.
  void open_device(bool dirty) {
    // The record is sealed under the same root that goes into the store. Storing the record alone
    // models a locked device.
    ASSERT_TRUE(store_keys_record(conn_, record_sealed_under(root_), dirty));
    ASSERT_TRUE(store_root_key(state_, root_));
  }

  // A different key id or fill stands for a new locked key, which makes the copy sent before out
  // of date.
  void keep_locked_key(std::string key_id, uint8_t fill) {
    LockedKeyRecord info;
    info.key_id = std::move(key_id);
    info.key.fill(fill);
    info.device_id = "dev-a";
    state_.set_locked_key(std::move(info));
  }

  std::optional<KeyNews> take() {
    auto news = take_key_news(state_, conn_);
    EXPECT_TRUE(news) << news.error().text();
    return news ? *news : std::nullopt;
  }

  bool has() {
    auto yes = has_key_news(state_, conn_);
    EXPECT_TRUE(yes) << yes.error().text();
    return yes && *yes;
  }

  // Reads the pair through the state, so it gives the key in force at the time of the call; after
  // a replacement it must be called again.
  std::string recv_json() {
    auto pair = receive_key_pair(state_);
    EXPECT_TRUE(pair);
    return "\"" + base64_encode(pair->public_key) + "\"";
  }

  E2eState state_;
  std::shared_ptr<FlakyKeyStore> store_;
  RootKey root_;
};

TEST_F(KeyNewsTest, FirstRoundSendsReceiveKeyRecordAndLockedCopyThenNothing) {
  open_device(true);
  keep_locked_key("lk1", 3);
  EXPECT_TRUE(has());
  auto news = take();
  ASSERT_EQ(names_of(news), (std::vector<std::string>{"recv", "keys", "locked"}));
  EXPECT_EQ((*news)[0].json, recv_json());
  auto record = sync_e2e_get(conn_, e2e_key::kRecord);
  ASSERT_TRUE(record && *record);
  // The record must go out as the exact text stored, not written anew.
  EXPECT_EQ((*news)[1].json, **record);
  auto copy = parse_locked_copy_json((*news)[2].json);
  ASSERT_TRUE(copy) << (*news)[2].json;
  EXPECT_EQ(copy->device, "dev-a");
  EXPECT_EQ(copy->key_id, "lk1");
  EXPECT_EQ(copy->root, key_id_hex(root_.id));

  // All three marks must now match, or the same news would go out with every line.
  EXPECT_FALSE(has());
  EXPECT_EQ(names_of(take()), std::vector<std::string>{});
}

TEST_F(KeyNewsTest, EachChangeSendsOnlyWhatChanged) {
  open_device(false);
  // A clean record stays at home, but the receive key has never been sent and goes out alone.
  ASSERT_EQ(names_of(take()), std::vector<std::string>{"recv"});

  ASSERT_TRUE(sync_e2e_put(conn_, e2e_key::kDirty, "1"));
  EXPECT_TRUE(has());
  EXPECT_EQ(names_of(take()), std::vector<std::string>{"keys"});

  // The receive key always travels with a locked copy.
  keep_locked_key("lk1", 3);
  EXPECT_TRUE(has());
  EXPECT_EQ(names_of(take()), (std::vector<std::string>{"recv", "locked"}));
  // Only the locked key changed here, yet "recv" comes along although its own mark already
  // matches.
  keep_locked_key("lk2", 4);
  EXPECT_EQ(names_of(take()), (std::vector<std::string>{"recv", "locked"}));

  // A receive key of the wrong length is replaced, and the new one goes out.
  ASSERT_TRUE(store_->inner.set(kReceiveKeyItem, KeyBytes(31, 1)));
  EXPECT_TRUE(has());
  auto news = take();
  // The locked copy is not sent again: a new receive key leaves its tag unchanged.
  ASSERT_EQ(names_of(news), std::vector<std::string>{"recv"});
  EXPECT_EQ((*news)[0].json, recv_json());
  EXPECT_FALSE(has());
}

TEST_F(KeyNewsTest, NoRecordMeansNoNewsAndNoReceiveKey) {
  keep_locked_key("lk1", 3);
  EXPECT_FALSE(has());
  EXPECT_FALSE(take().has_value());
  // Neither asking nor taking may write a receive key while no record is stored.
  EXPECT_EQ(store_->writes[std::string(kReceiveKeyItem)], 0);
}

TEST_F(KeyNewsTest, LockedDeviceSendsNoLockedCopy) {
  // The root key is left out of the store, so the locked key cannot be sealed; the other two
  // members do not need it.
  ASSERT_TRUE(store_keys_record(conn_, record_sealed_under(root_), true));
  keep_locked_key("lk1", 3);
  EXPECT_EQ(names_of(take()), (std::vector<std::string>{"recv", "keys"}));
  EXPECT_FALSE(has());
}

TEST_F(KeyNewsTest, MarksHoldOnlyWhenTheLineCommits) {
  open_device(true);
  keep_locked_key("lk1", 3);
  // The rollback undoes the marks in the database, so the second take must offer all three members
  // again.
  exec("BEGIN");
  EXPECT_EQ(names_of(take()).size(), 3u);
  exec("ROLLBACK");
  EXPECT_TRUE(has());
  EXPECT_EQ(names_of(take()), (std::vector<std::string>{"recv", "keys", "locked"}));
}

TEST_F(KeyNewsTest, FailedReceiveKeyReadFailsTheRoundAndMarksNothing) {
  open_device(true);
  // Makes the pair beforehand, so the failure below hits the reading of an existing key.
  ASSERT_TRUE(receive_key_pair(state_));
  store_->fail_reads_of = std::string(kReceiveKeyItem);
  auto news = take_key_news(state_, conn_);
  ASSERT_FALSE(news);
  EXPECT_EQ(news.error().message, "The keychain is locked.");
  auto dirty = keys_record_dirty(conn_);
  ASSERT_TRUE(dirty);
  // The receive key is read before any mark is written, so the record is still dirty without a
  // rollback.
  EXPECT_TRUE(*dirty);
  store_->fail_reads_of.clear();
  // Once reads work again nothing has been lost; no locked key was set, so two members are
  // complete.
  EXPECT_EQ(names_of(take()), (std::vector<std::string>{"recv", "keys"}));
}

}  // namespace
}  // namespace tw::core
