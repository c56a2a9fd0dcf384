// An account seeded on the fake cloud through the app stand-in: its first device gets tokens at
// once, and the lines its engine signs go through the fake's HTTP form into the box and back out
// to the device's own answer.
#include <gtest/gtest.h>

#include "core/sync-client/api_records.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/seed_account.h"

namespace tw::testing {
namespace {

namespace sc = tw::sync_client;

// Follows one batch all the way round: a command is applied to the engine, its lines are prepared
// and pushed, and the fake's answer is read back into the same engine.
TEST(FakeCloudSeed, TheFirstDevicePushesItsSignedLinesWithoutProvingItsKey) {
  core::locked_test::LockedSandbox sandbox;
  auto signer = core::Ed25519Signer::generate();
  ASSERT_TRUE(signer) << signer.error().text();
  auto engine = core::Engine::open_at({sandbox.dir() / "dev-a", std::string("dev-a")});
  ASSERT_TRUE(engine) << engine.error().text();
  TestClock clock;
  FakeCloud cloud{clock};
  // Seeding registers dev-a with the account straight away, which is why the path list at the end
  // holds no registration and no challenge.
  auto account = seed_account(cloud, *engine, *signer, {.e2e = false});
  ASSERT_TRUE(account) << account.error().text();
  EXPECT_EQ(account->root_device, "dev-a");
  EXPECT_TRUE(cloud.device_registered("dev-a"));

  // The push needs something to carry, so one collection is created before the batch is prepared.
  auto command = core::command_from_text(R"({"op":"createCollection","id":"c1","name":"Notes"})");
  ASSERT_TRUE(command) << command.error().text();
  std::vector<core::Command> commands;
  commands.push_back(std::move(*command));
  ASSERT_TRUE(core::apply_commands(*engine, core::Actor::user("dev-a"), std::nullopt, std::move(commands)));

  // The device id and signer must be the ones the account was seeded with, as the pushed lines
  // belong to that device and are signed with that key.
  DirectApi api{cloud, DirectApiOptions{"dev-a", "twk on a", cloud.add_session(), &*signer, &clock}};
  auto batch = core::sync::sync_push_prepare(*engine, *signer, 500);
  ASSERT_TRUE(batch) << batch.error().text();
  ASSERT_FALSE(batch->lines.empty());
  auto answer = api.call("/push", sc::push_request_to_value(*batch));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  auto read = sc::read_push_response(answer->body);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->ok);
  // The acknowledgement is the number of the last line in the batch, and the chain's size below
  // shows that all of its lines were stored.
  EXPECT_EQ(read->acked, batch->lines.back().n);
  EXPECT_EQ(cloud.box().chain("dev-a").size(), batch->lines.size());
  // Handing the answer to the engine is what settles the batch: afterwards no line is waiting and
  // its acknowledged number matches the cloud's.
  auto status = core::sync::sync_push_answer(*engine, *read);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->waiting, 0u);
  EXPECT_EQ(status->acked, read->acked);
  EXPECT_EQ(cloud.paths(), (std::vector<std::string>{"/api/token", "/api/sync/v1/push"}));
}

}  // namespace
}  // namespace tw::testing
