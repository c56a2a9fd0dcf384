// The person's consent to end-to-end changes, the ring changes of a move between the cloud,
// end-to-end encryption and this device, the status counts a stored record gives, and device ways.
#include "core/tarnwick-core/sync/e2e_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/setting_commands.h"
#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

// Stands in for the signature check: answers a fixed verdict and keeps the batch it was shown.
struct FixedVerdictServices : WriteServices {
  // The verdict is fixed at construction, so one instance stands for one outcome and a test that
  // needs both builds two.
  explicit FixedVerdictServices(BatchSignatureState v) : verdict(v) {}
  Result<BatchSignatureState> load_device_key_state(Connection&, const Actor&,
                                                    const std::vector<Command>& batch) override {
    // Copied so that the test can look at the batch after the call has returned; a further call
    // overwrites it.
    shown = batch;
    return verdict;
  }
  BatchSignatureState verdict;
  std::vector<Command> shown;
};

// Built on the row store fixture because the consent rule depends on a device key stored in the
// database behind conn_.
class E2eConsentTest : public row_test::RowStoreTest {};

// No device key is stored here, so each refusal rests on the kind of actor alone. The loop covers
// only the kinds listed in the table.
TEST_F(E2eConsentTest, OnlyThePersonMayChangeEndToEnd) {
  struct Case {
    // The name must equal the word the refusal message uses for the kind, since the expected
    // message is put together from it.
    ActorKind kind;
    std::string_view name;
  };
  const Case cases[] = {{ActorKind::Mcp, "mcp"},       {ActorKind::Ai, "ai"},         {ActorKind::Twk, "twk"},
                        {ActorKind::Folder, "folder"}, {ActorKind::Import, "import"}, {ActorKind::Automation, "automation"}};
  WriteServices services;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Actor actor = Actor::make(c.kind, "client", "dev-1");
    auto r = check_e2e_change(conn_, services, actor, kE2eCallSetPlace, "collection:c1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message,
              "End-to-end encryption is a change only the person makes; " + std::string(c.name) + " cannot.");
    EXPECT_EQ(r.error().fix, "The person changes it in the app (Settings → Encryption, or Share & privacy).");
  }
}

// The steps build on each other in one database: the person passes without a stored key, is
// refused once one is stored, and from then on the verdict of the services decides.
TEST_F(E2eConsentTest, ThePersonNeedsThisDevicesSignatureOnlyWhenAKeyIsStored) {
  const Actor person = Actor::make(ActorKind::User, "app", "dev-1");
  WriteServices plain;
  // No device key stored: nothing to check the change against, so it goes ahead.
  EXPECT_TRUE(check_e2e_change(conn_, plain, person, kE2eCallSetPlace, "entry:e1"));

  // The meta key ends in "app", the client name the person acts under. With it stored, the same
  // call that just passed needs a Signed verdict, which the plain services do not give.
  ASSERT_TRUE(meta_set(conn_, "device_key:app", "key"));
  auto refused = check_e2e_change(conn_, plain, person, kE2eCallSetPlace, "entry:e1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Refused);
  EXPECT_EQ(refused.error().message,
            "End-to-end encryption is a change only you can make, and this change is not signed by this device.");
  EXPECT_EQ(refused.error().fix, "Make the change in the Tarnwick app on this computer.");

  FixedVerdictServices signed_services(BatchSignatureState::Signed);
  EXPECT_TRUE(check_e2e_change(conn_, signed_services, person, kE2eCallUnlock, ""));
  // The signature is checked over the described change, not over whatever batch is running.
  ASSERT_EQ(signed_services.shown.size(), 1u);
  EXPECT_EQ(signed_services.shown[0], e2e_setting_command(kE2eCallUnlock, ""));

  // Key, person, call and target are as in the signed case, so only the verdict can cause this
  // refusal.
  FixedVerdictServices unsigned_services(BatchSignatureState::Unsigned);
  EXPECT_FALSE(check_e2e_change(conn_, unsigned_services, person, kE2eCallUnlock, ""));
}

TEST(E2eSettingCommand, DescribesTheCallAndTarget) {
  const Command c = e2e_setting_command(kE2eCallSetPlace, "entry:e1");
  // get_if gives null when the command holds another alternative, so the null check has to come
  // before the members are read.
  const auto* set = std::get_if<SetSetting>(&c);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->key, "Device/e2e");
  ASSERT_TRUE(set->json && set->json->is_object());
  const json::Object& members = set->json->as_object();
  // The exact count matters because this command is what the signature check is shown: an added
  // member would change what is checked.
  ASSERT_EQ(members.size(), 3u);
  // Looks members up by name, so the test does not depend on their order. A missing member gives
  // nullopt, which equals no value and fails the comparison.
  auto member = [&](std::string_view name) -> std::optional<json::Value> {
    for (const auto& [key, value] : members) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  EXPECT_EQ(member("version"), json::Value(uint64_t{1}));
  EXPECT_EQ(member("call"), json::Value(std::string("setPlace")));
  EXPECT_EQ(member("target"), json::Value(std::string("entry:e1")));
}

// Every call makes a new key with its own id. EXPECT is used because ASSERT needs a function
// returning void; on failure the test is marked failed and goes on with an empty key.
RootKey status_test_root() {
  auto root = make_root_key();
  EXPECT_TRUE(root);
  return root ? *root : RootKey{};
}

// A ring without units, tied to the root by id only, so each test adds just the keys it is about.
KeyRing status_test_ring(const RootKey& root) {
  KeyRing ring;
  ring.root_key_id = root.id;
  ring.epoch = 1;
  ring.revision = 1;
  return ring;
}

// A retired key does not count as current: a unit whose keys are all retired gives false although
// they are still in the ring.
bool has_current(const KeyRing& ring, UnitKind kind, std::string_view unit) {
  return current_unit_key(ring, kind, unit).has_value();
}

TEST(RenewRingForPlace, MovesGiveAndRetireTheRightKeys) {
  const RootKey root = status_test_root();
  struct Case {
    std::string_view name;
    UnitKind kind;
    // The two "before" flags set up the ring; the place and the collection flag below are the
    // arguments of the move, and the last three flags are the expected result.
    bool own_key_before, plain_key_before;
    sync::SyncPlace place;
    bool in_e2e_collection;
    bool changed, own_key_after, plain_key_after;
  };
  const Case cases[] = {
      {"entry of an end-to-end collection to the cloud", UnitKind::Entry, true, false, sync::SyncPlace::Cloud, true, true,
       false, true},
      {"entry of a plain collection to the cloud", UnitKind::Entry, true, false, sync::SyncPlace::Cloud, false, true, false,
       false},
      {"entry back to end to end", UnitKind::Entry, false, true, sync::SyncPlace::EndToEnd, true, true, true, false},
      {"entry already end to end", UnitKind::Entry, true, false, sync::SyncPlace::EndToEnd, true, false, true, false},
      {"entry to this device", UnitKind::Entry, true, true, sync::SyncPlace::Device, true, true, false, false},
      {"item without a key to this device", UnitKind::Collection, false, false, sync::SyncPlace::Device, false, false,
       false, false},
      {"collection to the cloud", UnitKind::Collection, true, false, sync::SyncPlace::Cloud, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // A new ring for each row, so that keys from one case cannot affect the next.
    KeyRing ring = status_test_ring(root);
    if (c.own_key_before) {
      ASSERT_TRUE(add_unit_key(ring, c.kind, "u1"));
    }
    if (c.plain_key_before) {
      // The plain key is a unit of its own, kept under kind Entry with "plain:" before the name,
      // whatever kind the case moves.
      ASSERT_TRUE(add_unit_key(ring, UnitKind::Entry, "plain:u1"));
    }
    // Read after the setup, so that the comparison below sees only what the move itself changed.
    const uint64_t revision = ring.revision;
    auto changed = renew_ring_for_place(ring, c.kind, "u1", c.place, c.in_e2e_collection);
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(*changed, c.changed);
    // The revision must move exactly when the call reports a change, because the ring is stored
    // only then. Moving an entry already end to end, for example, reports false and leaves the
    // revision alone.
    EXPECT_EQ(ring.revision != revision, c.changed);
    EXPECT_EQ(has_current(ring, c.kind, "u1"), c.own_key_after);
    EXPECT_EQ(has_current(ring, UnitKind::Entry, "plain:u1"), c.plain_key_after);
  }
}

TEST(RenewRingForPlace, ABackMoveKeepsTheOldKeyAndAddsANewGeneration) {
  const RootKey root = status_test_root();
  KeyRing ring = status_test_ring(root);
  ASSERT_TRUE(add_unit_key(ring, UnitKind::Entry, "e1"));
  // ASSERT_TRUE on the result checks that the call succeeded, not the bool inside. This move
  // retires generation 1 of "e1", so the next one has to add generation 2.
  ASSERT_TRUE(renew_ring_for_place(ring, UnitKind::Entry, "e1", sync::SyncPlace::Cloud, true));
  ASSERT_TRUE(renew_ring_for_place(ring, UnitKind::Entry, "e1", sync::SyncPlace::EndToEnd, true));
  auto current = current_unit_key(ring, UnitKind::Entry, "e1");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->generation, 2u);
  // The retired first generation stays, so what was sealed with it still opens.
  EXPECT_EQ(std::ranges::count_if(ring.units, [](const UnitKey& u) { return u.name == "e1" && u.retired; }), 1);
}

// Of the five units, "*account", "plain:e1" and the retired "e1" drop out, leaving "e1" and "c1":
// item_count is 2 while unit_count stays 5.
TEST(E2eStatusCounts, ItemsLeaveOutTheAccountPlainUnitsAndRetiredKeys) {
  KeysRecord record;
  record.ring.epoch = 3;
  auto unit = [](std::string name, bool retired) {
    SealedUnit u;
    u.kind = UnitKind::Entry;
    u.unit = std::move(name);
    u.retired = retired;
    return u;
  };
  record.ring.units = {unit("*account", false), unit("plain:e1", false), unit("e1", true), unit("e1", false),
                       unit("c1", false)};
  // Deliberately not in alphabetical order, so that sorting the devices would fail the last check.
  record.ways.devices = {DeviceWay{.device_id = "dev-b", .wrap = {}}, DeviceWay{.device_id = "dev-a", .wrap = {}}};
  // The words-key way alone is enough for has_words; with no password way of either form,
  // has_password stays false.
  record.ways.words_key = WordsKeyWay{};
  E2eStatus status;
  fill_status_from_record(status, record);
  EXPECT_TRUE(status.on);
  EXPECT_TRUE(status.has_words);
  EXPECT_FALSE(status.has_password);
  EXPECT_EQ(status.epoch, 3u);
  EXPECT_EQ(status.unit_count, 5u);
  EXPECT_EQ(status.item_count, 2u);
  EXPECT_EQ(status.devices, (std::vector<std::string>{"dev-b", "dev-a"}));
}

TEST(SetDeviceWay, LeavesOneWayPerDeviceThatOpensWithItsReceiveKey) {
  const RootKey root = status_test_root();
  auto pair = new_receive_key_pair();
  ASSERT_TRUE(pair);
  auto other_pair = new_receive_key_pair();
  ASSERT_TRUE(other_pair);
  WaysIn ways;
  // set_device_way compares the given root with this id, so it must be set before the first way is
  // added.
  ways.root_key_id = root.id;
  // This way wraps the root for the other key pair. The second call must replace it, or opening
  // with the first pair below would not work.
  ASSERT_TRUE(set_device_way(ways, root, "dev-b", other_pair->public_key));
  ASSERT_TRUE(set_device_way(ways, root, "dev-b", pair->public_key));
  ASSERT_EQ(ways.devices.size(), 1u);
  auto opened = open_device_way(ways, "dev-b", *pair);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->id, root.id);

  // A second root has a different id, so the ways refuse it; the error names the expected id
  // first, then the given one, and "dev-c" is not added.
  const RootKey stranger = status_test_root();
  auto wrong = set_device_way(ways, stranger, "dev-c", pair->public_key);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), E2eError::another_key(root.id, stranger.id));
  EXPECT_EQ(ways.devices.size(), 1u);
}

}  // namespace
}  // namespace tw::core
