// Leaving the account: the removal entry this device signs for itself, what it carries of the
// device's own lines, and the refusals that keep a change from being lost or a caller other than
// the person from removing the device.
#include "core/tarnwick-core/sync/leave.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/listed_device_test_support.h"

namespace tw::core::sync {
namespace {

using sync_test::kListedBase;
using sync_test::kListedDevice;

// Counts the signatures asked of the key, to show a refusal used none.
class SignCountingSigner final : public DeviceSigner {
 public:
  // The reference is kept, not a copy of the signer, so `inner` must outlive this object.
  explicit SignCountingSigner(const DeviceSigner& inner) : inner_(inner) {}
  Ed25519PublicKey public_key() const override { return inner_.public_key(); }
  Result<Ed25519Signature> sign(std::span<const uint8_t> message) const override {
    // Counted before the inner signer runs, so an attempt that fails counts too. The count is
    // mutable because the interface declares sign const.
    ++signed_;
    return inner_.sign(message);
  }
  int signed_count() const { return signed_; }

 private:
  const DeviceSigner& inner_;
  mutable int signed_ = 0;
};

class LeaveTest : public sync_test::ListedDeviceTest {
 protected:
  // The caller defaults to the person on the listed device, so a test names a caller only when the
  // caller is the point of it.
  Result<DeviceEntry> leave(int64_t now_ms, const Actor& caller = Actor::user(std::string(kListedDevice))) {
    return prepare_leave_at(engine(), caller, signer_, now_ms);
  }
  // Writes the number and hash of the device's own last line directly, without making a line. The
  // acknowledged number is a separate state: a test that wants the head to count as sent must set
  // kAcked as well.
  void set_own_head(int64_t n, const std::string& hash) {
    auto r = engine().write([&](Connection& c) { return sync_peer_set(c, kListedDevice, n, hash); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // The stored list takes the entry as the next one: hash, chain and signature hold.
  void expect_list_takes(const DeviceEntry& entry) {
    auto list = engine().read([](Connection& c) { return load_device_list(c); });
    ASSERT_TRUE(list) << list.error().text();
    // Two results come back here: a fault in the list or the entry, which stops the check and is
    // named, and a bool that must be true for the entry to count as taken.
    auto taken = verify_device_list(*list, kListedBase, root_hash_, entry);
    ASSERT_TRUE(taken) << device_list_fault_name(taken.error());
    EXPECT_TRUE(*taken);
  }
};

TEST_F(LeaveTest, ADeviceWithoutLinesLeavesFromTheGenesisOfItsChain) {
  auto entry = leave(5'000);
  ASSERT_TRUE(entry) << entry.error().text();
  // The list starts with one entry, so the removal is number 2 and its prev is the hash of that
  // first entry.
  EXPECT_EQ(entry->i, 2u);
  EXPECT_EQ(entry->prev, root_hash_);
  EXPECT_EQ(entry->op, DeviceOp::Remove);
  EXPECT_EQ(entry->device, kListedDevice);
  EXPECT_EQ(entry->by, kListedDevice);
  EXPECT_EQ(entry->key, std::nullopt);
  EXPECT_EQ(entry->upto, 0u);
  EXPECT_EQ(entry->upto_hash, genesis_hash(kListedBase, kListedDevice));
  EXPECT_EQ(entry->at, 5'000);
  expect_list_takes(*entry);
}

TEST_F(LeaveTest, ADeviceWhoseLinesTheBoxHoldsLeavesAtItsLastLine) {
  const std::string last = line_hash(kListedBase, kListedDevice, 3, "p", "{}");
  set_own_head(3, last);
  // Head 3 and acknowledged 3 leave nothing waiting. With the head set and no acknowledgement the
  // call is refused, as the second case of ChangesTheBoxDoesNotHaveRefuseLeaving shows.
  set_state(SyncStateKey::kAcked, "3");
  auto entry = leave(5'000);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->upto, 3u);
  EXPECT_EQ(entry->upto_hash, last);
  expect_list_takes(*entry);
}

TEST_F(LeaveTest, TwoCallsGiveTwoEntriesAndStoreNeither) {
  const std::string before = schema_text();
  auto first = leave(5'000);
  auto second = leave(6'000);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  // Had the first call stored its entry, the second would be number 3 instead of 2.
  EXPECT_EQ(first->i, second->i);
  EXPECT_EQ(first->at, 5'000);
  EXPECT_EQ(second->at, 6'000);
  // The two calls differ only in their time, so differing hashes show that the time is part of
  // what is hashed.
  EXPECT_NE(first->hash, second->hash);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_devlist"), 1);
  EXPECT_EQ(schema_text(), before);
  // The clock the engine reads gives an entry the list takes in the same way.
  auto now = engine().prepare_leave(Actor::user(std::string(kListedDevice)), signer_);
  ASSERT_TRUE(now) << now.error().text();
  EXPECT_EQ(now->i, 2u);
  EXPECT_GT(now->at, 6'000);
}

TEST_F(LeaveTest, ChangesTheBoxDoesNotHaveRefuseLeaving) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The lambdas only describe the change. Each runs later, after its own folder has been set up.
  const Case cases[] = {
      {"a log line not yet taken up", [&] { person_writes(1); }},
      {"an own line not acknowledged", [&] { set_own_head(1, line_hash(kListedBase, kListedDevice, 1, "p", "{}")); }},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the change made by the first from causing the refusal of
    // the second.
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start_listed());
    // An ASSERT inside a helper returns only from that helper, so the failure has to be picked up
    // here to stop the test.
    ASSERT_NO_FATAL_FAILURE(c.make());
    SignCountingSigner counting(signer_);
    auto entry = prepare_leave_at(engine(), Actor::user(std::string(kListedDevice)), counting, 5'000);
    ASSERT_FALSE(entry) << c.name;
    EXPECT_EQ(entry.error().code, ErrorCode::Refused) << c.name;
    // The wording is spelled out rather than taken from kLeaveUnsentMessage, so an edit of the
    // constant shows up as a failure.
    EXPECT_EQ(entry.error().message, "This device still has changes the cloud does not have.") << c.name;
    EXPECT_EQ(entry.error().fix, "Sync first (connect to the internet), then try again.") << c.name;
    EXPECT_EQ(counting.signed_count(), 0) << c.name;
  }
}

TEST_F(LeaveTest, OnlyThePersonRemovesTheDevice) {
  // Not even set up for sync: the caller is refused before anything is read.
  fresh_folder();
  ASSERT_NO_FATAL_FAILURE(open());
  for (auto kind : {schema::ActorKind::Ai, schema::ActorKind::Automation, schema::ActorKind::Mcp}) {
    SignCountingSigner counting(signer_);
    // The caller carries the listed device's own id, so the kind of actor alone decides the
    // refusal.
    auto entry = prepare_leave_at(engine(), Actor::make(kind, "agent", std::string(kListedDevice)), counting, 5'000);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().code, ErrorCode::Refused);
    EXPECT_EQ(entry.error().message, fmt::format("Where an item lives is a change only the person makes; {} cannot.",
                                                 schema::actor_kind_text(kind)));
    EXPECT_EQ(entry.error().fix, "The person changes it in the app (Share & privacy).");
    EXPECT_EQ(counting.signed_count(), 0);
  }
  auto ai = engine().prepare_leave(Actor::make(schema::ActorKind::Ai, "agent", "dev-a"), signer_);
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error().message, "Where an item lives is a change only the person makes; ai cannot.");
  // The person on the same folder is told that sync is off.
  auto person = leave(5'000);
  ASSERT_FALSE(person);
  // Sync is off for the actors above as well, yet they got Refused. The two codes show that the
  // caller is checked before the sync state.
  EXPECT_EQ(person.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(person.error().message, "Cloud Sync is off on this device.");
}

TEST_F(LeaveTest, AKeyTheListDoesNotHoldForThisDeviceSignsNothing) {
  // A valid key pair that the list does not hold for this device: the caller and the sync state
  // are in order, and only the key is wrong.
  Ed25519Signer other = sync_test::fresh_listed_signer();
  auto entry = prepare_leave_at(engine(), Actor::user(std::string(kListedDevice)), other, 5'000);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_devlist"), 1);
}

}  // namespace
}  // namespace tw::core::sync
