/*
 * Checks the path helpers one by one, mostly against real files and links in the fixture's
 * temporary folder. Tables of cases cover the yes-or-no questions, while the searches for an app
 * data folder are tested by filling one candidate after another and watching the answer move on.
 * Those steps depend on the files left by the steps before them.
 */
#include "core/tarnwick-core/locations/data_paths.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/locations/location_test_fixtures.h"
#include "core/tarnwick-core/locations/pointer_file.h"

namespace tw::core {
namespace {

using namespace location_testing;

using LocationPaths = LocationEnvTest;

TEST_F(LocationPaths, HomeAndPointerPathsTreatEmptyVariablesAsUnset) {
  set("USERPROFILE", "");
  set("HOME", "/home/me");
  // USERPROFILE is set but empty, so the search goes on to HOME.
  EXPECT_EQ(home_folder(), fs::path("/home/me"));
  EXPECT_EQ(location_file_path(), fs::path("/home/me/.tarnwick/location.json"));
  set("TW_LOCATION_FILE", "");
  EXPECT_EQ(location_file_path(), fs::path("/home/me/.tarnwick/location.json"));
  set("TW_LOCATION_FILE", "/elsewhere/ptr.json");
  EXPECT_EQ(location_file_path(), fs::path("/elsewhere/ptr.json"));
  // The override has to go first, or the home folder would have no effect on the pointer path.
  unset("TW_LOCATION_FILE");
  set("USERPROFILE", "/profile");
  // HOME is still "/home/me" at this point, so this shows that USERPROFILE wins when both have a
  // value.
  EXPECT_EQ(location_file_path(), fs::path("/profile/.tarnwick/location.json"));
  unset("USERPROFILE");
  set("HOME", "");
  EXPECT_EQ(home_folder(), fs::path("."));
  // With no home folder known, the pointer path becomes relative to the working directory.
  EXPECT_EQ(location_file_path(), fs::path("./.tarnwick/location.json"));
}

// Each case builds its own folder, named after the case, so names must be unique and usable as
// folder names.
TEST_F(LocationPaths, MainDbCountsOnlyWhenItHasContent) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool want;
  };
  // The link targets lie outside the case folders, so the size must come from the target and not
  // from the link.
  const fs::path full = dir_ / "full.sqlite";
  const fs::path empty = dir_ / "empty.sqlite";
  write_file(full, "x");
  write_file(empty, "");
  const std::vector<Case> cases = {
      {"missing", [](const fs::path& f) { fs::create_directories(f); }, false},
      {"empty file", [](const fs::path& f) { write_file(f / "main.sqlite", ""); }, false},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "main.sqlite"); }, false},
      {"content", [](const fs::path& f) { write_file(f / "main.sqlite", "x"); }, true},
      {"link to content",
       [&](const fs::path& f) {
         // Creating a link does not create its parent folder, so that is done first.
         fs::create_directories(f);
         fs::create_symlink(full, f / "main.sqlite");
       },
       true},
      {"link to empty",
       [&](const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(empty, f / "main.sqlite");
       },
       false},
      {"dangling link",
       [&](const fs::path& f) {
         fs::create_directories(f);
         // The target is never created, so following the link finds nothing and the folder holds
         // no database.
         fs::create_symlink(dir_ / "gone", f / "main.sqlite");
       },
       false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / c.name;
    c.make(folder);
    EXPECT_EQ(main_db_in_folder(folder), c.want) << c.name;
  }
}

TEST_F(LocationPaths, SamePlaceUsesCanonicalFormsElseTheText) {
  fs::create_directories(dir_ / "Data" / "sub");
  fs::create_directories(dir_ / "Other");
  // Gives the same folder a second name, which only the canonical form can reveal.
  fs::create_symlink(dir_ / "Data", dir_ / "link");
  const std::string d = dir_.path().native();
  struct Case {
    std::string a, b;
    bool want;
  };
  // The first group exists and is compared in canonical form. In "gone/../Data" the missing "gone"
  // prevents that, and the texts differ. In the last case the invalid byte FF is replaced by
  // U+FFFD before comparing, so it equals a path that already contains that character.
  const std::vector<Case> cases = {
      {d + "/Data/", d + "/Data", true},
      {d + "/Data", d + "/Data//", true},
      {d + "/Data/sub/..", d + "/Data", true},
      {d + "/link", d + "/Data", true},
      {d + "/Other", d + "/Data", false},
      // This file system tells case apart, so these are two places.
      {d + "/data", d + "/Data", false},
      // Places that do not exist are compared as text.
      {"C:\\Data\\", "C:\\Data", true},
      {"C:\\Data", "C:/Data/", true},
      {"C:\\data", "C:\\Data", false},
      {d + "/gone/", d + "/gone", true},
      {d + "/gone/../Data", d + "/Data", false},
      {std::string("/gone/\xff"), "/gone/\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_place(c.a, c.b), c.want) << c.a << " | " << c.b;
}

// Each step occupies the current answer and expects the next number, from app-data up to
// app-data-4.
TEST_F(LocationPaths, FreshAppDataFolderSkipsFoldersInUse) {
  const fs::path pointer = dir_ / ".tarnwick" / "location.json";
  const fs::path base = dir_ / ".tarnwick" / "app-data";
  EXPECT_EQ(fresh_app_data_folder(pointer), base);

  // Only what the desktop app leaves before a first start: still fresh.
  write_file(base / "desktop.json", "{}");
  fs::create_directories(base / "models");
  write_file(base / "logs" / "start.log", "x");
  EXPECT_EQ(fresh_app_data_folder(pointer), base);

  // Anything else, even an empty main.sqlite, means the folder is in use.
  write_file(base / "main.sqlite", "");
  EXPECT_EQ(fresh_app_data_folder(pointer), base.parent_path() / "app-data-2");
  // app-data-2 now exists but holds only a harmless name, so the answer does not move.
  write_file(base.parent_path() / "app-data-2" / "desktop.json", "{}");
  EXPECT_EQ(fresh_app_data_folder(pointer), base.parent_path() / "app-data-2");
  // Names are matched with their case, so "Desktop.json" is a foreign file and blocks the folder.
  // This needs a file system that tells case apart; elsewhere it would be the same file as
  // "desktop.json".
  write_file(base.parent_path() / "app-data-2" / "Desktop.json", "{}");
  EXPECT_EQ(fresh_app_data_folder(pointer), base.parent_path() / "app-data-3");
  // A file where a folder would go can never hold the database.
  write_file(base.parent_path() / "app-data-3", "not a folder");
  EXPECT_EQ(fresh_app_data_folder(pointer), base.parent_path() / "app-data-4");

  // The candidate is relative, so the search looks in the working directory, where app-data must
  // not be in use for this to hold.
  EXPECT_EQ(fresh_app_data_folder("location.json"), fs::path("app-data"));
}

TEST_F(LocationPaths, FreeAppDataFolderTakesOnlyMissingOrEmptyFolders) {
  const fs::path pointer = dir_ / "location.json";
  EXPECT_EQ(free_app_data_folder(pointer), dir_ / "app-data");
  fs::create_directories(dir_ / "app-data");
  EXPECT_EQ(free_app_data_folder(pointer), dir_ / "app-data");
  // This file alone would leave the folder acceptable for a first start, but here any entry rules
  // it out.
  write_file(dir_ / "app-data" / "desktop.json", "{}");
  EXPECT_EQ(free_app_data_folder(pointer), dir_ / "app-data-2");
  write_file(dir_ / "app-data-2", "a file");
  EXPECT_EQ(free_app_data_folder(pointer), dir_ / "app-data-3");
}

TEST_F(LocationPaths, WhenEveryCandidateIsTakenTheBaseIsTheAnswer) {
  const fs::path pointer = dir_ / "location.json";
  write_file(dir_ / "app-data" / "main.sqlite", "x");
  // Plain files block all 998 numbered candidates for both searches, since neither accepts a path
  // that exists but is not a folder.
  for (int n = 2; n <= 999; ++n) write_file(dir_ / ("app-data-" + std::to_string(n)), "");
  // The base is returned although it holds a main.sqlite with content: it is the fallback, not an
  // accepted candidate.
  EXPECT_EQ(fresh_app_data_folder(pointer), dir_ / "app-data");
  EXPECT_EQ(free_app_data_folder(pointer), dir_ / "app-data");
}

TEST_F(LocationPaths, DataFoldersAreDotFoldersAppDataBesideThePointerOrThePointersDatabase) {
  const fs::path pointer = dir_ / "home" / ".tarnwick" / "location.json";
  set("TW_LOCATION_FILE", pointer);
  fs::create_directories(dir_ / "db");
  fs::create_symlink(dir_ / "db", dir_ / "db-link");
  // The folder "/f" plays no part here. The pointer's database is what makes "db-link" a data
  // folder, because the link resolves to the same place.
  ASSERT_TRUE(write_pointer_file(pointer, Pointer::make("/f", dir_ / "db")));
  struct Case {
    fs::path path;
    bool want;
  };
  // The two .tarnwick paths pass by name alone, wherever they are. A name beginning with app-data
  // passes only beside the pointer file, so the one under "elsewhere" fails. The root has neither
  // a parent nor a last component and is not the pointer's database.
  const std::vector<Case> cases = {
      {"/anywhere/.tarnwick", true},
      {"/anywhere/.tarnwick/", true},
      {dir_ / "home" / ".tarnwick" / "app-data", true},
      {dir_ / "home" / ".tarnwick" / "app-data-7/", true},
      {dir_ / "home" / ".tarnwick" / "app-database-copy", true},
      {dir_ / "elsewhere" / "app-data", false},
      {dir_ / "db-link", true},
      {dir_ / "db2", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_data_folder(c.path), c.want) << c.path;
}

TEST(LocationPathParts, TrailingSeparatorsAreIgnored) {
  EXPECT_EQ(parent_folder("/a/b/"), fs::path("/a"));
  EXPECT_EQ(parent_folder("/a/b//"), fs::path("/a"));
  EXPECT_EQ(parent_folder("/a"), fs::path("/"));
  // A bare name has an empty parent, which is a value; the root and the empty path below have none
  // at all.
  EXPECT_EQ(parent_folder("name"), fs::path(""));
  EXPECT_EQ(parent_folder("/"), std::nullopt);
  EXPECT_EQ(parent_folder(""), std::nullopt);
  EXPECT_EQ(last_component("/a/.tarnwick/"), fs::path(".tarnwick"));
  // FF gives one replacement. E2 82 is the beginning of a three-byte character cut off by the end
  // of the text, so both bytes together give just one more. The literal is split because "b" would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(display_path(std::string("/a\xff" "b\xe2\x82")), "/a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Valid multi-byte text passes through unchanged.
  EXPECT_EQ(display_path("/caf\xC3\xA9"), "/caf\xC3\xA9");
}

}  // namespace
}  // namespace tw::core
