// twk logout through the built program against the loopback fake cloud: a computer that does not
// sync, a logout without a terminal or a yes, a real logout and what it sends and deletes, and a
// device the cloud removed while it still holds changes of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/twk/cloudsync/account_process_test_support.h"
#include "core/twk/cloudsync/logout.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

using LogoutProcessTest = AccountProcessTest;

TEST_F(LogoutProcessTest, AComputerThatDoesNotSyncKeepsEverything) {
  ASSERT_EQ(twk({"collections"}).status, 0);
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kNotSignedInNothingChanged) + "\n");
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(LogoutProcessTest, AFolderWithoutADatabaseHasNothingToDo) {
  const ProgramRun run = twk({"logout"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "twk is not signed in on this computer. Nothing to do.\n");
  EXPECT_FALSE(fs::exists(data() / "main.sqlite"));
}

TEST_F(LogoutProcessTest, WithoutATerminalOrAYesNothingIsDeleted) {
  const std::string device = seed_syncing_device();
  const ProgramRun run = twk({"logout"}, "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("twk logout removes \""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\n  " + data().string() + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Your data stays in your account and on your other devices."), std::string::npos);
  EXPECT_EQ(run.err.find("Type yes to go on: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("twk logout needs a yes."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Run it in a terminal, or add --yes."), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(*store()->get(sync_client::sync_key_item_name(device)));
}

TEST_F(LogoutProcessTest, ALogoutLeavesTheAccountAndDeletesOnlyWhatTwkMade) {
  const std::string device = seed_syncing_device();
  std::ofstream(data() / "notes of my own.txt") << "mine";
  const ProgramRun run = twk({"logout", "--yes"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, std::string(kSignedOutLine) + "\n");

  std::vector<std::string> calls;
  for (const auto& request : cloud_->requests()) calls.push_back(request.method + " " + request.path);
  const auto at = [&](std::string_view call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const std::string removal = "POST /api/sync/v1/devices";
  const std::string deletion = "DELETE /api/devices/" + device;
  ASSERT_LT(at(removal), static_cast<long>(calls.size())) << ::testing::PrintToString(calls);
  EXPECT_LT(at(removal), at(deletion)) << ::testing::PrintToString(calls);
  EXPECT_LT(at(deletion), at("POST /api/auth/sign-out")) << ::testing::PrintToString(calls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), removal), 1);
  EXPECT_FALSE(cloud_->device_registered(device));

  EXPECT_FALSE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(fs::exists(data() / "notes of my own.txt"));
  EXPECT_EQ(store()->get(sync_client::sync_key_item_name(device)), sync_client::CredentialRead(std::nullopt));
  EXPECT_EQ(store()->get(sync_client::kSessionItemName), sync_client::CredentialRead(std::nullopt));
}

// "removedAhead" means another device was removed while this one holds its lines: this one is
// still on the account and must leave through the cloud, not just delete its copy.
TEST_F(LogoutProcessTest, ADeviceHaltedBecauseAnotherWasRemovedStillLeavesThroughTheCloud) {
  seed_syncing_device();
  {
    core::Engine engine = open_engine();
    ASSERT_TRUE(engine.write_txn([](core::Connection& c) { return core::sync::sync_state_set(c, "halted", "removedAhead"); }));
    engine.close();
  }
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(cloud_->count(testing::sync_path("/devices")), 1u) << ::testing::PrintToString(cloud_->paths());
}

// A device the cloud removed cannot send what it still holds: --yes alone does not delete it.
TEST_F(LogoutProcessTest, ARemovedDeviceWithChangesOfItsOwnIsNotDeletedUnderYes) {
  const std::string device = seed_syncing_device();
  // The change cannot reach the cloud: the round after the write finds it away.
  testing::PathFault away;
  away.status = 500;
  away.times = 100;
  cloud_->inject_fault(testing::sync_path("/push"), away);
  ASSERT_EQ(twk({"tool", "create_collection", "--args", R"({"name":"Books"})"}).status, 0);
  sync_client::Local local = sync_client::fresh_local(device);
  local.removed = true;
  ASSERT_TRUE(sync_client::save_local(local, data()));
  cloud_->clear_faults();
  cloud_->clear_log();
  const ProgramRun run = twk({"logout", "--yes"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("that never reached it"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(data() / "main.sqlite"));
  EXPECT_TRUE(*store()->get(sync_client::sync_key_item_name(device)));
  EXPECT_TRUE(cloud_->requests().empty());
}

}  // namespace
}  // namespace tw::cli
