// Sealed lines through the engine's key state: one device seals, another with the same record
// opens once its root key is there, and the cache keeps the credential store out of the loop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/line_seal.h"

namespace tw::core {
namespace {

// Seals and opens sync lines through real end-to-end state on devices made of a database
// connection and a test credential store. Device A starts with both the key record and the root
// key, device B with neither, and each test hands over just the pieces it needs. Covered are
// opening, sealing that yields nothing, and held parts that stay stored without a key ring.
const std::string kEngineOwnBody =
    R"({"v":1,"id":"L1","group":"G1","hlc":"h1","at":5,"actor":{"kind":"user","name":""},)"
    R"("command":null,"seen":{},"dl":0,"ops":[{"t":"del","table":"entry","key":"E1"}]})";

// One device: its own database, credential store and end-to-end state.
struct SealingDevice {
  Connection conn;
  std::shared_ptr<key_test::FlakyKeyStore> store = std::make_shared<key_test::FlakyKeyStore>();
  E2eState state;

  explicit SealingDevice(Connection c) : conn(std::move(c)) {
    state.set_key_store(store);
    // IF NOT EXISTS matters because the first test opens another device on B's database file,
    // where this table is already made.
    EXPECT_TRUE(conn.execute_batch("CREATE TABLE IF NOT EXISTS main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT "
                                   "NOT NULL, PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID"));
  }
  // Stores the root as one 48-byte item: bytes 0 to 15 are the key's id, bytes 16 to 47 the key
  // itself.
  void hold_root(const RootKey& root) {
    KeyBytes item(48);
    std::memcpy(item.data(), root.id.data(), 16);
    std::memcpy(item.data() + 16, root.key.data(), 32);
    ASSERT_TRUE(store->inner.set(kRootKeyItem, item));
  }
  std::string record_text() {
    auto text = sync_e2e_get(conn, e2e_key::kRecord);
    EXPECT_TRUE(text && *text);
    // EXPECT_TRUE does not stop the function, so a failed or absent record becomes an empty string
    // instead of being dereferenced.
    return text && *text ? **text : std::string();
  }
};

class LineSealEngine : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    std::filesystem::create_directories(dir_ / "b");
    a_ = std::make_unique<SealingDevice>(std::move(conn_));
    b_ = std::make_unique<SealingDevice>(connect(dir_ / "b" / "main.sqlite"));
    auto made = make_root_key();
    ASSERT_TRUE(made);
    root_ = *made;
    ASSERT_TRUE(store_keys_record(a_->conn, key_test::record_sealed_under(root_), false));
    a_->hold_root(root_);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  // The same device and n go into the seal and the line, because the seal is bound to both and
  // would not open under others.
  sync::Line sealed_line_of_a(uint64_t n) {
    auto sealed = seal_line(a_->state, a_->conn, "B", "DA", n, {UnitKind::Entry, "E1"}, kEngineOwnBody);
    EXPECT_TRUE(sealed && *sealed);
    sync::Line line;
    line.device = "DA";
    line.n = n;
    line.body = sealed_line_body(*sync::parse_body_json(kEngineOwnBody), sealed && *sealed ? **sealed : "");
    return line;
  }

  std::unique_ptr<SealingDevice> a_, b_;
  RootKey root_;
};

TEST_F(LineSealEngine, AnotherDeviceOpensOnceItHoldsTheRoot) {
  const sync::Line line = sealed_line_of_a(3);
  const sync::Body carrier = *sync::parse_body_json(line.body);
  // Sealing gave the unit its key and stored the ring; B takes in that record.
  ASSERT_TRUE(sync_e2e_put(b_->conn, e2e_key::kRecord, a_->record_text()));

  auto locked = open_line(b_->state, b_->conn, "B", line, carrier);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->kind, LineOpening::Kind::NoKeyRing);

  b_->hold_root(root_);
  // The locked attempt above may already have read the store, so only the difference counts: of 20
  // openings, one reads the root and 19 use the cache.
  const int reads_before = b_->store->reads[std::string(kRootKeyItem)];
  for (int i = 0; i < 20; ++i) {
    auto opened = open_line(b_->state, b_->conn, "B", line, carrier);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->kind, LineOpening::Kind::Opened);
    EXPECT_EQ(opened->body->ops.size(), 1u);
  }
  EXPECT_EQ(b_->store->reads[std::string(kRootKeyItem)] - reads_before, 1) << "the root is read once, then cached";

  // C shares B's database and so has the record, but its fresh state has no cached root and must
  // read the store, which fails.
  SealingDevice c(connect(dir_ / "b" / "main.sqlite"));
  c.store->fail_reads_of = std::string(kRootKeyItem);
  auto failed = open_line(c.state, c.conn, "B", line, carrier);
  ASSERT_FALSE(failed) << "a failed credential-store read is an error, not a locked device";
  EXPECT_EQ(failed.error().message, "The keychain is locked.");
}

TEST_F(LineSealEngine, NothingIsSealedWhileLockedOrWhileAPendingRecordWaits) {
  // B holds the record but not the root: locked.
  ASSERT_TRUE(sync_e2e_put(b_->conn, e2e_key::kRecord, a_->record_text()));
  auto locked = seal_line(b_->state, b_->conn, "B", "DB", 1, {UnitKind::Entry, "E1"}, kEngineOwnBody);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);

  // A holds the root and its record, so the pending record alone is what stops this seal.
  ASSERT_TRUE(sync_e2e_put(a_->conn, e2e_key::kPendingRecord, a_->record_text()));
  auto pending = seal_line(a_->state, a_->conn, "B", "DA", 1, {UnitKind::Entry, "E1"}, kEngineOwnBody);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending);
}

TEST_F(LineSealEngine, HeldPartsWaitForTheRing) {
  ASSERT_TRUE(ensure_e2e_tables(b_->conn));
  ASSERT_TRUE(b_->conn.execute_batch(
      "INSERT INTO main.sync_e2e_held (base, seq, maker, part) VALUES ('B', 1, 'M', 'VFdFAQ==')"));
  std::vector<std::string> notes;
  // B has no key record here, so opening succeeds with an empty list and the part stays counted;
  // value_or(0) makes a failed count miss the expected 1.
  auto none = open_held_parts(b_->state, b_->conn, notes);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(held_part_count(b_->conn).value_or(0), 1u);
}

}  // namespace
}  // namespace tw::core
