/*
 * Checks the folder view and the first inspection against real files, links, pipes and SQLite
 * databases made in temporary directories. Most tests fill the fixture's folder with `put`, take a
 * view of it and compare whole results, order included. The folder sits one level below the
 * temporary directory, so a test can put files beside it that count as outside. The inspection
 * table instead makes a new directory for each case, because what one case leaves behind would
 * change the next one's outcome.
 */
#include "core/folder/restore/folder_view.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using tw::testing::write_file;

// A SQLite file whose user version is `version`.
void write_database_with_version(const fs::path& path, int version) {
  // `sqlite3_open` creates a missing file but not the folders above it.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test runs on with its failure
  // recorded.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "CREATE TABLE t(x); PRAGMA user_version = " + std::to_string(version) + ";";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Folders get a trailing "/", which no file name can contain, so one list of strings shows both
// name and kind.
std::vector<std::string> names_of(const std::vector<FolderListEntry>& entries) {
  std::vector<std::string> out;
  for (const FolderListEntry& e : entries) out.push_back(e.name + (e.is_folder ? "/" : ""));
  return out;
}

class FolderViewTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "folder"; }
  // Each call makes a new view, which resolves the root again; tests that need several answers
  // from one view keep it in a variable.
  FolderSource source() const { return FolderSource(root()); }
  void put(const std::string& rel, std::string_view bytes) const { write_file(root() / rel, bytes); }

  tw::testing::TempDir dir_;
};

TEST_F(FolderViewTest, ReadsPlainFilesAndRefusesPathsThatAreNotPlain) {
  put("Collections/Books/Dune.md", "# Dune");
  // This file really exists at the place "../secret.txt" leads to, so a view that merely joined
  // the paths would read it and fail the test.
  write_file(dir_ / "secret.txt", "outside");
  const FolderSource view = source();
  EXPECT_EQ(view.read_file("Collections/Books/Dune.md"), "# Dune");
  // The first three lead outside, by climbing or by an absolute path. The empty path and
  // "Collections" name folders, and the last two name no existing file, since a backslash does not
  // separate folders here.
  for (std::string_view rel : {"../secret.txt", "/etc/passwd", "Collections/../../secret.txt", "", "Collections",
                               "Collections/Books/missing.md", "Collections\\Books\\Dune.md"}) {
    EXPECT_FALSE(view.read_file(rel)) << rel;
  }
}

// A folder to restore whose sub-folder is a link elsewhere must not bring the rest of the
// computer's files into the account.
TEST_F(FolderViewTest, NoOperationLeavesTheFolderThroughALink) {
  write_file(dir_ / "elsewhere" / "photo.png", "private bytes");
  write_file(dir_ / "elsewhere" / "inner" / "deep.txt", "private");
  // Writing a file creates the root and `Attachments`; removing `Attachments` again frees its name
  // for the link while the root stays.
  put("Attachments/.keep", "");
  fs::remove_all(root() / "Attachments");
  fs::create_directory_symlink(dir_ / "elsewhere", root() / "Attachments");
  put("Collections/Books/Dune.md", "# Dune");
  fs::create_symlink(dir_ / "elsewhere" / "photo.png", root() / "Collections" / "Books" / "Link.md");

  const FolderSource view = source();
  // Here the link is a folder on the way, and the file at the end is a regular one. Checking only
  // the last name would let it through.
  EXPECT_FALSE(view.read_file("Attachments/photo.png"));
  EXPECT_FALSE(view.read_file("Attachments/inner/deep.txt"));
  EXPECT_EQ(view.file_info("Attachments/photo.png"), FolderFileInfo{});
  EXPECT_TRUE(view.list_folder("Attachments").empty());
  EXPECT_TRUE(view.list_folder("Attachments/inner").empty());
  // A link at the file's own name is not followed either.
  EXPECT_FALSE(view.read_file("Collections/Books/Link.md"));
  EXPECT_EQ(view.file_info("Collections/Books/Link.md"), FolderFileInfo{});
  EXPECT_EQ(names_of(view.list_folder("Collections/Books")), std::vector<std::string>{"Dune.md"});
  // The `Attachments` link is missing from its parent's listing as well, so walking down from the
  // root never meets it.
  EXPECT_EQ(names_of(view.list_folder("")), std::vector<std::string>{"Collections/"});
}

// The link resolves to `real`, which is still below the root. What counts is where a path ends up,
// not whether a link occurs on the way.
TEST_F(FolderViewTest, ALinkThatStaysInsideTheFolderIsFollowedOnTheWay) {
  put("real/a.txt", "a");
  fs::create_directory_symlink(root() / "real", root() / "alias");
  EXPECT_EQ(source().read_file("alias/a.txt"), "a");
}

// A pipe planted where a file is expected must not stop the restore.
TEST_F(FolderViewTest, APipeIsNoFileAndNeverBlocks) {
  // This file is what makes the folder restorable. Without it the inspection below would end in
  // `NotAFolder`, as a pipe does not count as a database.
  put("Collections/Books/_collection.json", "{}");
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root() / "Collections/Books/Dune.md").c_str(), 0600), 0);
  fs::create_directories(root() / ".tarnwick");
  ASSERT_EQ(::mkfifo((root() / ".tarnwick/main.sqlite").c_str(), 0600), 0);
  const FolderSource view = source();
  EXPECT_FALSE(view.read_file("Collections/Books/Dune.md"));
  EXPECT_EQ(view.file_info("Collections/Books/Dune.md"), FolderFileInfo{});
  EXPECT_FALSE(view.user_version(".tarnwick/main.sqlite").ok);
  auto info = inspect_folder(view);
  ASSERT_TRUE(info) << restore_error_text(info.error());
  EXPECT_FALSE(info->has_database);
}

TEST_F(FolderViewTest, FileInfoTellsRegularFilesAndTheirSize) {
  put("a/file.bin", "12345");
  put("a/empty", "");
  const FolderSource view = source();
  EXPECT_EQ(view.file_info("a/file.bin"), (FolderFileInfo{true, 5}));
  // An empty file is still a file; only `is_file` tells it from a missing one, as both have size
  // 0.
  EXPECT_EQ(view.file_info("a/empty"), (FolderFileInfo{true, 0}));
  EXPECT_EQ(view.file_info("a"), FolderFileInfo{});
  EXPECT_EQ(view.file_info("a/none"), FolderFileInfo{});
  // The path leads back to the very file found above, yet it is refused for its "..", whatever it
  // resolves to.
  EXPECT_EQ(view.file_info("../folder/a/file.bin"), FolderFileInfo{});
}

TEST_F(FolderViewTest, ListingIsSortedByteByByteWithBadNamesReplaced) {
  put("d/b.md", "");
  put("d/B.md", "");
  put("d/a/x", "");
  put("d/\xC3\xA9.md", "");
  put("d/bad\xFF.md", "");
  // Compared as unsigned bytes, "B" (0x42) comes before "a" (0x61) and "b" (0x62), and 0xC3 comes
  // last. "b.md" precedes "bad" because "." (0x2E) is below "a". The single byte 0xFF comes back
  // as the three bytes of U+FFFD.
  EXPECT_EQ(names_of(source().list_folder("d")),
            (std::vector<std::string>{"B.md", "a/", "b.md", "bad\xEF\xBF\xBD.md", "\xC3\xA9.md"}));
  EXPECT_TRUE(source().list_folder("d/../..").empty());
  EXPECT_TRUE(source().list_folder("missing").empty());
}

TEST_F(FolderViewTest, UserVersionOfADatabaseFile) {
  write_database_with_version(root() / "v2.sqlite", 2);
  write_database_with_version(root() / "neg.sqlite", -1);
  put("junk.sqlite", "this is not a database, only some text that is long enough to have a header");
  const FolderSource view = source();
  EXPECT_EQ(view.user_version("v2.sqlite"), (DatabaseVersion{true, 2}));
  // The sign is lost in the conversion to 32 unsigned bits, so -1 reads as the largest value and
  // is still a successful answer.
  EXPECT_EQ(view.user_version("neg.sqlite"), (DatabaseVersion{true, 0xFFFFFFFFu}));
  EXPECT_FALSE(view.user_version("junk.sqlite").ok);
  EXPECT_FALSE(view.user_version("../v2.sqlite").ok);
  EXPECT_FALSE(view.user_version("missing.sqlite").ok);
  EXPECT_FALSE(fs::exists(root() / "missing.sqlite"));  // never made
}

// Each case lists the files to write, the database version if any, and the expected outcome. The
// three fields after `error` are compared only when no error is expected.
TEST_F(FolderViewTest, InspectionOutcomes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    int database_version;  // < 0: no database made
    std::optional<RestoreError> error;
    bool has_database = false;
    bool has_ai_copy = false;
    uint64_t collection_files = 0;
  };
  const std::string manifest_v2 = R"({"version":2,"files":{}})";
  const std::vector<Case> cases = {
      {"empty", {}, -1, RestoreError::not_a_folder("")},
      {"empty database only", {{".tarnwick/main.sqlite", ""}}, -1, RestoreError::not_a_folder("")},
      {"unrelated files", {{"notes.txt", "x"}, {"Collections/Books/Dune.md", "x"}}, -1, RestoreError::not_a_folder("")},
      {"ai copy only", {{"tarnwick.sqlite", ""}}, -1, std::nullopt, false, true},
      {"collection file", {{"Collections/Books/_collection.json", "{}"}, {"Collections/.h/_collection.json", "{}"}},
       -1, std::nullopt, false, false, 1},
      {"manifest version 2", {{".tarnwick/manifest.json", manifest_v2}}, -1, RestoreError::newer("folder", 2)},
      {"manifest version text", {{".tarnwick/manifest.json", R"({"version":"2"})"}}, -1, std::nullopt},
      {"manifest version fraction", {{".tarnwick/manifest.json", R"({"version":2.5})"}}, -1, std::nullopt},
      {"manifest version negative", {{".tarnwick/manifest.json", R"({"version":-3})"}}, -1, std::nullopt},
      {"manifest that does not parse", {{".tarnwick/manifest.json", "{version"}}, -1, std::nullopt},
      {"database version 2", {}, 2, RestoreError::newer("database", 2), true},
      {"database version 1", {}, 1, std::nullopt, true},
      {"database that does not open", {{".tarnwick/main.sqlite", "not a database at all, just some bytes"}}, -1,
       std::nullopt, true},
      {"manifest before database", {{".tarnwick/manifest.json", manifest_v2}}, 3, RestoreError::newer("folder", 2),
       true},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message. A failed ASSERT below ends the whole test, so later
    // cases are then not run.
    SCOPED_TRACE(c.name);
    tw::testing::TempDir dir;
    const fs::path folder = dir / "f";
    fs::create_directories(folder);
    for (const auto& [rel, bytes] : c.files) write_file(folder / rel, bytes);
    if (c.database_version >= 0) write_database_with_version(folder / ".tarnwick" / "main.sqlite", c.database_version);
    auto info = inspect_folder(FolderSource(folder));
    if (c.error) {
      ASSERT_FALSE(info);
      RestoreError expected = *c.error;
      if (expected.kind == RestoreError::Kind::NotAFolder) expected.text = folder.string();
      EXPECT_EQ(info.error(), expected);
      continue;
    }
    ASSERT_TRUE(info) << restore_error_text(info.error());
    EXPECT_EQ(info->has_database, c.has_database);
    EXPECT_EQ(info->has_ai_copy, c.has_ai_copy);
    EXPECT_EQ(info->collection_files, c.collection_files);
  }
}

TEST_F(FolderViewTest, InspectionOfAPathThatIsNoFolder) {
  put("file", "x");
  const fs::path file = root() / "file";
  // A regular file and a missing path give the same error, carrying the path that was asked for.
  EXPECT_EQ(inspect_folder(FolderSource(file)).error(), RestoreError::not_a_folder(file.string()));
  EXPECT_EQ(inspect_folder(FolderSource(root() / "missing")).error(),
            RestoreError::not_a_folder((root() / "missing").string()));
}

TEST_F(FolderViewTest, InspectionLoadsTheManifestIndex) {
  // Version 1 is within what is read, so the inspection gets as far as taking the index. The JSON
  // is joined from two raw strings around 64 letters, the length of a SHA-256 in hex.
  put(".tarnwick/manifest.json",
      R"({"version":1,"files":{"Collections/Books/Dune.md":{"id":"e1","kind":"entry","sha256":")" +
          std::string(64, 'a') + R"(","mtime":0,"len":0,"base":""}}})");
  auto info = inspect_folder(source());
  ASSERT_TRUE(info) << restore_error_text(info.error());
  const FileRec* rec = folder_index_record(info->manifest_index, "Collections/Books/Dune.md");
  // This must stop the test on null, since the next line reads through the pointer.
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->sha256, std::string(64, 'a'));
}

// `Settings` is level 1, `Settings/a` level 2 and `Settings/a/b` level 3. The file `c.json` in
// level 3 is listed, but the folder `c` beside it is not entered, so `d.json` is missing from the
// result. The files of `a` stand where `a` itself sorts, between `Theme.json` and `b.json`.
TEST_F(FolderViewTest, FilesBelowGoThreeFolderLevelsDownInNameOrder) {
  for (const char* rel : {"Settings/Theme.json", "Settings/a/b/c.json", "Settings/a/b/c/d.json", "Settings/a/x.json",
                          "Settings/b.json", "Settings/A.json"}) {
    put(rel, "{}");
  }
  std::vector<std::string> out;
  list_files_below(source(), "Settings", 1, out);
  EXPECT_EQ(out, (std::vector<std::string>{"Settings/A.json", "Settings/Theme.json", "Settings/a/b/c.json",
                                           "Settings/a/x.json", "Settings/b.json"}));
}

TEST_F(FolderViewTest, CollectionFoldersAndTheirFiles) {
  // The text starts with a UTF-8 byte order mark, which decoding drops; the expected text below
  // begins at the brace.
  put("Collections/Books/_collection.json", "\xEF\xBB\xBF{\"id\":\"c1\"}");
  put("Collections/Books/Dune.md", "");
  put("Collections/Books/Emma.md", "");
  // The next four are left out of the entry files for one reason each: a leading "_", a leading
  // ".", an upper-case suffix, and being a folder although its name ends in ".md".
  put("Collections/Books/_notes.md", "");
  put("Collections/Books/.notes.md", "");
  put("Collections/Books/Note.MD", "");
  put("Collections/Books/sub.md/inner.md", "");
  put("Collections/Books/Secret.md.enc", "");
  put("Collections/Books/Other.md.enc", "");
  put("Collections/Books/_schema.md", "");
  put("Collections/Junk/_collection.json", "\x8F\xFF\x00\x12 random");
  // Gives the folder some content but no `_collection.json`, so it is listed without a text rather
  // than dropped.
  put("Collections/Empty/.keep", "");
  put("Collections/.hidden/_collection.json", "{}");
  put("Collections/loose.md", "");

  const FolderSource view = source();
  const std::vector<CollectionFolderText> folders = list_collection_folders(view);
  // `.hidden` is skipped for its name and `loose.md` because it is no folder, which leaves Books,
  // Empty and Junk.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], (CollectionFolderText{"Books", std::string("{\"id\":\"c1\"}")}));
  EXPECT_EQ(folders[1], (CollectionFolderText{"Empty", std::nullopt}));
  // Random bytes still come through as text (the files step reports that they do not parse).
  EXPECT_EQ(folders[2].name, "Junk");
  ASSERT_TRUE(folders[2].text);
  EXPECT_NE(folders[2].text->find("\xEF\xBF\xBD"), std::string::npos);

  EXPECT_EQ(list_entry_files(view, "Books"),
            (std::vector<std::string>{"Collections/Books/Dune.md", "Collections/Books/Emma.md"}));
  EXPECT_EQ(count_sealed_entry_files(view, "Books"), 2u);
  EXPECT_TRUE(list_entry_files(view, "Missing").empty());
  EXPECT_EQ(count_sealed_entry_files(view, "Missing"), 0u);
  // The name would make the path "Collections/..", the root itself; it is refused, so the list is
  // empty.
  EXPECT_TRUE(list_entry_files(view, "..").empty());
}

}  // namespace
}  // namespace tw::folder
