// The round around commands through the built twk program: a data folder of one account named
// by TW_DATA_DIR, its session and sync key in the child's credential store, and the loopback
// fake cloud at TW_SYNC_URL with its test CA in SSL_CERT_FILE.
#include "core/json/write.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/cloudsync/sync_around_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Takes the account that the base fixture set up in memory and puts on disk what a separate twk
// process needs to sync as dev-a: the device id in the folder's database, and the session and sync
// key in a credential store under the sandbox. The tests then start the built program with
// child_env() and judge it by its exit status, its output, the requests the fake cloud logged and
// the files left in the folder.
class SyncAroundProgramTest : public SyncAroundTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function, so without this
    // wrapper the lines below would go on with devices that were never made.
    ASSERT_NO_FATAL_FAILURE(SyncAroundTest::SetUp());
    // The program finds its device id in the folder, as a folder made by `twk login` holds it.
    auto stored = engine("dev-a").write([](core::Connection& c) { return core::meta_set(c, "device_id", "dev-a"); });
    ASSERT_TRUE(stored) << stored.error().text();
    // The id has to be written before this, because the write goes through the same engine. From
    // here on dev-a has no engine in this process and the child opens the folder by itself.
    devices_.at("dev-a")->engine.reset();
    sync_client::CredentialSecretStore child_store(
        std::make_shared<platform::SecretStore>(sandbox_.dir() / "xdg" / "tarnwick" / "credentials"),
        sync_client::keychain_scope(sync_client::kAppIdentifier, folder_of("dev-a")), false);
    // Without the session the child would skip every round, and without the stored sync key it
    // would have to make a new one beside it.
    for (const auto& [key, value] : store("dev-a").items) ASSERT_TRUE(child_store.set(key, value)) << key;
  }

  // TW_SYNC_URL is read without a check, so the fixture must have set it in this process before a
  // test calls this.
  std::map<std::string, std::string> child_env() {
    auto env = isolated_twk_env(sandbox_.dir(), folder_of("dev-a"), "");
    env["TW_SYNC_URL"] = *platform::env_var("TW_SYNC_URL");
    env["SSL_CERT_FILE"] = cloud_->ca_file().string();
    env["TWK_NO_BROWSER"] = "1";
    return env;
  }
};

// The three runs share one folder and their order matters: the first leaves the sync time that the
// offline run then reports and must not move.
TEST_F(SyncAroundProgramTest, ACommandSyncsFirstAndWorksOnItsCopyWhenTheCloudFails) {
  const ProgramRun synced = run_twk_program({"collections"}, child_env());
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(synced.err, "");
  EXPECT_EQ(cloud_->count(tw::testing::sync_path("/pull")), 1u);
  const sync_client::Local after_sync = sync_client::load_local(folder_of("dev-a"), "dev-a");
  // Checked fatally because two empty times would compare equal below and prove nothing.
  ASSERT_TRUE(after_sync.lastSyncedAt.has_value());
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));

  // A cloud that answers each request with 500 counts as offline, not as a refusal, and the
  // command still prints its listing and exits with 0.
  answer_everything_with_500();
  const ProgramRun offline = run_twk_program({"collections"}, child_env());
  EXPECT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(offline.err, "twk: offline, last synced just now. Working on the copy on this computer.\n");
  EXPECT_NE(offline.out.find("total"), std::string::npos) << offline.out;
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt, after_sync.lastSyncedAt);

  // Another process's round holds the lock: no round, the lock left alone, and the person told.
  cloud_->clear_faults();
  cloud_->clear_log();
  // The second word is the holder's process id, which the message repeats as "id 1". Process 1
  // exists on a running Unix system, so the lock counts as held by a live process.
  const std::string held = "desktop 1 0123456789abcdef01234567";
  std::ofstream(lock_file("dev-a"), std::ios::binary) << held;
  const ProgramRun locked = run_twk_program({"collections"}, child_env());
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(locked.err,
            "twk: not synced now: another process (id 1) is syncing this computer; this command's changes follow "
            "with the next command.\n");
  EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
  EXPECT_EQ(around_file_text(lock_file("dev-a")), held);
}

TEST_F(SyncAroundProgramTest, ACloudCertificateNotTrustedHereIsSaidSoAndNotTakenForOffline) {
  std::map<std::string, std::string> env = child_env();
  // Without the test CA the TLS handshake fails before a request is sent, which is why the cloud's
  // log stays empty below although the program did try.
  env.erase("SSL_CERT_FILE");
  const ProgramRun run = run_twk_program({"collections"}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "twk: not synced. Tarnwick Cloud's certificate is not trusted on this computer. If your network or a test "
            "cloud signs it with a CA of its own, name that CA's file in SSL_CERT_FILE.\n");
  EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
  EXPECT_FALSE(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt.has_value());
}

TEST(SyncAroundProgram, AFreshFolderIsNotSyncingAndGetsNoLock) {
  tw::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  auto env = isolated_twk_env(dir.path(), data, "");
  env["TWK_NO_BROWSER"] = "1";
  const ProgramRun status = run_twk_program({"status", "--json"}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.err, "");
  auto value = parse_json_text(status.out);
  ASSERT_TRUE(value.has_value()) << status.out;
  const json::Value* cloud = value->find("cloud");
  ASSERT_TRUE(cloud && cloud->is_object()) << status.out;
  EXPECT_EQ(cloud->as_object().front().first, "account");
  EXPECT_EQ(cloud->as_object().back().first, "waitingToSend");
  // Each expected value is JSON text, so a string keeps its quotes and null differs from "null".
  // The path goes through the JSON writer so that it is escaped as in the output.
  const std::pair<std::string, std::string> expects[] = {
      {"sync", R"("not syncing")"},
      {"lastSynced", R"("never")"},
      {"lastSyncedAt", "null"},
      {"leave", R"("nothing to leave: this computer is not syncing")"},
      {"endToEnd", R"({"on":false})"},
      {"waitingToSend", "0"},
      {"signedIn", "false"},
      {"appData", json::to_text(json::Value(data.string()))},
  };
  for (const auto& [key, json] : expects) {
    const json::Value* member = cloud->find(key);
    ASSERT_NE(member, nullptr) << key;
    EXPECT_EQ(json::to_text(*member), json) << key;
  }
  // The keys come out in byte order in the text as well.
  EXPECT_LT(status.out.find("\"account\""), status.out.find("\"waitingToSend\""));
  // With sync off the round returns before it takes the lock or saves its local state, so neither
  // file may appear.
  EXPECT_FALSE(fs::exists(data / sync_client::kSyncLockFileName));
  EXPECT_FALSE(fs::exists(data / sync_client::kLocalStateFileName));
}

}  // namespace
}  // namespace tw::cli
