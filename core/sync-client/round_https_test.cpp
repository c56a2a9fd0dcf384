// Sync rounds of real engines through the loopback fake cloud over HTTPS, with the real
// transport: devices that agree after syncing through it, an answer lost after the fake stored
// a push, pages served twice or out of order, and a slow answer beyond a round's budget.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/round.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace tw::sync_client {
namespace {

using tw::testing::FakeCloud;
using tw::testing::PathFault;
using tw::testing::sync_path;

PathFault cut_after_handling() {
  PathFault fault;
  fault.cut = true;
  return fault;
}

PathFault late_by(int64_t ms) {
  PathFault fault;
  fault.delay_ms = ms;
  return fault;
}

PathFault answered_instead(uint16_t status, std::string body) {
  PathFault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

class HttpsRoundTest : public core::sync_test::SyncAccountTest {
 protected:
  void TearDown() override {
    clients_.clear();
    if (cloud_) cloud_->stop();
    SyncAccountTest::TearDown();
  }

  // The devices of one account, each registered at a fake cloud served on loopback HTTPS with
  // its own session and client.
  void serve_devices(std::initializer_list<const char*> ids) {
    ASSERT_NO_FATAL_FAILURE(make_devices(ids));
    cloud_.emplace(platform::system_clock());
    cloud_->box().set_device_list(box_.device_list());
    const auto folder = sandbox_.dir() / "cloud";
    std::filesystem::create_directories(folder);
    auto base = cloud_->serve(folder);
    ASSERT_TRUE(base) << base.error();
    for (const char* id : ids) {
      cloud_->add_device(id, core::base64_encode(signer(id).public_key()));
      clients_.emplace(id, CloudClient(CloudClientOptions{.base = *base,
                                                          .device_id = id,
                                                          .device_name = "twk on test",
                                                          .session = cloud_->add_session(),
                                                          .signer = &signer(id),
                                                          .clock = &platform::system_clock(),
                                                          .ca_file = cloud_->ca_file().string()}));
    }
  }

  CloudClient& client(std::string_view id) { return clients_.at(std::string(id)); }

  CloudResult<RoundSummary> round_over_https(std::string_view id) {
    return sync_round(client(id), signer(id), engine(id));
  }

  void expect_round(std::string_view id) {
    auto summary = round_over_https(id);
    ASSERT_TRUE(summary) << id << ": " << cloud_error_text(summary.error()).first << " " << summary.error().text;
  }

  std::optional<FakeCloud> cloud_;
  std::map<std::string, CloudClient, std::less<>> clients_;
};

TEST_F(HttpsRoundTest, ThreeDevicesAgreeAfterSyncingThroughTheFake) {
  ASSERT_NO_FATAL_FAILURE(serve_devices({"dev-a", "dev-b", "dev-c"}));
  // Nothing to do yet: one pull, no push.
  ASSERT_NO_FATAL_FAILURE(expect_round("dev-c"));
  EXPECT_EQ(cloud_->sync_paths(), std::vector<std::string>{"/pull"});

  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"createCollection","id":"c2","name":"Films"})"}));
  for (const char* id : {"dev-a", "dev-b", "dev-c", "dev-a"}) ASSERT_NO_FATAL_FAILURE(expect_round(id));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-c", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  for (const char* id : {"dev-c", "dev-a", "dev-b"}) ASSERT_NO_FATAL_FAILURE(expect_round(id));

  const std::string a = data_of("dev-a");
  EXPECT_NE(a.find("e e1 c1 Dune Messiah"), std::string::npos);
  EXPECT_NE(a.find("c c2 Films"), std::string::npos);
  EXPECT_EQ(data_of("dev-b"), a);
  EXPECT_EQ(data_of("dev-c"), a);
  for (const char* id : {"dev-a", "dev-b", "dev-c"}) {
    auto status = engine(id).read_sync_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->waiting, 0u) << id;
  }
}

TEST_F(HttpsRoundTest, AnAnswerLostAfterTheFakeStoredThePushIsSentAgainWithNothingLostOrDoubled) {
  ASSERT_NO_FATAL_FAILURE(serve_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
  cloud_->inject_fault(sync_path("/push"), cut_after_handling());

  auto cut = round_over_https("dev-a");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, CloudError::Kind::Offline);
  EXPECT_EQ(cloud_->box().chain("dev-a").size(), 2u);
  EXPECT_EQ(engine("dev-a").read_sync_status()->acked, 0u);

  auto again = round_over_https("dev-a");
  ASSERT_TRUE(again) << cloud_error_text(again.error()).first;
  EXPECT_EQ(again->pushed, 2u);
  EXPECT_EQ(cloud_->box().chain("dev-a").size(), 2u);
  EXPECT_EQ(engine("dev-a").read_sync_status()->acked, 2u);

  auto b = round_over_https("dev-b");
  ASSERT_TRUE(b) << cloud_error_text(b.error()).first;
  EXPECT_EQ(b->pulled, 2u);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

TEST_F(HttpsRoundTest, PagesServedTwiceOrOutOfOrderApplyOnceInChainOrder) {
  ASSERT_NO_FATAL_FAILURE(serve_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(expect_round("dev-a"));
  cloud_->box().set_reversed_pages(true);
  cloud_->box().serve_twice("dev-a", 2);
  cloud_->box().serve_twice("dev-a", 3);

  auto b = round_over_https("dev-b");
  ASSERT_TRUE(b) << cloud_error_text(b.error()).first;
  EXPECT_EQ(b->pulled, 3u);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune Messiah"), std::string::npos);
  EXPECT_EQ(engine("dev-b").read_sync_status()->inbox, 0);
}

// The one test that waits real time: the budget is on the wall clock and the fake answers late.
TEST_F(HttpsRoundTest, ASlowAnswerBeyondTheRoundsBudgetTimesOutAndKeepsWhatTheEngineCommitted) {
  ASSERT_NO_FATAL_FAILURE(serve_devices({"dev-a", "dev-b"}));
  // A first round holds the token and the connection, so the timed round spends its budget on
  // the sync calls alone.
  ASSERT_NO_FATAL_FAILURE(expect_round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  cloud_->inject_fault(sync_path("/pull"), late_by(1'500));

  const TimedRound timed = timed_sync_round(std::chrono::milliseconds(300), engine("dev-a"), client("dev-a"),
                                            signer("dev-a"));
  EXPECT_TRUE(timed.timed_out());
  // The push before the slow pull was acknowledged and stays so.
  EXPECT_EQ(engine("dev-a").read_sync_status()->acked, 1u);
  EXPECT_EQ(cloud_->box().chain("dev-a").size(), 1u);

  // The budget is gone with the round: the next one runs whole.
  auto next = round_over_https("dev-a");
  ASSERT_TRUE(next) << cloud_error_text(next.error()).first;
  EXPECT_EQ(next->pushed, 0u);
  ASSERT_NO_FATAL_FAILURE(expect_round("dev-b"));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

TEST_F(HttpsRoundTest, ARoundWithinItsBudgetGivesItsOwnResult) {
  ASSERT_NO_FATAL_FAILURE(serve_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  const TimedRound timed = timed_sync_round(std::chrono::seconds(60), engine("dev-a"), client("dev-a"), signer("dev-a"));
  ASSERT_FALSE(timed.timed_out());
  ASSERT_TRUE(*timed.result) << cloud_error_text(timed.result->error()).first;
  EXPECT_EQ((*timed.result)->pushed, 1u);
  // An error inside the budget is the round's own, not a time-out.
  cloud_->inject_fault(sync_path("/pull"), answered_instead(200, R"({"ok":false,"error":"notListed"})"));
  const TimedRound refused =
      timed_sync_round(std::chrono::seconds(60), engine("dev-a"), client("dev-a"), signer("dev-a"));
  ASSERT_FALSE(refused.timed_out());
  ASSERT_FALSE(*refused.result);
  EXPECT_EQ(refused.result->error(), CloudError::not_on_device_list());
}

}  // namespace
}  // namespace tw::sync_client
