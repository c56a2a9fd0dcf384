/*
 * Checks the folder verdicts and the making of a folder against real temporary directories. Name
 * and place refusals are compared as whole verdicts, path verdicts are driven by a table that
 * builds each situation on disk, and the making tests read the pointer file back to see what was
 * recorded. The drive lookup is replaced by fixed answers, so results do not depend on where the
 * temporary directory lies. Tests that open an engine first set up a private home through
 * environment variables.
 */
#include "core/sync-client/folder_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/platform/environment.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders as well, so one call can build a dot folder with its database file.
// Empty bytes still leave a file, of length zero.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

FolderPlaceLookup local_place() {
  return [](const fs::path&) { return std::optional<std::string>(); };
}
FolderPlaceLookup on_drive(std::string name) {
  // The name is captured by value because the returned function outlives the parameter.
  return [name](const fs::path&) { return std::optional<std::string>(name); };
}

// Engines opened here must not reach the person's own files or credential store.
struct QuietHome {
  // Must stay the first member: the values below are built from it, and members are initialised in
  // the order they are declared. Destruction runs in reverse, so the folder outlives the variables
  // that name it.
  testing::TempDir dir;
  platform::ScopedEnvVar home{"HOME", dir.path().string()};
  platform::ScopedEnvVar profile{"USERPROFILE", std::nullopt};
  platform::ScopedEnvVar xdg{"XDG_DATA_HOME", (dir / "xdg").string()};
  platform::ScopedEnvVar locked{"TW_LOCKED_KEYCHAIN", "0"};
  // The same path the making tests pass as their pointer file.
  platform::ScopedEnvVar pointer{"TW_LOCATION_FILE", (dir / "location.json").string()};
};

TEST(FolderChoiceName, NamesAndPlacesAreCheckedBeforeThePath) {
  testing::TempDir dir;
  const std::string place = dir.path().string();
  struct Case {
    const char* place;  // nullptr: the temporary folder
    const char* name;
    const char* message;
  };
  // A named string keeps the text alive for the whole test, as the table holds only its c_str(); a
  // string_view promises no terminating zero.
  const std::string refusal(kFolderNameRefusal);
  // Together the rows use each of the nine refused characters, while "." and ".." are caught by
  // the rule on a final dot.
  const Case cases[] = {
      {nullptr, "", "Give your folder a name."},
      {nullptr, " \t ", "Give your folder a name."},
      {nullptr, "notes.", refusal.c_str()},
      {nullptr, ".", refusal.c_str()},
      {nullptr, "..", refusal.c_str()},
      {nullptr, "a:b", refusal.c_str()},
      {nullptr, "a/b", refusal.c_str()},
      {nullptr, "a\\b", refusal.c_str()},
      {nullptr, "what?", refusal.c_str()},
      {nullptr, "x*", refusal.c_str()},
      {nullptr, "<x>", refusal.c_str()},
      {nullptr, "a|b", refusal.c_str()},
      {nullptr, "say \"hi\"", refusal.c_str()},
      {"relative/place", "Notes", "Pick a place with Browse\u2026."},
      {"", "Notes", "Pick a place with Browse\u2026."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + (c.place ? c.place : "temp"));
    const FolderCheck check = check_new_folder(c.place ? c.place : place, c.name, local_place());
    FolderCheck want;
    want.kind = "invalid";
    want.message = c.message;
    // Comparing the whole struct also proves that the path stayed empty, so the refusal came
    // before the disk was looked at.
    EXPECT_EQ(check, want);
  }
}

TEST(FolderChoiceName, SpacesAroundNameAndPlaceAreDropped) {
  testing::TempDir dir;
  // The newline after the name is trimmed like the spaces, while the space inside "My Notes"
  // stays.
  const FolderCheck check = check_new_folder("  " + dir.path().string() + " ", "  My Notes \n", local_place());
  EXPECT_EQ(check.path, (dir / "My Notes").string());
  EXPECT_EQ(check.kind, "new");
  EXPECT_TRUE(check.usable);
}

TEST(FolderChoicePlace, EachKindOfFolderGetsItsVerdict) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;
    std::optional<std::string> message;
    bool has_database, usable, openable;
  };
  // Each make function gets a path where nothing exists yet. The two main.sqlite rows differ only
  // in size: zero bytes count as no database, while the six bytes "SQLite" are enough for one, so
  // the content is not validated.
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, "new", std::nullopt, false, true, false},
      {"a file", [](const fs::path& p) { write_bytes(p, "x"); }, "invalid", "A file already has this name.", false,
       false, false},
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p); }, "empty", std::nullopt, false, true,
       false},
      {"a folder with a file", [](const fs::path& p) { write_bytes(p / "a.txt", "x"); }, "notEmpty",
       "This folder is not empty. Pick another name or place.", false, false, false},
      {"only .tarnwick", [](const fs::path& p) { fs::create_directories(p / ".tarnwick"); }, "tarnwick",
       "This Tarnwick folder has no database here: it stayed on the computer that made it.", false, false, false},
      {"an empty main.sqlite", [](const fs::path& p) { write_bytes(p / ".tarnwick" / "main.sqlite", ""); },
       "tarnwick", "This Tarnwick folder has no database here: it stayed on the computer that made it.", false, false,
       false},
      {"a database", [](const fs::path& p) { write_bytes(p / ".tarnwick" / "main.sqlite", "SQLite"); }, "tarnwick",
       "A Tarnwick folder is already here. Open this folder.", true, false, true},
      {".tarnwick as a file", [](const fs::path& p) { write_bytes(p / ".tarnwick", "x"); }, "notEmpty",
       "This folder is not empty. Pick another name or place.", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, so that nothing an earlier row made is found at the same
    // path.
    testing::TempDir dir;
    const fs::path path = dir / "Chosen";
    c.make(path);
    const FolderCheck check = check_folder_place(path, local_place());
    EXPECT_EQ(check.path, path.string());
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.place, std::nullopt);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.hasDatabase, c.has_database);
    EXPECT_EQ(check.usable, c.usable);
    EXPECT_EQ(check.openable, c.openable);
  }
}

TEST(FolderChoicePlace, AFolderThatCannotBeListedIsNotEmpty) {
  // Permission bits do not hold root back, so the listing would succeed and the verdict would be
  // "empty".
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  testing::TempDir dir;
  const fs::path path = dir / "Closed";
  fs::create_directories(path);
  // The folder's own status can still be read, since that needs access only to its parent. The
  // look inside for a dot folder finds nothing and the listing then fails, which leads to
  // "notEmpty".
  fs::permissions(path, fs::perms::none);
  const FolderCheck check = check_folder_place(path, local_place());
  // Access is given back before the expectation, so that the temporary directory can be removed
  // whatever the result.
  fs::permissions(path, fs::perms::owner_all);
  EXPECT_EQ(check.kind, "notEmpty");
}

TEST(FolderChoicePlace, ADriveElsewhereAddsThePlaceNote) {
  testing::TempDir dir;
  fs::create_directories(dir / "Empty");
  // "New" does not exist and "Empty" does, so the note is checked on both branches that give a
  // usable verdict.
  for (const char* name : {"New", "Empty"}) {
    const FolderCheck check = check_folder_place(dir / name, on_drive("OneDrive"));
    EXPECT_EQ(check.place, "OneDrive");
    EXPECT_EQ(check.message, "This folder is on OneDrive, so your database stays on this computer.");
    EXPECT_TRUE(check.usable);
  }
}

TEST(FolderChoiceMake, ALocalFolderGetsItsDatabaseInsideAndThePointer) {
  QuietHome home;
  const fs::path app = home.dir / "app-data";
  const fs::path pointer = home.dir / "location.json";
  // The spaces around the name show that trimming also holds on the way through making: the folder
  // below is "Notes".
  auto made = make_chosen_folder(home.dir.path().string(), " Notes ", app, pointer, local_place());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, home.dir / "Notes");
  EXPECT_TRUE(core::main_db_in_folder(home.dir / "Notes" / ".tarnwick"));
  auto read = core::read_pointer_file(pointer);
  // Two layers are tested: that the read succeeded, and that it found a pointer.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->folder, home.dir / "Notes");
  EXPECT_EQ((*read)->database, home.dir / "Notes" / ".tarnwick");
  EXPECT_EQ((*read)->app, app);
  EXPECT_EQ((*read)->database_outside_because, std::nullopt);
  // Now a Tarnwick folder: not made again.
  auto again = make_chosen_folder(home.dir.path().string(), "Notes", app, pointer, local_place());
  // The first call left a database in the dot folder, so the second is refused by the verdict
  // before anything is written.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A Tarnwick folder is already here. Open this folder.");
}

TEST(FolderChoiceMake, AFolderOnACloudDriveKeepsItsDatabaseOnThisComputer) {
  QuietHome home;
  const fs::path app = home.dir / "app-data";
  const fs::path pointer = home.dir / "location.json";
  auto made = make_chosen_folder(home.dir.path().string(), "Notes", app, pointer, on_drive("Dropbox"));
  ASSERT_TRUE(made) << made.error();
  // The database is in app-data and, by the next check, not in the folder as well, so the drive's
  // sync has no copy to touch.
  EXPECT_TRUE(core::main_db_in_folder(app));
  EXPECT_FALSE(fs::exists(home.dir / "Notes" / ".tarnwick" / "main.sqlite"));
  auto read = core::read_pointer_file(pointer);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->database, app);
  // The drive name given by the lookup is recorded as the reason the database lies outside the
  // folder.
  EXPECT_EQ((*read)->database_outside_because, "Dropbox");
}

TEST(FolderChoiceMake, FailuresGiveTheirMessages) {
  QuietHome home;
  const fs::path app = home.dir / "app-data";
  const fs::path pointer = home.dir / "location.json";
  // Writing the file also creates the folder "Full", which is then no longer empty.
  write_bytes(home.dir / "Full" / "a.txt", "x");
  auto full = make_chosen_folder(home.dir.path().string(), "Full", app, pointer, local_place());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "This folder is not empty. Pick another name or place.");

  auto named = make_chosen_folder(home.dir.path().string(), "bad:name", app, pointer, local_place());
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), kFolderNameRefusal);

  // A file as the parent passes the verdict as "new", so this reaches the failure of
  // create_directories, whose message carries the system's own error text.
  write_bytes(home.dir / "plain-file", "x");
  auto under_file = make_chosen_folder((home.dir / "plain-file").string(), "Notes", app, pointer, local_place());
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Could not make " + (home.dir / "plain-file" / "Notes").string() + ": Not a directory.");
  // One check covers all three failures, since each stops before the pointer file is written.
  EXPECT_FALSE(fs::exists(pointer));
}

}  // namespace
}  // namespace tw::sync_client
