// The round around a command on real engines of one account, through the loopback fake cloud
// over HTTPS with the real transport: when no round runs (and nothing is touched), what a round
// writes to sync.json, and the lines a command prints when it could not sync.
#include "core/twk/cloudsync/sync_around.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "core/folder/disk/owner_lock.h"
#include "core/platform/environment.h"
#include "core/sync-client/local_state.h"
#include "core/sync-client/sync_lock.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/testing/fake_cloud/fake_cloud.h"
#include "core/testing/fake_cloud/fake_clock.h"
#include "core/twk/cloudsync/account_helpers.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// The command line's credential store held in memory; reads of one item can be made to fail.
class AroundMemoryStore final : public sync_client::SecretStore {
 public:
  sync_client::CredentialRead get(std::string_view key) override {
    if (failing_item && key == *failing_item) return std::unexpected(std::string("the keychain is locked"));
    auto it = items.find(std::string(key));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  bool set(std::string_view key, std::string_view value) override {
    items[std::string(key)] = std::string(value);
    return true;
  }
  void remove(std::string_view key) override { items.erase(std::string(key)); }

  std::map<std::string, std::string> items;
  std::optional<std::string> failing_item;
};

std::string around_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_lock_file_time_ms(const fs::path& path, int64_t ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// A data folder named by TW_DATA_DIR, without a visible folder.
core::DataLocation named_data_folder() {
  core::DataLocation location;
  location.found_by = core::FoundBy::DataDirEnv;
  return location;
}

// What one call wrote on its error stream.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

class SyncAroundTest : public core::sync_test::SyncAccountTest {
 protected:
  void SetUp() override {
    saved_url_ = platform::env_var("TW_SYNC_URL");
    saved_folder_ = platform::env_var("TW_FOLDER");
    platform::set_env_var("TW_FOLDER", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    cloud_.emplace(clock_);
    cloud_->box().set_device_list(box_.device_list());
    const fs::path folder = sandbox_.dir() / "cloud";
    fs::create_directories(folder);
    auto base = cloud_->serve(folder);
    ASSERT_TRUE(base) << base.error();
    platform::set_env_var("TW_SYNC_URL", *base);
    for (const char* id : {"dev-a", "dev-b"}) {
      const auto& key = devices_.at(id)->signer;
      cloud_->add_device(id, core::base64_encode(key.public_key()));
      auto store = std::make_shared<AroundMemoryStore>();
      store->items[std::string(sync_client::kSessionItemName)] = cloud_->add_session();
      store->items[sync_client::sync_key_item_name(id)] = core::base64_encode(key.pkcs8());
      stores_.emplace(id, std::move(store));
    }
  }

  void TearDown() override {
    if (cloud_) cloud_->stop();
    platform::set_env_var("TW_SYNC_URL", saved_url_);
    platform::set_env_var("TW_FOLDER", saved_folder_);
    SyncAccountTest::TearDown();
  }

  SyncSurroundings around_of(std::string_view id) {
    SyncSurroundings around;
    around.clock = &clock_;
    std::shared_ptr<AroundMemoryStore> store = stores_.at(std::string(id));
    around.secret_store = [store](const core::Engine&) { return store; };
    around.location = [this] { return location_; };
    around.ca_file = cloud_->ca_file().string();
    return around;
  }
  AroundMemoryStore& store(std::string_view id) { return *stores_.at(std::string(id)); }
  fs::path sync_json(std::string_view id) { return folder_of(id) / sync_client::kLocalStateFileName; }
  fs::path lock_file(std::string_view id) { return folder_of(id) / sync_client::kSyncLockFileName; }

  SyncOutcome before(std::string_view id, std::chrono::nanoseconds budget = kCommandRoundBudget) {
    return sync_before_command(engine(id), budget, around_of(id));
  }
  std::string reported(std::string_view id) {
    CapturedStream err;
    sync_before_command_and_report(engine(id), around_of(id), err.get());
    return err.text();
  }

  void answer_everything_with_500() {
    for (const char* path : {"/api/token", "/api/devices", "/api/sync/v1/pull", "/api/sync/v1/push"}) {
      tw::testing::PathFault fault;
      fault.status = 500;
      fault.times = 100;
      cloud_->inject_fault(path, fault);
    }
  }

  tw::testing::FakeClock clock_{now_unix_ms()};
  std::optional<tw::testing::FakeCloud> cloud_;
  std::map<std::string, std::shared_ptr<AroundMemoryStore>> stores_;
  core::DataLocation location_ = named_data_folder();
  std::optional<std::string> saved_url_;
  std::optional<std::string> saved_folder_;
};

TEST_F(SyncAroundTest, ARoundSendsAndTakesInAndRecordsTheDeviceAndTheTimeKeepingTheRestOfSyncJson) {
  sync_client::Local kept = sync_client::fresh_local("dev-a");
  kept.accountEmail = "ann@example.org";
  ASSERT_TRUE(sync_client::save_local(kept, folder_of("dev-a")));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));

  const SyncOutcome sent = before("dev-a");
  ASSERT_EQ(sent.kind, SyncOutcome::Kind::Synced) << sent.text;
  EXPECT_GE(sent.pushed, 1u);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
  sync_client::Local local = sync_client::load_local(folder_of("dev-a"), "dev-a");
  EXPECT_EQ(local.device, "dev-a");
  EXPECT_EQ(local.lastSyncedAt, clock_.now_ms());
  EXPECT_EQ(local.accountEmail, "ann@example.org");

  clock_.advance(1'000);
  const SyncOutcome taken = before("dev-b");
  ASSERT_EQ(taken.kind, SyncOutcome::Kind::Synced) << taken.text;
  EXPECT_GE(taken.pulled, 1u);
  EXPECT_EQ(sync_client::load_local(folder_of("dev-b"), "dev-b").lastSyncedAt, clock_.now_ms());
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(reported("dev-b"), "");
}

TEST_F(SyncAroundTest, NoRoundRunsAndNothingIsTouchedWhenThisComputerDoesNotSyncThroughTwk) {
  enum class Setup { SyncOff, NoSession, FreshLock, DesktopRunning };
  for (Setup setup : {Setup::SyncOff, Setup::NoSession, Setup::FreshLock, Setup::DesktopRunning}) {
    SCOPED_TRACE(static_cast<int>(setup));
    cloud_->clear_log();
    location_ = named_data_folder();
    const std::string session = store("dev-a").items[std::string(sync_client::kSessionItemName)];
    const std::string fresh_lock = "desktop 1 0123456789abcdef01234567";
    std::optional<core::Engine> plain;
    core::Engine* engine_used = &engine("dev-a");
    switch (setup) {
      case Setup::SyncOff: {
        auto opened = core::Engine::open_at({sandbox_.dir() / "plain", std::string("dev-p")});
        ASSERT_TRUE(opened) << opened.error().text();
        plain.emplace(std::move(*opened));
        engine_used = &*plain;
        break;
      }
      case Setup::NoSession:
        store("dev-a").items.erase(std::string(sync_client::kSessionItemName));
        break;
      case Setup::FreshLock:
        std::ofstream(lock_file("dev-a"), std::ios::binary) << fresh_lock;
        set_lock_file_time_ms(lock_file("dev-a"), clock_.now_ms() - 1'000);
        break;
      case Setup::DesktopRunning: {
        const fs::path visible = sandbox_.dir() / "visible";
        fs::create_directories(visible / ".tarnwick");
        auto taken = folder::take_owner_lock(visible / ".tarnwick" / folder::kOwnerLockFile, folder::OwnerKind::Desktop,
                                             "desk-token", folder::owner_lock_now_ms());
        ASSERT_TRUE(taken);
        location_ = core::DataLocation();
        location_.folder = visible;
        location_.found_by = core::FoundBy::PointerFile;
        break;
      }
    }
    const fs::path app_data = engine_used->app_data();
    const std::string json_before = around_file_text(app_data / sync_client::kLocalStateFileName);
    SyncSurroundings around = around_of("dev-a");
    EXPECT_EQ(sync_before_command(*engine_used, kCommandRoundBudget, around), SyncOutcome::skipped());
    CapturedStream err;
    sync_before_command_and_report(*engine_used, around, err.get());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
    EXPECT_EQ(around_file_text(app_data / sync_client::kLocalStateFileName), json_before);
    EXPECT_EQ(around_file_text(app_data / sync_client::kSyncLockFileName),
              setup == Setup::FreshLock ? fresh_lock : "<missing>");
    // Back to a syncing computer for the next case.
    store("dev-a").items[std::string(sync_client::kSessionItemName)] = session;
    fs::remove(lock_file("dev-a"));
    if (plain) plain->close();
  }
}

TEST_F(SyncAroundTest, ALockLeftByADeadProcessIsTakenOverAndTheRoundRuns) {
  std::ofstream(lock_file("dev-a"), std::ios::binary) << "twk 4000000 0123456789abcdef01234567";
  set_lock_file_time_ms(lock_file("dev-a"), clock_.now_ms() - 61'000);
  EXPECT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  EXPECT_NE(cloud_->count(tw::testing::sync_path("/pull")), 0u);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, OfflineSaysWhenItLastSyncedAndRewritesSyncJsonWithoutMovingTheTime) {
  answer_everything_with_500();
  EXPECT_EQ(reported("dev-a"), "twk: offline, last synced never. Working on the copy on this computer.\n");
  sync_client::Local local = sync_client::load_local(folder_of("dev-a"), "dev-a");
  EXPECT_EQ(local.device, "dev-a");
  EXPECT_EQ(local.lastSyncedAt, std::nullopt);

  cloud_->clear_faults();
  ASSERT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  const int64_t synced_at = clock_.now_ms();
  clock_.advance(90'000);
  answer_everything_with_500();
  EXPECT_EQ(reported("dev-a"), "twk: offline, last synced 1 minutes ago. Working on the copy on this computer.\n");
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt, synced_at);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, AKeychainThatDoesNotGiveTheSyncKeyStopsTheRoundAndMakesNoKey) {
  const std::string item = sync_client::sync_key_item_name("dev-a");
  const std::string stored = store("dev-a").items.at(item);
  store("dev-a").failing_item = item;
  EXPECT_EQ(reported("dev-a"), "twk: not synced. This computer's keychain did not give the sync key.\n");
  EXPECT_EQ(store("dev-a").items.at(item), stored);
  EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(sync_json("dev-a")));
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, ASignedOutSessionIsNotSyncedWithTheCloudsWords) {
  cloud_->end_session(store("dev-a").items.at(std::string(sync_client::kSessionItemName)));
  const SyncOutcome out = before("dev-a");
  EXPECT_EQ(out, SyncOutcome::not_synced("This computer is signed out of Tarnwick Cloud. Run `twk login` again."));
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").device, "dev-a");
}

// The one test over real time: a cloud slower than the round's budget counts as offline and
// the command goes on; what the round committed before stays.
TEST_F(SyncAroundTest, ACloudSlowerThanTheBudgetCountsAsOffline) {
  tw::testing::PathFault slow;
  slow.delay_ms = 900;
  cloud_->inject_fault(tw::testing::sync_path("/pull"), slow);
  EXPECT_EQ(before("dev-a", std::chrono::milliseconds(300)), SyncOutcome::unreachable());
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt, std::nullopt);
}

}  // namespace
}  // namespace tw::cli
