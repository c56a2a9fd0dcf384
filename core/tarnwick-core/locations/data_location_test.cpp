#include "core/tarnwick-core/locations/data_location.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/location_test_fixtures.h"

namespace tw::core {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LocationState and outside the unnamed one. A failed comparison then shows the state name and
// message instead of raw bytes.
void PrintTo(const LocationState& s, std::ostream* os) {
  // Indexed by the numeric value of Kind, so the names must keep the order of the enumerators.
  static constexpr const char* kNames[] = {"Ready", "FirstStart", "Lost"};
  *os << kNames[static_cast<int>(s.kind)] << (s.message.empty() ? "" : ": ") << s.message;
}

namespace {

using namespace location_testing;

// A home folder in a temporary folder, the pointer file at its default place, and a stand-in
// for the process-wide app data choice that counts how often it is asked for.
class LocationResolve : public LocationEnvTest {
 protected:
  // HOME decides the home folder only while USERPROFILE is unset or empty, since USERPROFILE is
  // looked at first.
  LocationResolve() {
    set("HOME", home());
    // Only the path is set here. A test that wants a database in the app data folder has to create
    // it with make_db.
    choice_.folder = dir_ / "roaming" / "Tarnwick";
    choice_.newest_change = 12;
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path pointer() const { return home() / ".tarnwick" / "location.json"; }
  fs::path visible() const { return home() / "Tarnwick-v2"; }

  DataLocation resolve() {
    // The callback runs only when gathering needs the app data choice, so the counter shows
    // whether that work was spared.
    LocationInputs in = gather_location_inputs([this] {
      ++choice_asked_;
      return choice_;
    });
    return resolve_data_dir(in);
  }

  AppDataChoice choice_;
  int choice_asked_ = 0;
};

// The named folder is never created, and the result is still ready: this rule takes the variable
// at its word. The folder serves as both database and app data.
TEST_F(LocationResolve, DataDirVariableWinsAndNeedsNothingToExist) {
  // A pointer file that would give a lost state if it decided. The ready state below shows that
  // TW_DATA_DIR comes first.
  write_file(pointer(), "{damaged");
  set("TW_DATA_DIR", dir_ / "named");
  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::DataDirEnv);
  EXPECT_EQ(loc.state, LocationState::ready());
  EXPECT_EQ(loc.database, dir_ / "named");
  EXPECT_EQ(loc.app_data, dir_ / "named");
  EXPECT_EQ(loc.folder, visible());
  EXPECT_EQ(loc.location_file, pointer());
  EXPECT_EQ(loc.pointer, std::nullopt);
  EXPECT_EQ(loc.app_choice, std::nullopt);
  const std::string d = dir_.path().native();
  EXPECT_EQ(describe_location(loc),
            "database " + d + "/named, folder " + d + "/home/Tarnwick-v2, app data " + d + "/named (from TW_DATA_DIR; ready)");

  set("TW_FOLDER", dir_ / "mine");
  // TW_DATA_DIR still decides the database, but the visible folder follows TW_FOLDER instead of
  // the default under the home folder.
  EXPECT_EQ(resolve().folder, dir_ / "mine");
}

// Each variable is set but empty. The expected paths are the defaults, so an empty value neither
// wins a rule nor becomes a path.
TEST_F(LocationResolve, EmptyVariablesCountAsUnset) {
  set("TW_DATA_DIR", "");
  set("TW_FOLDER", "");
  set("TW_LOCATION_FILE", "");
  set("USERPROFILE", "");
  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::NothingFound);
  EXPECT_EQ(loc.location_file, pointer());
  EXPECT_EQ(loc.folder, visible());
}

// Three stages with the same TW_FOLDER, each adding a stronger find: nothing, then a database in
// the app data folder, then one in the visible folder itself.
TEST_F(LocationResolve, FolderVariableIgnoresAValidPointer) {
  make_db(dir_ / "pointed", "p", 1);
  // Were this pointer consulted, found_by would be PointerFile in all three stages.
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "f", dir_ / "pointed")));
  const fs::path mine = dir_ / "mine";
  set("TW_FOLDER", mine);
  const std::string p = pointer().native();

  // Nothing anywhere: a first start beside the pointer file.
  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::NothingFound);
  EXPECT_EQ(loc.state, LocationState::first_start());
  EXPECT_EQ(loc.folder, mine);
  // Nothing has created app-data beside the pointer file yet, so the first candidate is taken
  // without a number.
  EXPECT_EQ(loc.database, home() / ".tarnwick" / "app-data");
  EXPECT_EQ(loc.app_data, loc.database);
  // The weighed choice is reported even though its folder held no database and so was not used.
  EXPECT_EQ(loc.app_choice, choice_);
  EXPECT_TRUE(describe_location(loc).ends_with("(nothing found (no pointer at " + p + "); first start)"));

  // The app data folder holds a database.
  make_db(choice_.folder, "a", 12);
  loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::InAppData);
  EXPECT_EQ(loc.state, LocationState::ready());
  EXPECT_EQ(loc.database, choice_.folder);
  EXPECT_EQ(loc.app_data, choice_.folder);
  EXPECT_TRUE(describe_location(loc).ends_with("(no pointer; data folder " + choice_.folder.native() +
                                               " (the app data folder, newest change 12); ready)"))
      << describe_location(loc);

  // The folder holds its own database: that wins.
  make_db(mine / ".tarnwick", "m", 3);
  // The database in the app data folder is still there. The visible folder's own is tried earlier,
  // so the other no longer counts.
  loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::InFolder);
  EXPECT_EQ(loc.database, mine / ".tarnwick");
  // With the database in the visible folder, the app data goes beside the pointer file and not to
  // the folder of the process-wide choice.
  EXPECT_EQ(loc.app_data, home() / ".tarnwick" / "app-data");
  EXPECT_EQ(loc.app_choice, std::nullopt);
  EXPECT_TRUE(describe_location(loc).ends_with("(found in the folder (no pointer at " + p + "); ready)"));
  EXPECT_TRUE(database_in_folder(loc));
  EXPECT_TRUE(app_data_beside_pointer(loc));
}

TEST_F(LocationResolve, ValidPointerIsUsedAndKept) {
  make_db(dir_ / "db", "d", 4);
  fs::create_directories(dir_ / "f");
  // The app folder is named but not created by this test. The location is ready all the same, so
  // its existence is not a condition.
  Pointer with_app = Pointer::make(dir_ / "f", dir_ / "db", dir_ / "app");
  ASSERT_TRUE(write_pointer_file(pointer(), with_app));

  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::PointerFile);
  EXPECT_EQ(loc.state, LocationState::ready());
  EXPECT_EQ(loc.database, dir_ / "db");
  EXPECT_EQ(loc.folder, dir_ / "f");
  EXPECT_EQ(loc.app_data, dir_ / "app");
  ASSERT_TRUE(loc.pointer);
  EXPECT_EQ(loc.pointer->app, dir_ / "app");
  EXPECT_EQ(loc.app_choice, std::nullopt);
  // A pointer that names its app folder spares the probing.
  EXPECT_EQ(choice_asked_, 0);
  const std::string d = dir_.path().native();
  EXPECT_EQ(describe_location(loc), "database " + d + "/db, folder " + d + "/f, app data " + d + "/app (from " +
                                        pointer().native() + "; ready)");

  // The same pointer without an app folder. Now the process-wide choice has to supply it, so the
  // counter goes from 0 to 1.
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "f", dir_ / "db")));
  loc = resolve();
  EXPECT_EQ(choice_asked_, 1);
  EXPECT_EQ(loc.app_data, choice_.folder);
  // The choice supplied the app data folder but did not decide the location, so it is not
  // recorded.
  EXPECT_EQ(loc.app_choice, std::nullopt);
}

TEST_F(LocationResolve, PointerToAGonePlaceIsLost) {
  // A database file of 0 bytes is no database; the folder is still there.
  write_file(dir_ / "db" / "main.sqlite", "");
  fs::create_directories(dir_ / "f");
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "f", dir_ / "db")));
  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::PointerFile);
  const std::string d = dir_.path().native();
  EXPECT_EQ(loc.state, LocationState::lost("Your folder is at " + d + "/f, but its database is not at " + d + "/db."));
  // A lost location keeps the valid pointer, so a caller can still see which places it named.
  EXPECT_TRUE(loc.pointer);

  // Now both places are wrong: the folder is missing and main.sqlite is still empty. The message
  // speaks of the folder, so that check comes before the database check.
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "gone", dir_ / "db")));
  loc = resolve();
  EXPECT_EQ(loc.state, LocationState::lost("Your Tarnwick folder is not at " + d + "/gone any more."));
  EXPECT_TRUE(describe_location(loc).ends_with("; lost: Your Tarnwick folder is not at " + d + "/gone any more.)"));
}

// A pointer file that exists but cannot be used ends the search. The later rules are not tried,
// and the reader's message reaches the state unchanged.
TEST_F(LocationResolve, DamagedOrForeignPointerIsLostWithTheReadersMessage) {
  const std::string p = pointer().native();
  struct Case {
    std::string text;
    std::string message;
  };
  // The first text is 13 characters long and stops after the comma, hence column 13 in the
  // message. The second is well-formed JSON but is not accepted, which gives a different message.
  const std::vector<Case> cases = {
      {"{\"version\":1,", "The file that says where your Tarnwick folder is (" + p +
                              ") is damaged: EOF while parsing a value at line 1 column 13."},
      {R"({"version":2,"folder":"/f","database":"/d"})",
       "The file that says where your Tarnwick folder is (" + p + ") names a place this app does not understand."},
  };
  // A usable database that a later rule would find. The lost state below shows that a bad pointer
  // does not fall through to it.
  make_db(choice_.folder, "a", 1);
  for (const auto& c : cases) {
    write_file(pointer(), c.text);
    DataLocation loc = resolve();
    EXPECT_EQ(loc.found_by, FoundBy::PointerFile);
    EXPECT_EQ(loc.state, LocationState::lost(c.message));
    // Even a lost location carries paths: the fresh folder beside the pointer file, used for
    // database and app data alike.
    EXPECT_EQ(loc.database, home() / ".tarnwick" / "app-data");
    EXPECT_EQ(loc.app_data, loc.database);
    EXPECT_EQ(loc.folder, visible());
    EXPECT_EQ(loc.pointer, std::nullopt);
    EXPECT_EQ(loc.app_choice, std::nullopt);
    EXPECT_TRUE(describe_location(loc).ends_with("(from " + p + "; lost: " + c.message + ")"));
  }

  // The file must go first, because a folder cannot be created where a file stands. Reading a
  // folder then fails with the system's own error text, the third kind of message.
  fs::remove(pointer());
  fs::create_directories(pointer());
  DataLocation loc = resolve();
  EXPECT_EQ(loc.state,
            LocationState::lost("The file that says where your Tarnwick folder is (" + p + ") could not be read: Is a directory."));
}

// Both places hold a database. The order of the rules decides, not the larger number given to the
// app data folder.
TEST_F(LocationResolve, WithoutPointerTheDefaultFolderBeatsTheAppDataFolder) {
  make_db(choice_.folder, "a", 100);
  make_db(visible() / ".tarnwick", "v", 1);
  DataLocation loc = resolve();
  EXPECT_EQ(loc.found_by, FoundBy::InFolder);
  EXPECT_EQ(loc.database, visible() / ".tarnwick");
  EXPECT_EQ(loc.folder, visible());
}

// The app data folder of the choice stays empty here, so both calls end at the last rule and only
// the contents of app-data beside the pointer matter.
TEST_F(LocationResolve, FirstStartTakesTheFirstFreshAppDataFolder) {
  const fs::path base = home() / ".tarnwick" / "app-data";
  write_file(base / "desktop.json", "{}");
  write_file(base / "logs" / "start.log", "");
  fs::create_directories(base / "models");
  EXPECT_EQ(resolve().database, base);
  // An empty main.sqlite is not a database to open, so this remains a first start. It is also not
  // one of the harmless names, so app-data counts as in use and app-data-2 is next.
  write_file(base / "main.sqlite", "");
  DataLocation loc = resolve();
  EXPECT_EQ(loc.state, LocationState::first_start());
  EXPECT_EQ(loc.database, home() / ".tarnwick" / "app-data-2");
}

TEST_F(LocationResolve, PointerFileVariableNamesThePointer) {
  // Neither this file nor its folder exists. The path alone moves the first start to the conf
  // folder beside it.
  const fs::path other = dir_ / "conf" / "where.json";
  set("TW_LOCATION_FILE", other);
  DataLocation loc = resolve();
  EXPECT_EQ(loc.location_file, other);
  EXPECT_EQ(loc.database, dir_ / "conf" / "app-data");

  // A bare file name: the first start goes to a relative app-data.
  set("TW_LOCATION_FILE", "where.json");
  // A bare name has the empty path as parent, and joining app-data to that gives a relative path.
  // The check looks in the working directory, so the result depends on no occupied app-data being
  // there.
  EXPECT_EQ(resolve().database, fs::path("app-data"));
}

TEST_F(LocationResolve, AppPlacesAndMovesFollowTheFolders) {
  // Filled in by hand, because these helpers work from the fields alone and need no resolution.
  // The database is kept apart from the app data so that sessions, the one place under it, stands
  // out.
  DataLocation loc;
  loc.database = "/db";
  loc.app_data = "/home/me/.tarnwick/app-data";
  loc.location_file = "/home/me/.tarnwick/location.json";
  loc.folder = "/home/me/Tarnwick-v2";
  AppPlaces p = app_places(loc);
  EXPECT_EQ(p.attachments, fs::path("/home/me/.tarnwick/app-data/Attachments"));
  EXPECT_EQ(p.backups, fs::path("/home/me/.tarnwick/app-data/backups"));
  EXPECT_EQ(p.sessions, fs::path("/db/sessions"));
  EXPECT_EQ(p.start_log, fs::path("/home/me/.tarnwick/app-data/logs/start.log"));
  EXPECT_EQ(p.desktop_json, fs::path("/home/me/.tarnwick/app-data/desktop.json"));
  EXPECT_EQ(p.link, fs::path("/home/me/.tarnwick/app-data/link"));
  EXPECT_EQ(p.models, fs::path("/home/me/.tarnwick/app-data/models"));
  // Both parents are /home/me/.tarnwick, so a move may keep the current app data folder.
  EXPECT_TRUE(app_data_beside_pointer(loc));
  EXPECT_EQ(app_data_for_move(loc), loc.app_data);
  EXPECT_FALSE(database_in_folder(loc));

  // Elsewhere, the move goes to a free folder beside the pointer.
  loc.location_file = pointer();
  // One file of any name makes app-data unusable for a move, which takes only a missing or empty
  // folder. The answer is therefore app-data-2.
  write_file(home() / ".tarnwick" / "app-data" / "x", "");
  EXPECT_FALSE(app_data_beside_pointer(loc));
  EXPECT_EQ(app_data_for_move(loc), home() / ".tarnwick" / "app-data-2");

  // No app data choice is stored in this location, so the description falls back to a general
  // phrase instead of naming a folder and its newest change.
  loc.found_by = FoundBy::InAppData;
  EXPECT_TRUE(describe_location(loc).ends_with("(no pointer; the app data folder; ready)"));
}

// Calls the functions without parameters, which read the real environment. The pointer names an
// app folder each time, so the result does not hang on the machine's own app data.
TEST_F(LocationResolve, EachCallReadsTheEnvironmentAndThePointerAfresh) {
  // The process-wide choice is not needed while the pointer names its app folder.
  make_db(dir_ / "db", "d", 1);
  fs::create_directories(dir_ / "f");
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "f", dir_ / "db", dir_ / "app")));
  EXPECT_EQ(data_folder(), dir_ / "db");
  EXPECT_EQ(default_engine_options().folder, dir_ / "db");
  EXPECT_EQ(default_engine_options().device_id, std::nullopt);

  make_db(dir_ / "db2", "d2", 1);
  // Rewriting the pointer between two calls is enough to change the answer; a cached location
  // would still say db.
  ASSERT_TRUE(write_pointer_file(pointer(), Pointer::make(dir_ / "f", dir_ / "db2", dir_ / "app")));
  EXPECT_EQ(data_location().database, dir_ / "db2");

  set("TW_DATA_DIR", dir_ / "named");
  EXPECT_EQ(data_location().found_by, FoundBy::DataDirEnv);
}

}  // namespace
}  // namespace tw::core
