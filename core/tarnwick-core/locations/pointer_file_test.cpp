/*
 * Checks how the small JSON file that records the Tarnwick folder, database and app data locations
 * is read and written. Reading has three outcomes: an empty optional for a missing file, a Pointer
 * for a good one, and a full sentence for the person when the file is damaged, not understood or
 * unreadable. Writing reports a system error code instead. The tests share a fixture with its own
 * temporary folder, so they touch no real location file, and the writing tests check the folder
 * around the file as well as its contents.
 */
#include "core/tarnwick-core/locations/pointer_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/platform/atomic_file.h"
#include "core/tarnwick-core/locations/location_test_fixtures.h"

namespace tw::core {
namespace {

using namespace location_testing;
using namespace std::chrono_literals;

// The fixture does not create the `.tarnwick` folder. Tests that need it make it themselves or
// through a write, and the UTF-8 test relies on it being absent at the start.
class LocationPointerFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / ".tarnwick" / "location.json"; }
  PointerFileRead read_text(std::string_view text) {
    write_file(file(), text);
    return read_pointer_file(file());
  }
  std::string prefix() const {
    return "The file that says where your Tarnwick folder is (" + file().native() + ") ";
  }
  // Names only, in whatever order the system lists them. The tests compare against a one-element
  // list, so order does not matter and a forgotten temporary file shows up as an extra entry.
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) out.push_back(e.path().filename());
    return out;
  }
  tw::testing::TempDir dir_;
};

TEST_F(LocationPointerFile, MissingFileIsAbsent) {
  auto r = read_pointer_file(file());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// The unknown keys include a nested object and array, so skipping has to pass over a whole value
// and not just a single token.
TEST_F(LocationPointerFile, ValidFileReadsEveryKeyAndSkipsUnknownOnes) {
  auto r = read_text(R"({"version": 1, "folder": "/f", "database": "/f/.tarnwick", "app": "/a",
    "databaseOutsideBecause": "because", "updatedAt": "2024-05-01T10:00:00Z", "about": "note",
    "extra": {"deep": [1, null]}, "other": 5})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  Pointer want{1, "/f", "/f/.tarnwick", fs::path("/a"), "because", "2024-05-01T10:00:00Z", "note"};
  EXPECT_EQ(**r, want);
}

// Null is accepted only for the optional keys; the damaged-file cases below show that a null
// `folder` is an error.
TEST_F(LocationPointerFile, NullOptionalKeysReadAsAbsent) {
  auto r = read_text(R"({"version":1,"folder":"/f","database":"/d","app":null,"databaseOutsideBecause":null,
    "updatedAt":null,"about":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(**r, (Pointer{1, "/f", "/d", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(LocationPointerFile, DamagedFilesSayWhatTheReaderFound) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count characters from 1 and point at where the reader stopped. In the duplicate case
  // `{"version":1,` takes 13 characters and `"folder":"/f",` another 14, so the second `"folder"`
  // ends at column 35. The value 4294967296 is one more than an unsigned 32-bit number can hold.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"version":1,"folder":"/f","database":"/d"} x)", "trailing characters at line 1 column 45"},
      {"\xEF\xBB\xBF{\"version\":1,\"folder\":\"/f\",\"database\":\"/d\"}", "expected value at line 1 column 1"},
      {R"({"version":1,"folder":"/f","folder":"/g","database":"/d"})", "duplicate field `folder` at line 1 column 35"},
      {R"({"version":1,"folder":"/f"})", "missing field `database` at line 1 column 27"},
      {R"({"version":-1,"folder":"/f","database":"/d"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296,"folder":"/f","database":"/d"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"folder":7,"database":"/d"})", "invalid type: integer `7`, expected a string at line 1 column 23"},
      {R"({"version":1,"folder":"/f","database":"/d","app":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 54"},
      {R"({"version":1,"folder":null,"database":"/d"})",
       "invalid type: null, expected a string at line 1 column 26"},
      {"[1]", "invalid length 1, expected struct Pointer with 7 elements at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), prefix() + "is damaged: " + c.fault + ".") << c.text;
  }
}

// These texts are all well-formed JSON with the right types, so they pass the damage checks and
// fail on meaning: a version other than 1, or a path that is relative or empty. The Windows path
// is refused because it does not start at the root on the systems this test runs on.
TEST_F(LocationPointerFile, PlacesThisAppDoesNotUnderstand) {
  // None of these places exist; reading does not look.
  for (std::string_view text : {
           R"({"version":2,"folder":"/f","database":"/d"})",
           R"({"version":0,"folder":"/f","database":"/d"})",
           R"({"version":1,"folder":"f","database":"/d"})",
           R"({"version":1,"folder":"/f","database":""})",
           R"({"version":1,"folder":"/f","database":"/d","app":"app-data"})",
           R"({"version":1,"folder":"C:\\Users\\me\\Tarnwick-v2","database":"/d"})",
       }) {
    auto r = read_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), prefix() + "names a place this app does not understand.") << text;
  }
}

// Only a missing file may read as absent. Something else under that name has to be an error, or
// the app would carry on as if no location had ever been chosen.
TEST_F(LocationPointerFile, FolderInThePointersPlaceCouldNotBeRead) {
  fs::create_directories(file());
  auto r = read_pointer_file(file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), prefix() + "could not be read: Is a directory.");
}

// /dev/zero never ends, so a reader without a size limit would hang or use up memory here.
TEST_F(LocationPointerFile, EndlessOrHugeFilesAreRefusedNotReadToTheEnd) {
  auto r = read_pointer_file("/dev/zero");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The file that says where your Tarnwick folder is (/dev/zero) could not be read: File too large.");
}

TEST_F(LocationPointerFile, WrittenFormIsIndentedInKeyOrderWithoutAbsentKeys) {
  Pointer p = Pointer::make("/home/me/Tarnwick-v2", "/home/me/.tarnwick/app-data", std::nullopt,
                            "It was there before.");
  // A fixed time makes the whole text predictable; left unset, the writer would fill in the
  // current time.
  p.updated_at = "2023-01-02T03:04:05Z";
  ASSERT_TRUE(write_pointer_file(file(), p));
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"folder\": \"/home/me/Tarnwick-v2\",\n"
            "  \"database\": \"/home/me/.tarnwick/app-data\",\n"
            "  \"databaseOutsideBecause\": \"It was there before.\",\n"
            "  \"updatedAt\": \"2023-01-02T03:04:05Z\",\n"
            "  \"about\": \"This file tells the Tarnwick app, twk and the MCP server where your Tarnwick folder and "
            "its database are. Settings -> Your data changes it.\"\n"
            "}\n");
}

TEST_F(LocationPointerFile, WritingAddsTheTimeAndReadsBackEqual) {
  Pointer p = Pointer::make("/f", "/f/.tarnwick", fs::path("/apps"));
  // With `about` cleared and no time set, the writer has to supply both. The comparison below
  // therefore expects the standard text and takes over the time that was read back.
  p.about.reset();
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(write_pointer_file(file(), p));
  const auto after = std::chrono::system_clock::now();

  auto r = read_pointer_file(file());
  ASSERT_TRUE(r && *r);
  const Pointer& back = **r;
  ASSERT_TRUE(back.updated_at);
  // The times are fixed-width with the largest unit first, so comparing them as text is the same
  // as comparing them as times.
  EXPECT_GE(*back.updated_at, pointer_time_text(before));
  EXPECT_LE(*back.updated_at, pointer_time_text(after));
  Pointer want = p;
  want.updated_at = back.updated_at;
  want.about = std::string(kPointerAbout);
  EXPECT_EQ(back, want);

  // A given time and about are written unchanged; texts with JSON's special characters and the
  // indenter's own marks survive.
  Pointer odd = Pointer::make("/a \"quoted\" {folder}, [x]: y", "/d\\back\nslash", std::nullopt, "tab\there");
  // Neither writing nor reading checks that this is a real time; it is carried through as plain
  // text.
  odd.updated_at = "not a time";
  odd.about = "kept, as: {given}";
  ASSERT_TRUE(write_pointer_file(file(), odd));
  auto again = read_pointer_file(file());
  ASSERT_TRUE(again && *again) << (again ? "" : again.error());
  EXPECT_EQ(**again, odd);
}

TEST(LocationPointerTime, WholeSecondsInUtcAndNothingBefore1970) {
  using std::chrono::system_clock;
  // The last second of a leap day plus 999 ms. Rounding to the nearest second would give 1 March,
  // so this shows that the fraction is cut off.
  EXPECT_EQ(pointer_time_text(system_clock::time_point(1709251199s + 999ms)), "2024-02-29T23:59:59Z");
  EXPECT_EQ(pointer_time_text(system_clock::time_point(0s)), "1970-01-01T00:00:00Z");
  // Plain rounding down would give 1969-12-31T23:59:59Z; times before 1970 are held at zero
  // instead.
  EXPECT_EQ(pointer_time_text(system_clock::time_point(-1ms)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(pointer_time_text(system_clock::time_point(-86400s * 400)), "1970-01-01T00:00:00Z");
}

TEST_F(LocationPointerFile, WriteReplacesInOneStepPrivatelyAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_pointer_file(file(), Pointer::make("/one", "/one/.tarnwick")));
  struct stat first {};
  ASSERT_EQ(::stat(file().c_str(), &first), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(first.st_mode & 0777, 0600u);

  ASSERT_TRUE(write_pointer_file(file(), Pointer::make("/two", "/two/.tarnwick")));
  struct stat second {};
  ASSERT_EQ(::stat(file().c_str(), &second), 0);
  // A new file took the old one's name: a reader holding the old one never saw it change.
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ((*read_pointer_file(file()))->folder, fs::path("/two"));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"location.json"});
}

TEST_F(LocationPointerFile, LeftoverTemporaryFileIsReplacedNotWrittenThrough) {
  // This must match the temporary name the writer builds from its process id. If the writer's
  // naming changes, the planted link stays behind and the check on `temp` below fails.
  const fs::path temp = file().parent_path() / ("location.json." + std::to_string(platform::current_process_id()) + ".part");
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  write_file(elsewhere, "keep me");
  fs::create_directories(file().parent_path());
  // Opening the temporary name through this link would overwrite elsewhere.txt, so the writer has
  // to remove the link and create a fresh file.
  fs::create_symlink(elsewhere, temp);

  ASSERT_TRUE(write_pointer_file(file(), Pointer::make("/f", "/d")));
  EXPECT_EQ(read_file(elsewhere), "keep me");
  // `symlink_status` looks at the link itself, so a link left behind would be noticed wherever it
  // points.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_TRUE(*read_pointer_file(file()));
}

TEST_F(LocationPointerFile, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
  // A folder that holds something cannot be replaced by a file.
  write_file(file() / "inside", "x");
  auto r = write_pointer_file(file(), Pointer::make("/f", "/d"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(file() / "inside"), "x");
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"location.json"});
}

TEST_F(LocationPointerFile, MissingParentsAreMadeAndAParentInTheWayIsTheError) {
  const fs::path deep = dir_ / "a" / "b" / "location.json";
  ASSERT_TRUE(write_pointer_file(deep, Pointer::make("/f", "/d")));
  EXPECT_TRUE(*read_pointer_file(deep));

  write_file(dir_ / "blocker", "x");
  // A plain file stands where the parent folder should be. Only the failure and the untouched file
  // are checked, not which error code comes back.
  auto r = write_pointer_file(dir_ / "blocker" / "location.json", Pointer::make("/f", "/d"));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir_ / "blocker"), "x");
}

TEST_F(LocationPointerFile, TextThatIsNotUtf8IsRefusedBeforeAnyFileIsTouched) {
  // The byte 0xFF cannot occur in UTF-8. The missing parent folder afterwards proves that the text
  // is checked before any folder is created.
  auto r = write_pointer_file(file(), Pointer::make(std::string("/f\xff"), "/d"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::illegal_byte_sequence);
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // 0xC3 starts a two-byte character but nothing follows it. This covers the optional app path,
  // which is checked like the required ones.
  Pointer bad_app = Pointer::make("/f", "/d", fs::path(std::string("/a\xc3")));
  EXPECT_EQ(write_pointer_file(file(), bad_app).error(), std::errc::illegal_byte_sequence);
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

}  // namespace
}  // namespace tw::core
