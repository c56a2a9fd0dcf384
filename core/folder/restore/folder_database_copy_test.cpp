/*
 * Checks how a folder's databases are copied into staging, checked and opened, and how two paths
 * are compared. Most copy tests first create a real database in state_ through an engine, then
 * damage, lock or leave it, run copy_folder_database and look at the error text or at the opened
 * copy and its two locked fields. Where a test changes files of the state folder by hand, it lets
 * go of the source engine first.
 */
#include "core/folder/restore/folder_database_copy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/folder/restore/restore_copy_test_support.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/restored_locked_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using restore_test::kRestoreBooks;
using restore_test::put_restore_file;

// Nothing exists under /nowhere, so canonical() fails and the comparison falls back to the parts
// as written.
TEST(SamePath, PathsThatDoNotResolveCompareTheirPartsAsGiven) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // For example "/nowhere//a/b" splits into nowhere, a, b, the empty part being dropped. With
  // "c/.." the parts are nowhere, a, c, .., b, which differ, as ".." is not resolved; letter case
  // and the number of parts count too.
  const Case cases[] = {
      {"/nowhere/a/b", "/nowhere/a/b", true},
      {"/nowhere/a/b", "/nowhere/a/b/", true},
      {"/nowhere/a/./b", "/nowhere/a/b", true},
      {"\\nowhere\\a\\b", "/nowhere/a/b", true},
      {"/nowhere//a/b", "/nowhere/a/b", true},
      {"/nowhere/a/c/../b", "/nowhere/a/b", false},
      {"/nowhere/a/b", "/nowhere/a/B", false},
      {"/nowhere/a", "/nowhere/a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SamePath, AFolderAndALinkToItAreTheSame) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "real" / "data");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // As written, the parts link/data and real/data differ; they are equal only because both paths
  // exist and resolve to one folder.
  EXPECT_TRUE(same_path(dir / "link" / "data", dir / "real" / "data/"));
  EXPECT_FALSE(same_path(dir / "link", dir / "real" / "data"));
}

class FolderDatabaseCopyTest : public restore_test::RestoreCopyTest {
 protected:
  // Only a path; the folder itself comes into being when a test opens an engine on it or creates
  // it.
  fs::path state_ = folder_ / ".tarnwick";
};

TEST_F(FolderDatabaseCopyTest, ALiveDatabaseWithItsLogIsCopiedCheckedAndOpened) {
  // The folder's engine stays open, so the latest write may still be only in the log.
  auto source = restore_test::open_restore_engine(state_);
  ASSERT_TRUE(source);
  restore_test::apply_restore_texts(
      *source, {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kRestoreBooks)});
  fs::create_directories(staging_);
  auto copy = copy_folder_database(state_, staging_, {});
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_TRUE(copy->engine);
  EXPECT_FALSE(copy->from_files);
  EXPECT_FALSE(copy->locked_unopened);
  EXPECT_FALSE(copy->locked_reason);
  // The engine must work on the staging copy, never on the folder's own files.
  EXPECT_EQ(copy->engine->folder(), staging_ / "database");
  const core::AccountSnapshot copied = restore_test::restore_snapshot(*copy->engine);
  ASSERT_EQ(copied.collections.size(), 1u);
  EXPECT_EQ(copied.collections[0].name, "Books");
}

TEST_F(FolderDatabaseCopyTest, ACopyThatCannotBeOpenedOrCheckedGivesItsText) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string starts;
  };
  // In the first two cases no main.sqlite reaches staging, since only regular files are copied,
  // and opening fails because the check does not create a missing database. In the third the file
  // is copied, but SQLite rejects its content.
  const Case cases[] = {
      {"a log without its database",
       [](const fs::path& s) { put_restore_file(s / "main.sqlite-wal", "log bytes"); }, "the database does not open ("},
      {"a folder named main.sqlite", [](const fs::path& s) { fs::create_directories(s / "main.sqlite"); },
       "the database does not open ("},
      {"bytes that are not a database",
       [](const fs::path& s) { put_restore_file(s / "main.sqlite", std::string(8192, 'x')); },
       "the database does not open (file is not a database)."},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so files left by one cannot change the outcome of the next.
    tw::testing::TempDir dir;
    const fs::path state = dir / "state";
    fs::create_directories(state);
    c.make(state);
    auto copy = copy_folder_database(state, dir / "staging", {});
    ASSERT_FALSE(copy) << c.name;
    EXPECT_TRUE(copy.error().starts_with(c.starts)) << c.name << ": " << copy.error();
  }
}

// A database whose first table page has a page type SQLite does not know: the schema still
// reads, so it opens, but its quick check names the broken page.
void make_database_failing_its_check(const fs::path& file) {
  {
    // The inner block ends the connection before the file is changed by hand, so SQLite is no
    // longer using it.
    auto conn = core::Connection::open_read_write(file.string());
    ASSERT_TRUE(conn);
    // The page size is set before the first table is written, or it would not take effect. With
    // 4096-byte pages the schema is on page 1 and the rows of t on page 2; DELETE mode leaves no
    // log holding newer pages.
    ASSERT_TRUE(conn->execute_batch("PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; CREATE TABLE t(x);"
                                    "INSERT INTO t VALUES ('one'),('two');"));
  }
  // Opened for both reading and writing, as output alone would empty the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // Offset 4096 is the first byte of page 2, where SQLite keeps the page's type.
  f.seekp(4096);
  f.put('\x07');
}

TEST_F(FolderDatabaseCopyTest, ACopyFailingItsQuickCheckNamesTheFirstProblem) {
  fs::create_directories(state_);
  make_database_failing_its_check(state_ / "main.sqlite");
  auto copy = copy_folder_database(state_, staging_, {});
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().starts_with("the database fails its check (")) << copy.error();
  // Guards against taking a passing answer for a failure, which the prefix alone would not show.
  EXPECT_NE(copy.error(), "the database fails its check (ok).");
}

TEST_F(FolderDatabaseCopyTest, AnEmptyLockedFileNeverCountsAsLockedDataLeftUnopened) {
  auto source = restore_test::open_restore_engine(state_);
  ASSERT_TRUE(source);
  source.reset();
  // With a size of 0 the copy does not even ask the engine for its locked entries, so the flag
  // stays false.
  put_restore_file(state_ / "locked.sqlite", "");
  auto copy = copy_folder_database(state_, staging_, {});
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_FALSE(copy->locked_unopened);
}

TEST_F(FolderDatabaseCopyTest, LockedDataThatTheFoldersKeyCannotOpenEndsTheCopyWithTheEnginesMessage) {
  // A locked file that the key found for the folder cannot open is damaged, not merely closed,
  // so the copy is not used (the restore can still read the folder's files).
  auto source = restore_test::open_restore_engine(state_);
  ASSERT_TRUE(source);
  source.reset();
  put_restore_file(state_ / "locked.sqlite", std::string(4096, 's'));
  auto copy = copy_folder_database(state_, staging_, {});
  ASSERT_FALSE(copy);
  // The text is the engine's own, passed on without a prefix, and no copy is returned that could
  // carry a locked_reason.
  EXPECT_TRUE(copy.error().starts_with("locked.sqlite cannot be opened")) << copy.error();
}

TEST_F(FolderDatabaseCopyTest, TheWordsOpenTheLockedPartOfAFolderFromAnotherComputerOrSayWhyNot) {
  // The key lives in a file beside the folder's database, so leaving that file out is leaving
  // the key behind.
  platform::ScopedEnvVar key_in_a_file("TW_LOCKED_KEYCHAIN", "0");
  auto source = restore_test::open_restore_engine(state_);
  ASSERT_TRUE(source);
  restore_test::apply_restore_texts(*source, {R"({"op":"createCollection","id":"diary","name":"Diary","ai":"none"})",
                                              R"({"op":"createEntry","id":"day","collectionId":"diary","title":"A day"})"});
  // The key can be taken only while the locked part is open, so this is asserted before it is
  // read.
  ASSERT_TRUE(source->locked().ready());
  const core::LockedKey key = source->locked().ready_state()->key;
  // The id and the key go into the recovery file below, so both are fetched before the engine
  // closes.
  auto key_id = source->read([](core::Connection& conn) { return core::meta_get(conn, "locked_key_id"); });
  ASSERT_TRUE(key_id && *key_id);
  source->close();
  source.reset();
  // The folder travelled without the key it was locked with; its recovery file has the copy.
  fs::remove(state_ / core::kLockedKeyFileName);
  const core::RootKey root = core::restored_test::restored_test_root(7);
  put_restore_file(state_ / core::kRecoveryFileName,
                   core::recovery_file_text(core::restored_test::restored_test_record(root, false),
                                            std::vector{core::restored_test::restored_test_copy(
                                                root, core::restored_test::restored_root_hex(root), **key_id, key)}));
  struct Case {
    const char* name;
    std::optional<std::string> words;
    std::optional<std::string> reason;
    bool unopened;
  };
  // Without words the copy opens with its locked part closed and gives no reason, as nothing was
  // tried and refused. Wrong words take the fallback to open_path, which sets the reason. The
  // right words open the part, and its one entry, "A day", is counted.
  for (const Case& c : {
           Case{"no words", std::nullopt, std::nullopt, true},
           Case{"wrong words", std::string(core::restored_test::kOtherRestoredWords),
                "Those words or that password do not open this folder's End-to-end keys.", true},
           Case{"the words", std::string(core::restored_test::kRestoredWords), std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty staging, so nothing an earlier case opened or left there can
    // help it.
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    RestoreOptions options;
    options.words = c.words;
    auto copy = copy_folder_database(state_, staging_, options);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->locked_reason, c.reason);
    EXPECT_EQ(copy->locked_unopened, c.unopened);
    auto count = copy->engine->locked_entry_count();
    ASSERT_TRUE(count);
    EXPECT_EQ(count->entries, c.unopened ? 0 : 1);
    // Closed here because the next round deletes the staging folder under it.
    copy->engine->close();
  }
}

TEST_F(FolderDatabaseCopyTest, ACopyReplacesWhatAnEarlierCopyLeftInTheStagingFolder) {
  auto source = restore_test::open_restore_engine(state_);
  ASSERT_TRUE(source);
  source.reset();
  // Unusable bytes where the copy will go: the test passes only if they are overwritten, since
  // keeping them would fail the check.
  put_restore_file(staging_ / "database" / "main.sqlite", std::string(8192, 'x'));
  auto copy = copy_folder_database(state_, staging_, {});
  EXPECT_TRUE(copy) << copy.error();
}

}  // namespace
}  // namespace tw::folder
