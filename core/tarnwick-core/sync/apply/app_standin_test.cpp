// The test stand-in for the desktop app, on real engines: the first device of an account it
// makes must be one the engine itself takes as a listed, unlocked device, and what it does when
// it approves another device must pass that device's own checks.
#include "core/testing/fake_cloud/app_standin.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/box_account_test_support.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/push.h"

namespace tw::core::sync_test {
namespace {

using namespace tw::core::sync;

using tw::testing::kStandinRecoveryWords;

class AppStandinTest : public BoxAccountTest {
 protected:
  std::optional<KeysRecord> record_of(std::string_view id) {
    auto r = engine(id).read([](Connection& c) { return load_keys_record(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }
  DeviceList list_of(std::string_view id) {
    auto r = engine(id).read([](Connection& c) { return load_device_list(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(DeviceList{});
  }
};

TEST_F(AppStandinTest, TheFirstDeviceIsTheSelfSignedRootOfItsAccount) {
  ASSERT_NO_FATAL_FAILURE(add_device("dev-a"));
  // What the folder held before the account existed never becomes a line.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c0","name":"Before"})"}));
  auto made = tw::testing::make_first_device(engine("dev-a"), signer("dev-a"), box_, {.e2e = false});
  ASSERT_TRUE(made) << made.error().text();

  EXPECT_EQ(state("dev-a", SyncStateKey::kBase), "B1");
  EXPECT_EQ(state("dev-a", SyncStateKey::kEnabled), "1");
  EXPECT_EQ(state("dev-a", SyncStateKey::kAnchor), made->anchor);
  auto top = engine("dev-a").read_max_log_seq();
  ASSERT_TRUE(top);
  EXPECT_EQ(state("dev-a", SyncStateKey::kLogCursor), std::to_string(*top));

  const DeviceList list = list_of("dev-a");
  ASSERT_EQ(list.entries.size(), 1U);
  const DeviceEntry& root = list.entries.front();
  EXPECT_EQ(root.hash, made->anchor);
  EXPECT_EQ(root.device, "dev-a");
  EXPECT_EQ(root.by, "dev-a");
  EXPECT_EQ(root.key, key_of("dev-a"));
  // The root passes the check any joining device runs on it with the anchor it is shown.
  DeviceList fresh;
  auto taken = verify_device_list(fresh, "B1", made->anchor, root);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(*taken);
  EXPECT_EQ(box_.devices_get(), list.entries);

  // The device pushes as a listed device: nothing from before, then its first line.
  auto nothing = sync::sync_push_prepare(engine("dev-a"), signer("dev-a"), 500);
  ASSERT_TRUE(nothing) << nothing.error().text();
  EXPECT_TRUE(nothing->lines.empty());
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  EXPECT_EQ(box_.head_n("dev-a"), 1U);

  // Asked again, the stand-in refuses and leaves the account as it was.
  auto again = tw::testing::make_first_device(engine("dev-a"), signer("dev-a"), box_);
  EXPECT_FALSE(again);
  EXPECT_EQ(list_of("dev-a").entries.size(), 1U);
  EXPECT_EQ(state("dev-a", SyncStateKey::kAnchor), made->anchor);
}

TEST_F(AppStandinTest, TheKeyRecordOpensWithTheKnownWordsAndTheDeviceStandsUnlocked) {
  ASSERT_NO_FATAL_FAILURE(make_account("dev-a"));
  ASSERT_TRUE(account_.root);
  auto record = record_of("dev-a");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ways.root_key_id, account_.root->id);
  EXPECT_EQ(record->ways_rev, 1U);
  auto dirty = engine("dev-a").read([](Connection& c) { return keys_record_dirty(c); });
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(*dirty) << "the record must go out with the first push";
  auto first = sync::sync_push_prepare(engine("dev-a"), signer("dev-a"), 500);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->lines.size(), 1U) << "the key record, and nothing of the folder's data";

  auto words = recovery_words_to_bits(kStandinRecoveryWords);
  ASSERT_TRUE(words);
  for (auto opened : {open_words_way(record->ways, *words), open_words_key_way(record->ways, *words)}) {
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->key, account_.root->key);
  }
  auto pair = receive_key_pair(engine("dev-a").shared()->e2e);
  ASSERT_TRUE(pair);
  auto by_device = open_device_way(record->ways, "dev-a", *pair);
  ASSERT_TRUE(by_device) << by_device.error().text();
  EXPECT_EQ(by_device->key, account_.root->key);

  auto ring = engine("dev-a").read([&](Connection& c) { return load_unit_keys(engine("dev-a").shared()->e2e, c); });
  ASSERT_TRUE(ring) << ring.error().text();
  ASSERT_TRUE(*ring) << "the first device holds its account's keys";
  EXPECT_EQ((*ring)->root_key_id, account_.root->id);
}

TEST_F(AppStandinTest, WithoutEndToEndTheAccountHasNoKeyRecord) {
  ASSERT_NO_FATAL_FAILURE(make_account("dev-a", {.e2e = false}));
  EXPECT_FALSE(account_.root);
  EXPECT_FALSE(record_of("dev-a"));
  auto no_way = tw::testing::add_device_way(engine("dev-a"), account_, "dev-b", PublicKey32{});
  EXPECT_FALSE(no_way);
}

TEST_F(AppStandinTest, AnApprovedDeviceTakesTheListTheBoxServesWithTheHellosAnchor) {
  ASSERT_NO_FATAL_FAILURE(make_account("dev-a"));
  ASSERT_NO_FATAL_FAILURE(add_device("dev-b"));
  auto start = start_pairing("dev-b", key_of("dev-b"));
  ASSERT_TRUE(start) << start.error().text();
  ASSERT_EQ(box_.pair_request("dev-b", start->commit), std::nullopt);

  auto hello = tw::testing::offer_hello(engine("dev-a"), signer("dev-a"), box_, "dev-b");
  ASSERT_TRUE(hello) << hello.error().text();
  EXPECT_EQ(hello->base, "B1");
  EXPECT_EQ(hello->anchor, account_.anchor);
  EXPECT_EQ(hello->head, 1U);
  EXPECT_EQ(hello->head_hash, account_.anchor);
  const auto pending = box_.pair_pending("dev-b");
  ASSERT_TRUE(pending.asking);
  ASSERT_EQ(pending.hellos.size(), 1U);
  EXPECT_EQ(pending.hellos.front(), *hello);

  // Both sides come to the same digits: the asker from its start, the approver from the reveal
  // the box passes on, checked against the commit it holds.
  ASSERT_EQ(box_.pair_reveal("dev-a", start->reveal), std::nullopt);
  const auto reveals = box_.reveals_for("dev-a");
  ASSERT_EQ(reveals.size(), 1U);
  auto commit = box_.pair_commit("dev-b");
  ASSERT_TRUE(commit);
  EXPECT_TRUE(reveal_matches_commit("dev-b", *commit, reveals.front()));
  const PairStart approver_view{"dev-b", *commit, reveals.front()};
  EXPECT_EQ(pairing_code(*start, *hello, start->reveal), pairing_code(approver_view, *hello, reveals.front()));

  auto entry = tw::testing::approve_device(engine("dev-a"), signer("dev-a"), box_, "dev-b", key_of("dev-b"), 2'000);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->i, 2U);
  EXPECT_EQ(entry->by, "dev-a");
  EXPECT_EQ(list_of("dev-a").entries, box_.devices_get());
  EXPECT_EQ(box_.pair_request("dev-b", start->commit), "alreadyListed");

  // The joining device's own check of what the box serves, from the anchor of the hello.
  auto took = engine("dev-b").write([&](Connection& c) -> Result<std::optional<DeviceListRefusal>> {
    if (auto t = create_sync_tables(c); !t) return fail(std::move(t.error()));
    if (auto s = sync_state_set(c, SyncStateKey::kBase, hello->base); !s) return fail(std::move(s.error()));
    if (auto s = sync_state_set(c, SyncStateKey::kAnchor, hello->anchor); !s) return fail(std::move(s.error()));
    const auto served = box_.devices_get();
    return take_in_device_entries(c, hello->base, "dev-b", served);
  });
  ASSERT_TRUE(took) << took.error().text();
  EXPECT_EQ(*took, std::nullopt);
  EXPECT_EQ(list_of("dev-b").entries, box_.devices_get());
}

TEST_F(AppStandinTest, ADeviceWayOpensOnlyForItsDeviceAndRaisesTheWaysRevision) {
  ASSERT_NO_FATAL_FAILURE(make_account("dev-a"));
  ASSERT_NO_FATAL_FAILURE(add_device("dev-b"));
  auto key_b = tw::testing::device_receive_key(engine("dev-b"));
  ASSERT_TRUE(key_b) << key_b.error().text();
  ASSERT_TRUE(tw::testing::add_device_way(engine("dev-a"), account_, "dev-b", *key_b));
  // A second way for the same device replaces the first.
  ASSERT_TRUE(tw::testing::add_device_way(engine("dev-a"), account_, "dev-b", *key_b));
  auto record = record_of("dev-a");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ways_rev, 3U);
  EXPECT_EQ(std::count_if(record->ways.devices.begin(), record->ways.devices.end(),
                          [](const DeviceWay& way) { return way.device_id == "dev-b"; }),
            1);

  auto pair_b = receive_key_pair(engine("dev-b").shared()->e2e);
  ASSERT_TRUE(pair_b);
  auto opened = open_device_way(record->ways, "dev-b", *pair_b);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->key, account_.root->key);
  // The way is bound to its device: another device's receive key, or another name, opens nothing.
  auto pair_a = receive_key_pair(engine("dev-a").shared()->e2e);
  ASSERT_TRUE(pair_a);
  EXPECT_FALSE(open_device_way(record->ways, "dev-b", *pair_a));
  EXPECT_FALSE(open_device_way(record->ways, "dev-c", *pair_b));
}

// The whole road the app takes with a second device, short of the join itself: approved through
// the box, given its device way, the device finds the account's keys in what it pulls.
TEST_F(AppStandinTest, AnApprovedDeviceWithItsWayOpensTheKeysItPulls) {
  ASSERT_NO_FATAL_FAILURE(make_account("dev-a"));
  ASSERT_NO_FATAL_FAILURE(add_device("dev-b"));
  auto entry = tw::testing::approve_device(engine("dev-a"), signer("dev-a"), box_, "dev-b", key_of("dev-b"), 2'000);
  ASSERT_TRUE(entry) << entry.error().text();
  auto key_b = tw::testing::device_receive_key(engine("dev-b"));
  ASSERT_TRUE(key_b) << key_b.error().text();
  ASSERT_TRUE(tw::testing::add_device_way(engine("dev-a"), account_, "dev-b", *key_b));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));

  auto set_up = engine("dev-b").write([&](Connection& c) -> Result<void> {
    if (auto t = create_sync_tables(c); !t) return t;
    if (auto s = sync_state_set(c, SyncStateKey::kEnabled, "1"); !s) return s;
    if (auto s = sync_state_set(c, SyncStateKey::kBase, account_.base); !s) return s;
    if (auto s = sync_state_set(c, SyncStateKey::kAnchor, account_.anchor); !s) return s;
    auto took = take_in_device_entries(c, account_.base, "dev-b", box_.devices_get());
    if (!took) return fail(std::move(took.error()));
    EXPECT_EQ(*took, std::nullopt);
    return {};
  });
  ASSERT_TRUE(set_up) << set_up.error().text();
  pull("dev-b");
  auto record = record_of("dev-b");
  ASSERT_TRUE(record) << "the key record arrives with the pull";
  EXPECT_EQ(record->ways.root_key_id, account_.root->id);
  auto ring = engine("dev-b").read([&](Connection& c) { return load_unit_keys(engine("dev-b").shared()->e2e, c); });
  ASSERT_TRUE(ring) << ring.error().text();
  ASSERT_TRUE(*ring) << "dev-b opened the keys through its device way";
  EXPECT_EQ((*ring)->root_key_id, account_.root->id);
}

}  // namespace
}  // namespace tw::core::sync_test
