/*
 * Tests the update choice against real files in temporary folders: what a read makes of each kind
 * of content, which path the environment selects, and what a write leaves on disk. Environment
 * variables are replaced for a scope only, and the paths used lie in the temporary folders, not in
 * the home folder of whoever runs the tests.
 */
#include "core/sync-client/update_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/environment.h"
#include "core/platform/whole_file.h"
#include "core/testing/test_clock.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

namespace fs = std::filesystem;

void write_choice_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// version stays at its initial 1, the value a write also stores, so the result can be compared
// with a written record as a whole.
Choice made_choice(bool automatic, int64_t at, std::string by) {
  Choice c;
  c.automatic = automatic;
  c.chosenAt = at;
  c.chosenBy = std::move(by);
  return c;
}

// A rejected text loses all its keys, not just the bad one: with version -1 and auto false, the
// expected record has automatic true again. 4294967296 is one more than a uint32_t holds. An
// unknown key or another version number, by contrast, leaves the rest in force.
TEST(UpdateChoiceRead, ReadsWithDefaultsAndIgnoresDamagedFiles) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    Choice want;
  };
  Choice auto_off;
  auto_off.automatic = false;
  Choice v7;
  v7.version = 7;
  const Case cases[] = {
      {"no file", nullptr, Choice{}},
      {"only auto false", R"({"auto":false})", auto_off},
      {"whole record", R"({"version":1,"auto":false,"chosenAt":1700000000000,"chosenBy":"desktop"})",
       made_choice(false, 1700000000000, "desktop")},
      {"unknown key", R"({"auto":false,"theme":"dark"})", auto_off},
      {"nulls", R"({"chosenAt":null,"chosenBy":null})", Choice{}},
      {"other version", R"({"version":7})", v7},
      {"negative version", R"({"version":-1,"auto":false})", Choice{}},
      {"fractional version", R"({"version":1.5,"auto":false})", Choice{}},
      {"version 2^32", R"({"version":4294967296,"auto":false})", Choice{}},
      {"key twice", R"({"auto":false,"auto":false})", Choice{}},
      {"auto as text", R"({"auto":"no"})", Choice{}},
      {"not JSON", "auto=false", Choice{}},
      {"empty", "", Choice{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.text) write_choice_file(dir / "updates.json", c.text);
    EXPECT_EQ(read_update_choice(dir / "updates.json"), c.want);
  }
}

TEST(UpdateChoicePath, TheVariableWinsOnlyWhenNotEmpty) {
  testing::TempDir dir;
  // Both variables are replaced so that the home folder is the temporary one, whatever the machine
  // has set.
  platform::ScopedEnvVar home("HOME", dir.path().string());
  platform::ScopedEnvVar profile("USERPROFILE", std::nullopt);
  {
    platform::ScopedEnvVar named("TW_UPDATES_FILE", "");
    EXPECT_EQ(updates_file_path(), dir / ".tarnwick" / "updates.json");
  }
  {
    platform::ScopedEnvVar named("TW_UPDATES_FILE", (dir / "elsewhere.json").string());
    EXPECT_EQ(updates_file_path(), dir / "elsewhere.json");
  }
  platform::ScopedEnvVar unset("TW_UPDATES_FILE", std::nullopt);
  EXPECT_EQ(updates_file_path(), dir / ".tarnwick" / "updates.json");
}

TEST(UpdateChoiceWrite, WritesTheFourKeysInOrderThroughATemporaryFile) {
  testing::TempDir dir;
  // A fixed clock lets the written text be compared byte for byte, time included.
  testing::TestClock clock(1'700'000'123'456);
  const fs::path path = dir / "home" / ".tarnwick" / "updates.json";
  auto written = write_update_choice(path, false, "twk", clock);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, made_choice(false, 1'700'000'123'456, "twk"));
  EXPECT_EQ(platform::read_whole_file(path).value_or(""),
            "{\n  \"version\": 1,\n  \"auto\": false,\n  \"chosenAt\": 1700000123456,\n  \"chosenBy\": \"twk\"\n}");
  EXPECT_FALSE(fs::exists(dir / "home" / ".tarnwick" / "updates.json.tmp"));
  EXPECT_EQ(read_update_choice(path), *written);
}

TEST(UpdateChoiceWrite, SaveGoesToTheFileOfTheEnvironment) {
  testing::TempDir dir;
  // The folder u does not exist yet and the name has no extension: the write must make the folder,
  // and the temporary name becomes choice.json.tmp.
  platform::ScopedEnvVar named("TW_UPDATES_FILE", (dir / "u" / "choice").string());
  auto saved = save_update_choice(true, "twk");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->chosenAt.has_value());
  EXPECT_EQ(read_update_choice(), *saved);
  EXPECT_FALSE(fs::exists(dir / "u" / "choice.json.tmp"));
}

TEST(UpdateChoiceWrite, AFailedWriteGivesTheErrorAndKeepsTheOldFile) {
  testing::TempDir dir;
  // A regular file stands where the parent folder should be, so nothing can be made below it.
  write_choice_file(dir / "blocker", "x");
  EXPECT_FALSE(write_update_choice(dir / "blocker" / "updates.json", true, "twk"));
  fs::create_directory(dir / "updates.json");  // a folder where the file would go
  // A file cannot be renamed over a folder, and the folder must survive the attempt.
  EXPECT_FALSE(write_update_choice(dir / "updates.json", true, "twk"));
  EXPECT_TRUE(fs::is_directory(dir / "updates.json"));
}

}  // namespace
}  // namespace tw::sync_client
