// What logout counts as a device the cloud removed already, and what it deletes from a folder the
// person named (only what twk and the engine made there).
#include "core/twk/cloudsync/logout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

TEST(LogoutRemoved, OnlyTheCloudsRemovalOfThisDeviceCounts) {
  struct Case {
    bool local_removed;
    std::optional<std::string> halted;
    bool removed;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, false},
      {true, std::nullopt, true},
      {false, "removed", true},
      // Another device was removed while this one holds its lines: this one is still listed.
      {false, "removedAhead", false},
      {false, "removed by the cloud", false},
      {false, "gap", false},
      {true, "removedAhead", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.halted.value_or("(none)"));
    EXPECT_EQ(device_already_removed(c.local_removed, c.halted), c.removed);
  }
}

void touch_logout_fixture_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(LogoutFolder, ANamedFolderLosesOnlyWhatTwkMadeThere) {
  tw::testing::TempDir dir;
  const fs::path folder = dir / "data";
  const std::vector<std::string> ours = {"main.sqlite",       "main.sqlite-wal", "main.sqlite-shm", "locked.sqlite",
                                         "vectors.sqlite-wal", "sessions/a.json", "backups/b.zip",   "Attachments/c.png",
                                         "sync.json",         "twk-sync.lock",   "twk-device.json", "sync-join.json",
                                         "e2e-recovery.json"};
  const std::vector<std::string> theirs = {"notes.txt", "main.sqlite.bak", "My sessions/x", "sync.json.old",
                                           "files-here.json"};
  for (const auto& name : ours) touch_logout_fixture_file(folder / name);
  for (const auto& name : theirs) touch_logout_fixture_file(folder / name);
  std::vector<std::string> left;
  remove_twk_files_or_note(left, folder);
  EXPECT_TRUE(left.empty());
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : theirs) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder));

  // With only twk's files in it the folder goes too; a missing folder is skipped.
  for (const auto& name : theirs) fs::remove_all(folder / fs::path(name).begin()->string());
  touch_logout_fixture_file(folder / "main.sqlite");
  remove_twk_files_or_note(left, folder);
  EXPECT_FALSE(fs::exists(folder));
  remove_twk_files_or_note(left, folder);
  remove_or_note(left, folder);
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace tw::cli
