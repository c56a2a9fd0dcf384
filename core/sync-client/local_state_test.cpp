#include "core/sync-client/local_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/platform/whole_file.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

namespace fs = std::filesystem;

void write_sync_file(const fs::path& folder, std::string_view text) {
  std::ofstream out(folder / kLocalStateFileName, std::ios::binary);
  out << text;
}

std::string sync_file_text(const fs::path& folder) {
  auto text = platform::read_whole_file(folder / kLocalStateFileName);
  return text ? *text : std::string("<unreadable>");
}

TEST(LocalStateLoad, FilesThatAreNotThisDevicesReadAsFresh) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"another device", R"({"device":"dev-B","paused":true,"lastSyncedAt":5})"},
      {"no device key", "{}"},
      {"not JSON", "{\"device\":\"dev-A\""},
      {"a key twice", R"({"device":"dev-A","paused":true,"paused":false})"},
      {"wrong type", R"({"device":"dev-A","paused":"yes"})"},
      {"fraction for a time", R"({"device":"dev-A","lastSyncedAt":1.5})"},
      {"admitted without at", R"({"device":"dev-A","e2eAdmitted":[{"device":"dev-C"}]})"},
      {"admitted without device", R"({"device":"dev-A","e2eAdmitted":[{"at":4}]})"},
      {"device of other case", R"({"device":"DEV-A","paused":true})"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    write_sync_file(dir.path(), c.text);
    EXPECT_EQ(load_local(dir.path(), "dev-A"), fresh_local("dev-A"));
  }
}

TEST(LocalStateLoad, ReadsEveryKeyAndIgnoresUnknownOnes) {
  testing::TempDir dir;
  write_sync_file(dir.path(), R"({"device":"dev-A","paused":true,"listOwed":true,"snapshotOwed":true,
    "lastSyncedAt":1700000000123,"removed":true,"accountName":"Ann","accountEmail":"ann@example.com",
    "e2eAdmitted":[{"device":"dev-C","at":42}],"newerKey":{"x":[1,2]}})");
  Local want;
  want.device = "dev-A";
  want.paused = want.listOwed = want.snapshotOwed = want.removed = true;
  want.lastSyncedAt = 1700000000123;
  want.accountName = "Ann";
  want.accountEmail = "ann@example.com";
  want.e2eAdmitted = {{"dev-C", 42}};
  EXPECT_EQ(load_local(dir.path(), "dev-A"), want);
}

TEST(LocalStateLoad, NullAndMissingReadAlike) {
  testing::TempDir dir;
  write_sync_file(dir.path(), R"({"device":"dev-A","lastSyncedAt":null,"accountName":null,"e2eAdmitted":[]})");
  EXPECT_EQ(load_local(dir.path(), "dev-A"), fresh_local("dev-A"));
  testing::TempDir none;
  EXPECT_EQ(load_local(none.path(), "dev-A"), fresh_local("dev-A"));
}

TEST(LocalStateSave, WritesTheFileFormInKeyOrder) {
  testing::TempDir dir;
  Local local = fresh_local("dev-A");
  ASSERT_TRUE(save_local(local, dir.path()));
  EXPECT_EQ(sync_file_text(dir.path()),
            "{\n  \"device\": \"dev-A\",\n  \"paused\": false,\n  \"listOwed\": false,\n  \"snapshotOwed\": false,\n"
            "  \"lastSyncedAt\": null,\n  \"removed\": false,\n  \"accountName\": null,\n  \"accountEmail\": null\n}");
  local.lastSyncedAt = -3;
  local.accountName = "A \"quoted\" name";
  local.e2eAdmitted = {{"dev-C", 7}, {"dev-D", 8}};
  ASSERT_TRUE(save_local(local, dir.path()));
  const std::string text = sync_file_text(dir.path());
  EXPECT_NE(text.find("\"lastSyncedAt\": -3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"e2eAdmitted\": [\n    {\n      \"device\": \"dev-C\",\n      \"at\": 7\n    },"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_local(dir.path(), "dev-A"), local);
}

TEST(LocalStateSave, AForeignFileIsReplacedByTheFreshRecordAndExtraKeysGo) {
  testing::TempDir dir;
  write_sync_file(dir.path(), R"({"device":"dev-B","paused":true,"fromNewerApp":1})");
  ASSERT_TRUE(save_local(load_local(dir.path(), "dev-A"), dir.path()));
  EXPECT_EQ(parse_local(sync_file_text(dir.path())), fresh_local("dev-A"));

  write_sync_file(dir.path(), R"({"device":"dev-A","paused":true,"fromNewerApp":1})");
  ASSERT_TRUE(save_local(load_local(dir.path(), "dev-A"), dir.path()));
  EXPECT_EQ(sync_file_text(dir.path()).find("fromNewerApp"), std::string::npos);
  EXPECT_TRUE(load_local(dir.path(), "dev-A").paused);
}

TEST(LocalStateSave, ReplacesTheFileByARenameAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const std::string before = R"({"device":"dev-A","paused":true})";
  write_sync_file(dir.path(), before);
  // A second name for the old file: a write in place would change what it shows, a rename not.
  fs::create_hard_link(dir / "sync.json", dir / "old-view");
  Local local = load_local(dir.path(), "dev-A");
  local.lastSyncedAt = 99;
  ASSERT_TRUE(save_local(local, dir.path()));
  EXPECT_EQ(platform::read_whole_file(dir / "old-view").value_or(""), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old-view", "sync.json"}));
  EXPECT_EQ(load_local(dir.path(), "dev-A").lastSyncedAt, 99);
}

TEST(LocalStateSave, AFileThatAlreadyHoldsTheRecordIsNotWrittenAgain) {
  testing::TempDir dir;
  Local local = fresh_local("dev-A");
  local.lastSyncedAt = 99;
  ASSERT_TRUE(save_local(local, dir.path()));
  // The file itself stays (a rewrite would put a new file under the name); the bytes are the same.
  const std::string written = sync_file_text(dir.path());
  fs::create_hard_link(dir / "sync.json", dir / "same-file");
  ASSERT_TRUE(save_local(local, dir.path()));
  EXPECT_TRUE(fs::equivalent(dir / "sync.json", dir / "same-file"));
  EXPECT_EQ(sync_file_text(dir.path()), written);
  // A change is written, as a new file.
  local.lastSyncedAt = 100;
  ASSERT_TRUE(save_local(local, dir.path()));
  EXPECT_FALSE(fs::equivalent(dir / "sync.json", dir / "same-file"));
  EXPECT_EQ(load_local(dir.path(), "dev-A").lastSyncedAt, 100);
}

TEST(LocalStateSave, AFolderThatCannotTakeTheFileGivesTheErrorAndKeepsTheOldFile) {
  testing::TempDir dir;
  EXPECT_FALSE(save_local(fresh_local("dev-A"), dir / "missing" / "folder"));
  // A folder in the file's place: the rename cannot replace it.
  fs::create_directory(dir / "sync.json");
  EXPECT_FALSE(save_local(fresh_local("dev-A"), dir.path()));
  EXPECT_TRUE(fs::is_directory(dir / "sync.json"));
}

}  // namespace
}  // namespace tw::sync_client
