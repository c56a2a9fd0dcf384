// Three real engines of one account that the app stand-in made, with an end-to-end collection,
// around the in-memory box: A and B hold the keys, C joins from a snapshot of A without them and
// is unlocked with the recovery words later. Whatever order the rounds run in, all three end
// with the same data and the same end-to-end units.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/box_account_test_support.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/unlock.h"

namespace tw::core::sync_test {
namespace {

using namespace tw::core::sync;

class SealedDevicesTest : public BoxAccountTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_account("dev-a"));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Diary"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Monday"})",
                                               R"({"op":"createCollection","id":"c2","name":"Books"})"}));
    auto placed =
        engine("dev-a").set_item_place(Actor::user("dev-a"), SyncItemKind::Collection, "c1", SyncPlace::EndToEnd);
    ASSERT_TRUE(placed) << placed.error().text();
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  }

  // A approves the device at the box, gives it a way to the keys when `with_way`, and the device
  // joins from a snapshot A makes of everything it has taken in.
  void join_from_a(std::string_view id, bool with_way, int64_t at_ms) {
    ASSERT_NO_FATAL_FAILURE(add_device(id));
    auto entry = tw::testing::approve_device(engine("dev-a"), signer("dev-a"), box_, id, key_of(id), at_ms);
    ASSERT_TRUE(entry) << entry.error().text();
    if (with_way) {
      auto receive = tw::testing::device_receive_key(engine(id));
      ASSERT_TRUE(receive) << receive.error().text();
      auto way = tw::testing::add_device_way(engine("dev-a"), account_, id, *receive);
      ASSERT_TRUE(way) << way.error().text();
    }
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    auto hello = engine("dev-a").pair_hello(signer("dev-a"));
    ASSERT_TRUE(hello) << hello.error().text();
    auto snapshot = engine("dev-a").sync_make_snapshot(signer("dev-a"));
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    auto joined = engine(id).sync_join(signer(id), *hello, box_.device_list(), *snapshot);
    ASSERT_TRUE(joined) << id << ": " << joined.error().text();
  }

  // The device's end-to-end units as it holds them open: kind, unit, generation, key id.
  std::string units_of(std::string_view id) {
    auto ring = engine(id).read([&](Connection& c) { return load_unit_keys(engine(id).shared()->e2e, c); });
    EXPECT_TRUE(ring) << ring.error().text();
    if (!ring || !*ring) return "locked";
    std::vector<std::string> out;
    for (const UnitKey& unit : (*ring)->units) {
      out.push_back(fmt::format("{} {} {} {:02x} {}", unit_kind_text(unit.kind), unit.name, unit.generation,
                                fmt::join(unit.key_id, ""), unit.retired));
    }
    std::ranges::sort(out);
    return fmt::format("{}", fmt::join(out, "\n"));
  }
  std::string waiting_of(std::string_view id) {
    auto status = engine(id).read_e2e_status();
    EXPECT_TRUE(status) << status.error().text();
    if (!status) return "?";
    return fmt::format("{} lines, {} parked, {} parts", status->waiting_lines, status->parked_lines,
                       status->waiting_parts);
  }
};

TEST_F(SealedDevicesTest, ALockedThirdDeviceCatchesUpAfterItsUnlockWhateverTheOrderOfRounds) {
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-b", /*with_way=*/true, 2'000));
  EXPECT_NE(units_of("dev-b"), "locked");
  ASSERT_EQ(data_of("dev-b"), data_of("dev-a"));

  // Both edit the sealed collection and the plain one; A takes B's first edits in.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Tuesday"})",
                                             R"({"op":"createEntry","id":"b1","collectionId":"c2","title":"Dune"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Monday, rain"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));

  // C joins from A's snapshot while B's newest lines are only at the box, and holds no way in.
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-c", /*with_way=*/false, 3'000));
  ASSERT_NO_FATAL_FAILURE(
      apply_on("dev-b", {R"({"op":"createEntry","id":"e3","collectionId":"c1","title":"Wednesday"})",
                         R"({"op":"updateEntry","id":"b1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-b"));
  pull("dev-c");
  EXPECT_EQ(units_of("dev-c"), "locked");
  EXPECT_EQ(data_of("dev-c").find("Monday"), std::string::npos) << "nothing sealed opens on a locked device";
  EXPECT_NE(data_of("dev-c").find("Dune"), std::string::npos) << "the snapshot's plain rows are laid in";
  // B's lines keep their order: the plain one waits behind the sealed one before it.
  EXPECT_EQ(data_of("dev-c").find("Dune Messiah"), std::string::npos);
  EXPECT_NE(waiting_of("dev-c"), "0 lines, 0 parked, 0 parts");

  auto status = engine("dev-c").unlock(
      Actor::user("dev-c"), UnlockSecret{.words = std::string(tw::testing::kStandinRecoveryWords), .password = {}});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->unlocked);
  EXPECT_EQ(waiting_of("dev-c"), "0 lines, 0 parked, 0 parts");

  // Rounds in two orders; after each sweep every device holds what the others hold.
  for (const auto& order :
       std::vector<std::vector<const char*>>{{"dev-c", "dev-a", "dev-b"}, {"dev-b", "dev-c", "dev-a"}}) {
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (const char* id : order) ASSERT_NO_FATAL_FAILURE(round(id));
    }
    SCOPED_TRACE(fmt::format("{}", fmt::join(order, " ")));
    const std::string data = data_of("dev-a");
    EXPECT_EQ(data_of("dev-b"), data);
    EXPECT_EQ(data_of("dev-c"), data);
    EXPECT_EQ(units_of("dev-b"), units_of("dev-a"));
    EXPECT_EQ(units_of("dev-c"), units_of("dev-a"));
    for (const char* id : order) EXPECT_EQ(waiting_of(id), "0 lines, 0 parked, 0 parts") << id;
    ASSERT_NO_FATAL_FAILURE(apply_on(order.front(), {R"({"op":"updateEntry","id":"e3","title":"Wednesday, sun"})"}));
  }
  const std::string data = data_of("dev-c");
  for (const char* title : {"Monday, rain", "Tuesday", "Wednesday, sun", "Dune Messiah"}) {
    EXPECT_NE(data.find(title), std::string::npos) << title;
  }
}

// A plain collection that B already holds moves end to end on A: B replaces its copy with the
// sealed one whole, keeps every value of it, and takes what A writes into it afterwards.
TEST_F(SealedDevicesTest, AMoveEndToEndKeepsWhatTheOtherDeviceHeldAndTakesWhatCameAfter) {
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-b", /*with_way=*/true, 2'000));
  ASSERT_NO_FATAL_FAILURE(
      apply_on("dev-a", {R"({"op":"createProperty","id":"p1","collectionId":"c2","name":"Note","kind":"text"})",
                         R"({"op":"createEntry","id":"b1","collectionId":"c2","title":"Dune"})",
                         R"({"op":"setValue","entryId":"b1","propertyId":"p1","value":{"text":"sand"}})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  ASSERT_NE(data_of("dev-b").find("v b1 p1 sand"), std::string::npos);

  auto placed =
      engine("dev-a").set_item_place(Actor::user("dev-a"), SyncItemKind::Collection, "c2", SyncPlace::EndToEnd);
  ASSERT_TRUE(placed) << placed.error().text();
  ASSERT_NO_FATAL_FAILURE(
      apply_on("dev-a", {R"({"op":"createEntry","id":"b2","collectionId":"c2","title":"Emma"})",
                         R"({"op":"setValue","entryId":"b2","propertyId":"p1","value":{"text":"wit"}})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  EXPECT_EQ(waiting_of("dev-b"), "0 lines, 0 parked, 0 parts");
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  for (const char* row : {"v b1 p1 sand", "e b2 c2 Emma", "v b2 p1 wit"}) {
    EXPECT_NE(data_of("dev-b").find(row), std::string::npos) << row;
  }
  EXPECT_EQ(units_of("dev-b"), units_of("dev-a"));
}

TEST_F(SealedDevicesTest, AHealLaysInTheSealedSectionOrHoldsItUntilTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-b", /*with_way=*/true, 2'000));
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-c", /*with_way=*/false, 3'000));
  for (const char* id : {"dev-b", "dev-c"})
    ASSERT_NO_FATAL_FAILURE(set_state(id, SyncStateKey::kHalted, "snapshotRequired"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Monday, rain"})",
                                             R"({"op":"createEntry","id":"e4","collectionId":"c1","title":"Thursday"})",
                                             R"({"op":"createEntry","id":"b2","collectionId":"c2","title":"Emma"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  auto copy = engine("dev-a").sync_make_snapshot(signer("dev-a"));
  ASSERT_TRUE(copy) << copy.error().text();
  ASSERT_NE(copy->snapshot.find("\"e2e\""), std::string::npos);
  ASSERT_EQ(copy->snapshot.find("Thursday"), std::string::npos) << "the sealed rows travel sealed";

  auto healed_b = engine("dev-b").adopt_snapshot(*copy);
  ASSERT_TRUE(healed_b) << healed_b.error().text();
  EXPECT_TRUE(healed_b->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(waiting_of("dev-b"), "0 lines, 0 parked, 0 parts");
  EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), std::nullopt);

  // The locked device takes the plain rows now and keeps the sealed part for its keys.
  auto healed_c = engine("dev-c").adopt_snapshot(*copy);
  ASSERT_TRUE(healed_c) << healed_c.error().text();
  EXPECT_TRUE(healed_c->adopted);
  EXPECT_EQ(state("dev-c", SyncStateKey::kHalted), std::nullopt);
  EXPECT_NE(data_of("dev-c").find("Emma"), std::string::npos);
  EXPECT_EQ(data_of("dev-c").find("Thursday"), std::string::npos);
  EXPECT_NE(waiting_of("dev-c"), "0 lines, 0 parked, 0 parts");
  const auto pulled = state("dev-c", SyncStateKey::kPulled);

  auto status = engine("dev-c").unlock(
      Actor::user("dev-c"), UnlockSecret{.words = std::string(tw::testing::kStandinRecoveryWords), .password = {}});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(waiting_of("dev-c"), "0 lines, 0 parked, 0 parts");
  EXPECT_EQ(state("dev-c", SyncStateKey::kPulled), pulled);
  EXPECT_EQ(data_of("dev-c"), data_of("dev-a"));
  EXPECT_EQ(units_of("dev-c"), units_of("dev-a"));

  // Lines go on from there for all three.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-c", {R"({"op":"updateEntry","id":"e4","title":"Thursday, fog"})"}));
  for (const char* id : {"dev-c", "dev-b", "dev-a", "dev-c"}) ASSERT_NO_FATAL_FAILURE(round(id));
  EXPECT_NE(data_of("dev-a").find("Thursday, fog"), std::string::npos);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(data_of("dev-c"), data_of("dev-a"));
}

TEST_F(SealedDevicesTest, AnUnlockOpensTheNewerKeysThatCameWhileTheDeviceWasLocked) {
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-b", /*with_way=*/false, 2'000));
  ASSERT_NO_FATAL_FAILURE(join_from_a("dev-c", /*with_way=*/true, 3'000));
  // C leaves; A takes the removal in and moves the account to a new root that C never sees.
  auto leaving = engine("dev-c").prepare_leave(Actor::user("dev-c"), signer("dev-c"));
  ASSERT_TRUE(leaving) << leaving.error().text();
  ASSERT_EQ(box_.post_devices(account_.base, {*leaving}), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(
      apply_on("dev-a", {R"({"op":"createEntry","id":"e5","collectionId":"c1","title":"Friday"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  auto renewed = engine("dev-a").read_e2e_status();
  ASSERT_TRUE(renewed) << renewed.error().text();
  ASSERT_EQ(renewed->epoch, 2u);

  // B holds the newer record aside: it has no way to its root but the person's words.
  pull("dev-b");
  auto locked = engine("dev-b").read_e2e_status();
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_FALSE(locked->unlocked);
  EXPECT_TRUE(locked->keys_changed);
  EXPECT_EQ(locked->pending_epoch, 2u);
  EXPECT_EQ(data_of("dev-b").find("Friday"), std::string::npos);
  const auto pulled = state("dev-b", SyncStateKey::kPulled);

  auto status = engine("dev-b").unlock(
      Actor::user("dev-b"), UnlockSecret{.words = std::string(tw::testing::kStandinRecoveryWords), .password = {}});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->unlocked);
  EXPECT_FALSE(status->keys_changed);
  EXPECT_EQ(status->epoch, 2u);
  EXPECT_EQ(waiting_of("dev-b"), "0 lines, 0 parked, 0 parts");
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), pulled);
  // What was sealed under the old root and under the new one both opened.
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  for (const char* title : {"Monday", "Friday"}) EXPECT_NE(data_of("dev-b").find(title), std::string::npos) << title;
  EXPECT_EQ(units_of("dev-b"), units_of("dev-a"));
}

}  // namespace
}  // namespace tw::core::sync_test
