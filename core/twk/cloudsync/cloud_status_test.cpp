// The "cloud" member of `twk status` read from real engines of one account and their files.
#include "core/platform/clock.h"
#include "core/twk/cloudsync/cloud_status.h"

#include "core/folder/disk/owner_lock.h"
#include "core/json/write.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cloudsync/sync_around_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

class CloudStatusTest : public SyncAroundTest {
 protected:
  json::Value status_of(std::string_view id) { return cloud_status(engine(id), around_of(id)); }
  static std::string member_text(const json::Value& status, std::string_view key) {
    const json::Value* member = status.find(key);
    return member ? json::to_text(*member) : "<none>";
  }
};

// Opens a new folder that has never run a round, so the members show their defaults. Only the
// surroundings are borrowed from dev-a.
TEST_F(CloudStatusTest, AFolderThatNeverSyncedSaysSoWithKeysInByteOrder) {
  auto opened = core::Engine::open_at({sandbox_.dir() / "plain", std::string("dev-p")});
  ASSERT_TRUE(opened) << opened.error().text();
  const json::Value status = cloud_status(*opened, around_of("dev-a"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.as_object()) keys.push_back(key);
  // Comparing the whole list pins both the set of keys and their order, so a new member of
  // cloud_status must be added here at its byte-order place.
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "appData", "database", "databaseFile", "desktopApp", "device",
                                            "deviceId", "endToEnd", "files", "filesBytes", "filesOnlyInCloud",
                                            "folder", "heldBack", "lastSynced", "lastSyncedAt", "leave", "removed", "signedIn",
                                            "stopped", "sync", "text", "textBytes", "waitingToSend"}));
  // The expected values are JSON text: a string carries its own quotes inside the raw literal,
  // while null, false and 0 stand bare.
  struct Expect {
    const char* key;
    const char* json;
  } expects[] = {{"account", "null"},
                 {"desktopApp", R"({"here":false,"running":false})"},
                 {"deviceId", R"("dev-p")"},
                 {"endToEnd", R"({"on":false})"},
                 {"filesOnlyInCloud", "null"},
                 {"folder", "null"},
                 {"heldBack", "[]"},
                 {"lastSynced", R"("never")"},
                 {"lastSyncedAt", "null"},
                 {"leave", R"("nothing to leave: this computer is not syncing")"},
                 {"removed", "false"},
                 {"stopped", "null"},
                 {"sync", R"("not syncing")"},
                 {"waitingToSend", "0"}};
  for (const Expect& e : expects) EXPECT_EQ(member_text(status, e.key), e.json) << e.key;
  // The database's own size, in both forms.
  const json::Value* bytes = status.find("textBytes");
  // Stops the test here when the member is missing or not a number, since the next lines read
  // through the pointer.
  ASSERT_TRUE(bytes && bytes->is_number());
  EXPECT_GT(bytes->as_number(), 0);
  // Both members must come from the same count, the text being its rounded form.
  EXPECT_EQ(status.find("text")->as_string(), megabytes_text(static_cast<uint64_t>(bytes->as_number())));
  EXPECT_EQ(e2e_state_word(*opened), "off");
  // Reading the status writes nothing beside the data.
  EXPECT_FALSE(fs::exists(sandbox_.dir() / "plain" / sync_client::kSyncLockFileName));
  EXPECT_FALSE(fs::exists(sandbox_.dir() / "plain" / sync_client::kLocalStateFileName));
  opened->close();
}

// Each case sets up one situation and checks the three members that depend on it. The rows pin the
// order of the tests in cloud_status: a running app without a session is not reported as signed
// out, and the app's data alone changes how to leave but not who syncs.
TEST_F(CloudStatusTest, WhoSyncsThisComputerAndHowItLeaves) {
  enum class Setup { Syncing, SignedOut, DesktopRunning, DesktopData };
  struct Case {
    Setup setup;
    const char* sync;
    bool signed_in;
    const char* leave;
  } cases[] = {
      {Setup::Syncing, "twk syncs (before each command; live while twk mcp or twk sync runs)", true,
       "twk logout (takes this computer off your account and deletes its copy here)"},
      {Setup::SignedOut, "signed out: run twk login", false,
       "twk logout (takes this computer off your account and deletes its copy here)"},
      {Setup::DesktopRunning, "the desktop app syncs (it is running)", false,
       "twk logout (takes this computer off your account and deletes its copy here)"},
      {Setup::DesktopData, "twk syncs (before each command; live while twk mcp or twk sync runs)", true,
       "in the Tarnwick app: Settings → Devices (twk uses the app's data and sign-in)"},
  };
  // Copied out once before the loop, because two of the cases erase the session and each turn has
  // to put it back.
  const std::string session = store("dev-a").items.at(std::string(sync_client::kSessionItemName));
  for (const Case& c : cases) {
    // A failure shows the case as its enum number, for example 2 for DesktopRunning.
    SCOPED_TRACE(static_cast<int>(c.setup));
    // Each turn starts from the same state: the named location, a stored session and no
    // desktop.json. Without this reset, the location set for DesktopRunning would carry over into
    // DesktopData.
    location_ = named_data_folder();
    store("dev-a").items[std::string(sync_client::kSessionItemName)] = session;
    fs::remove(folder_of("dev-a") / "desktop.json");
    if (c.setup != Setup::Syncing && c.setup != Setup::DesktopData) {
      store("dev-a").items.erase(std::string(sync_client::kSessionItemName));
    }
    if (c.setup == Setup::DesktopRunning) {
      const fs::path visible = sandbox_.dir() / "visible";
      fs::create_directories(visible / ".tarnwick");
      // The lock of kind Desktop is what makes the app count as running. No desktop.json is
      // written to dev-a's folder in this case, so "leave" still names twk logout.
      ASSERT_TRUE(folder::take_owner_lock(visible / ".tarnwick" / folder::kOwnerLockFile, folder::OwnerKind::Desktop,
                                          "desk-token", platform::wall_clock_ms()));
      // Points the location at the folder that holds the lock, while the engine stays dev-a's own.
      // The running test goes by the location, and the test for the app's data goes by the
      // engine's app data folder.
      location_ = core::DataLocation();
      location_.folder = visible;
      location_.found_by = core::FoundBy::PointerFile;
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // status_of looks for it.
    if (c.setup == Setup::DesktopData) std::ofstream(folder_of("dev-a") / "desktop.json") << "{}";
    const json::Value status = status_of("dev-a");
    EXPECT_EQ(status.find("sync")->as_string(), c.sync);
    EXPECT_EQ(status.find("signedIn")->as_bool(), c.signed_in);
    EXPECT_EQ(status.find("leave")->as_string(), c.leave);
  }
}

TEST_F(CloudStatusTest, AfterARoundTheTimeAndWhatWaitsToBeSentShow) {
  // Applied without a round, so the change has to show up as waiting to be sent.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  json::Value before_round = status_of("dev-a");
  EXPECT_GT(before_round.find("waitingToSend")->as_number(), 0);
  EXPECT_EQ(before_round.find("lastSynced")->as_string(), "never");

  // Runs the round; the checks after it mean nothing unless it really synced, hence the assert.
  ASSERT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  // Taken right after the round, which works because the test clock stands still until it is
  // advanced; lastSyncedAt must match to the millisecond.
  const int64_t synced_at = clock_.now_ms();
  // Moves on by 7205000 ms, two hours and five seconds. The five seconds are dropped, which gives
  // "2 hours ago".
  clock_.advance(2 * 3'600'000 + 5'000);
  const json::Value after = status_of("dev-a");
  EXPECT_EQ(member_text(after, "waitingToSend"), "0");
  EXPECT_EQ(member_text(after, "lastSyncedAt"), std::to_string(synced_at));
  EXPECT_EQ(after.find("lastSynced")->as_string(), "2 hours ago");
}

// The rows walk through the fallbacks. A real e-mail beats the name, and a placeholder one gives
// way to the name or to null. A string name in the record beats the computer name; a broken
// record, or a name that is the number 7, falls back to it, worded by whether desktop.json is
// there.
TEST_F(CloudStatusTest, TheAccountAndTheDeviceNameComeFromTheFilesBesideTheData) {
  // Fixes the computer name for this test, so the fallback names can be compared exactly.
  platform::ScopedEnvVar computer("COMPUTERNAME", "DESK-9");
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> device_file;  // twk-device.json's text
    bool desktop_data;
    const char* account;
    const char* device;
  } cases[] = {
      {"ann@example.org", "Ann", std::nullopt, false, R"("ann@example.org")", R"("twk on DESK-9")"},
      {"u1" + std::string(kPlaceholderEmailSuffix), "Ann", R"({"name":"twk on laptop"})", false, R"("Ann")",
       R"("twk on laptop")"},
      {"u1" + std::string(kPlaceholderEmailSuffix), std::nullopt, "{broken", true, "null", R"("Tarnwick on DESK-9")"},
      {std::nullopt, std::nullopt, R"({"name":7})", false, "null", R"("twk on DESK-9")"},
  };
  for (const Case& c : cases) {
    // Starting from a fresh state in each row keeps the e-mail or name of the row before from
    // staying behind.
    sync_client::Local local = sync_client::fresh_local("dev-a");
    local.accountEmail = c.email;
    local.accountName = c.name;
    ASSERT_TRUE(sync_client::save_local(local, folder_of("dev-a")));
    // A record left from an earlier row would win over the computer name, so it goes before the
    // row writes its own, if it has one.
    fs::remove(folder_of("dev-a") / kDeviceRecordFileName);
    if (c.device_file) std::ofstream(folder_of("dev-a") / kDeviceRecordFileName) << *c.device_file;
    fs::remove(folder_of("dev-a") / "desktop.json");
    if (c.desktop_data) std::ofstream(folder_of("dev-a") / "desktop.json") << "{}";
    const json::Value status = status_of("dev-a");
    EXPECT_EQ(member_text(status, "account"), c.account);
    EXPECT_EQ(member_text(status, "device"), c.device);
  }
}

TEST(CloudStatusReaders, TheEndToEndStateSaysWhatThisDeviceLacks) {
  core::E2eStatus status;
  EXPECT_EQ(json::to_text(end_to_end_value(nullptr)), R"({"on":false})");
  // A default status is off and must look the same as no status at all.
  EXPECT_EQ(json::to_text(end_to_end_value(&status)), R"({"on":false})");
  status.on = true;
  // Three different counts, so that two members swapped by mistake would show.
  status.parked_lines = 2;
  status.waiting_lines = 3;
  status.waiting_parts = 4;
  // Covers all four combinations of the two flags. keys_changed matters only while unlocked is
  // true, so the last two rows expect the same text.
  struct Case {
    bool unlocked;
    bool keys_changed;
    const char* this_device;
  } cases[] = {
      {true, false, "unlocked"},
      {true, true,
       "needs the key again (the keys changed on another device): run twk unlock, or approve this computer on "
       "another device"},
      {false, false, "locked: run twk unlock, or approve this computer on another device"},
      {false, true, "locked: run twk unlock, or approve this computer on another device"},
  };
  for (const Case& c : cases) {
    status.unlocked = c.unlocked;
    status.keys_changed = c.keys_changed;
    // In the format text, doubled braces stand for literal ones and only the single pair takes
    // this_device. "thisDevice" comes before the waiting counts although end_to_end_value sets it
    // last.
    EXPECT_EQ(json::to_text(end_to_end_value(&status)),
              fmt::format(R"({{"on":true,"parkedLines":2,"thisDevice":"{}","waitingLines":3,"waitingParts":4}})",
                          c.this_device));
  }
}

// White space after the value is accepted, other text after it is not, and an empty file is not a
// value.
TEST(CloudStatusReaders, TheDeviceRecordIsOneJsonValueOrNull) {
  tw::testing::TempDir dir;
  // Nothing has been written yet, so this is the missing-file case.
  EXPECT_TRUE(read_device_record(dir.path()).is_null());
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {{R"({"madeFolder":true,"name":"twk on a"})", R"({"madeFolder":true,"name":"twk on a"})"},
               {"{\"name\":\"x\"}  \n", R"({"name":"x"})"},
               {R"({"name":"x"} trailing)", "null"},
               {"", "null"}};
  for (const Case& c : cases) {
    // Each row replaces the same file, and the temporary stream is closed before the reader opens
    // it.
    std::ofstream(dir.path() / kDeviceRecordFileName, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(json::to_text(read_device_record(dir.path())), c.json) << c.text;
  }
}

}  // namespace
}  // namespace tw::cli
