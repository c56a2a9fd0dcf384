// One computer for the account commands' process tests: a twk data folder named by TW_DATA_DIR
// under a temporary home, the loopback fake cloud on HTTPS that twk is pointed at, and this
// computer's credential store as twk reads it. The test seeds the computer as the desktop app
// would have left it (the first device of an account, its sync key and a session) and runs the
// built program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/secret_store.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/engine.h"
#include "core/testing/fake_cloud/fake_cloud.h"
#include "core/testing/fake_cloud/seed_account.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"

namespace tw::cli {

class AccountProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "cloud");
    cloud_.emplace(platform::system_clock());
    auto base = cloud_->serve(dir_ / "cloud");
    ASSERT_TRUE(base) << base.error();
    base_ = *base;
  }
  void TearDown() override {
    if (cloud_) cloud_->stop();
  }

  std::filesystem::path data() const { return dir_ / "data"; }

  virtual std::map<std::string, std::string> env() const {
    auto vars = isolated_twk_env(dir_.path(), data(), "");
    vars["TW_SYNC_URL"] = base_;
    vars["SSL_CERT_FILE"] = cloud_->ca_file().string();
    vars["TWK_NO_BROWSER"] = "1";
    return vars;
  }
  ProgramRun twk(const std::vector<std::string>& args, const std::string& input = {}) const {
    return run_twk_program(args, env(), input);
  }

  // The credential store twk uses for this data folder.
  std::shared_ptr<sync_client::CredentialSecretStore> store() const {
    return std::make_shared<sync_client::CredentialSecretStore>(
        std::make_shared<platform::SecretStore>(dir_ / "xdg" / "tarnwick" / "credentials"),
        sync_client::keychain_scope(sync_client::kAppIdentifier, data()), false);
  }

  core::Engine open_engine() const {
    auto engine = core::Engine::open_at(core::EngineOptions{.folder = data(), .device_id = std::nullopt});
    EXPECT_TRUE(engine) << engine.error().text();
    return std::move(*engine);
  }

  // The data folder made the first device of an account at the fake, with its sync key and a
  // live session in the credential store; gives its device id.
  std::string seed_syncing_device() {
    core::Engine engine = open_engine();
    auto shared = store();
    auto key = sync_client::load_or_make_sync_key(*shared, engine.device_id());
    EXPECT_TRUE(key) << key.error().text();
    auto account = testing::seed_account(*cloud_, engine, *key, testing::FirstDeviceOptions{.base = "B1", .e2e = false, .now_ms = 1000});
    EXPECT_TRUE(account) << account.error().text();
    EXPECT_TRUE(shared->set(sync_client::kSessionItemName, cloud_->add_session()));
    std::string device = engine.device_id();
    engine.close();
    return device;
  }

  testing::TempDir dir_;
  std::optional<testing::FakeCloud> cloud_;
  std::string base_;
};

}  // namespace tw::cli
