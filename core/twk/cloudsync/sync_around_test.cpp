// The round around a command on real engines of one account, through the loopback fake cloud
// over HTTPS with the real transport: when no round runs (and nothing is touched), what a round
// writes to sync.json, and the lines a command prints when it could not sync.
#include "core/twk/cloudsync/sync_around_test_support.h"

#include "core/folder/disk/owner_lock.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(reported("dev-a"), "twk: offline, last synced 1 minute ago. Working on the copy on this computer.\n");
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
