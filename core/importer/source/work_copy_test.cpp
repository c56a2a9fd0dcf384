/*
 * Runs the path guard and copy_to_work against real files in temporary folders. The copy tests
 * build a small database, copy it and then compare bytes, companions and error texts; two of them
 * also read the copy through read_v1_copy, to show that it is usable and that reading it leaves
 * the source alone. Each test has its own TempDir, so none depends on files left by another.
 */
#include "core/importer/source/work_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_copy_test_support.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

namespace fs = std::filesystem;
using tw::testing::read_file;
using tw::testing::write_file;

// The false cases are near misses: a longer name, a part in between, the reversed order and a
// "local" without its dot.
TEST(ImportStagingGuard, MatchesLocalThenImportInAnyCase) {
  struct Case {
    std::string path;
    bool under;
  };
  const Case cases[] = {
      {"/home/p/.local/import/v1.sqlite", true},
      {"/home/p/.LOCAL/Import/v1.sqlite", true},
      {"rel/.Local/IMPORT", true},
      {".local/import", true},
      {"/home/p/.local/importer/v1.sqlite", false},
      {"/home/p/.local/imports", false},
      {"/home/p/.local/work/v1.sqlite", false},
      {"/home/p/.local/x/import", false},
      {"/home/p/import/.local", false},
      {"/home/p/local/import", false},
      {"/home/p/.local/./import", true},  // "." is no component of its own
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_under_local_import(c.path), c.under) << c.path;
}

TEST(WorkCopy, CopiesTheDatabaseAndItsCompanionsAndRemovesStaleOnes) {
  tw::testing::TempDir dir;
  const fs::path source = dir / "app" / "v1.sqlite";
  test_support::make_v1_file(source, test_support::kSmallV1);
  const fs::path work = dir / "deep" / "work";
  // The source has no companions, so these two can only be leftovers; SQLite would otherwise take
  // the old -wal as belonging to the new copy.
  write_file(work / "v1.sqlite-wal", "stale");
  write_file(work / "v1.sqlite-shm", "stale");

  auto copy = copy_to_work(source, work);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(*copy, work / "v1.sqlite");
  // Equal bytes also show that the quick check, which opens the copy read-only, did not alter it.
  EXPECT_EQ(read_file(*copy), read_file(source));
  EXPECT_FALSE(fs::exists(work / "v1.sqlite-wal"));
  EXPECT_FALSE(fs::exists(work / "v1.sqlite-shm"));
}

TEST(WorkCopy, LeavesTheOriginalAsItWas) {
  tw::testing::TempDir dir;
  const fs::path source = dir / "app" / "v1.sqlite";
  test_support::make_v1_file(source, test_support::kSmallV1);
  // Bytes and time are taken before the copy, so the checks below cover both the copying and the
  // later read.
  const std::string bytes = read_file(source);
  const auto time = fs::last_write_time(source);
  auto copy = copy_to_work(source, dir / "work");
  ASSERT_TRUE(copy) << copy.error().text();
  ASSERT_TRUE(read_v1_copy(copy->string()));
  EXPECT_EQ(read_file(source), bytes);
  EXPECT_EQ(fs::last_write_time(source), time);
  EXPECT_EQ(tw::testing::count_regular_files(dir / "app"), 1u);  // no journal or -shm beside it
}

TEST(WorkCopy, BringsChangesStillInTheWriteAheadLog) {
  tw::testing::TempDir dir;
  const fs::path source = dir / "v1.sqlite";
  // The writer stays open, so its last changes are only in the -wal file.
  auto writer = core::Connection::open_read_write(source.string());
  ASSERT_TRUE(writer);
  // With wal_autocheckpoint=0 SQLite does not move the log into the main file by itself, so the
  // rows inserted next stay in the -wal.
  ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
  ASSERT_TRUE(writer->execute_batch(test_support::kSmallV1));
  // Guards the setup: without a -wal file here the test would pass without proving anything about
  // the log.
  ASSERT_TRUE(fs::exists(dir / "v1.sqlite-wal"));

  auto copy = copy_to_work(source, dir / "work");
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_TRUE(fs::exists(dir / "work" / "v1.sqlite-wal"));
  auto read = read_v1_copy(copy->string());
  ASSERT_TRUE(read) << read.error().text();
  // These rows were committed only to the log, so finding them shows that the -wal was copied and
  // read together with the database.
  EXPECT_EQ(read->rows("tags").size(), 1u);
  EXPECT_EQ(read->kv.at("schema_version"), "7");
}

TEST(WorkCopy, RefusesAndFailsAsItsCallersExpect) {
  tw::testing::TempDir dir;
  const fs::path source = dir / "v1.sqlite";
  test_support::make_v1_file(source, test_support::kSmallV1);

  // "Import" with a capital shows that the guard ignores case here too.
  auto staging = copy_to_work(source, dir / ".local" / "Import" / "work");
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().text(), "the work folder must not be inside .local/import (never write there)");
  // The guard comes before create_directories, so a refused call leaves not even the first folder
  // behind.
  EXPECT_FALSE(fs::exists(dir / ".local"));

  EXPECT_TRUE(copy_to_work(source, dir / ".local" / "importer"));

  auto no_name = copy_to_work(dir / "..", dir / "work");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().text(), "source path has no file name");

  // A regular file stands where a parent folder is needed, which makes create_directories fail.
  write_file(dir / "a-file", "x");
  auto blocked = copy_to_work(source, dir / "a-file" / "work");
  ASSERT_FALSE(blocked);
  // Only the message is compared, since the cause is the system's own wording and may differ
  // between platforms.
  EXPECT_EQ(blocked.error().message, "create " + (dir / "a-file" / "work").string());
  EXPECT_TRUE(blocked.error().cause.has_value());
}

// With no source file the old copy is removed, the quick check is skipped and the call still
// succeeds, so callers must not take a returned path as proof that a file exists.
TEST(WorkCopy, AMissingSourceRemovesTheStaleCopyAndGivesItsPath) {
  tw::testing::TempDir dir;
  write_file(dir / "work" / "gone.sqlite", "old copy");
  auto copy = copy_to_work(dir / "gone.sqlite", dir / "work");
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(*copy, dir / "work" / "gone.sqlite");
  EXPECT_FALSE(fs::exists(*copy));
}

TEST(WorkCopy, ADamagedCopyIsRefusedBeforeAnythingIsConverted) {
  tw::testing::TempDir dir;
  const fs::path source = dir / "v1.sqlite";
  // 300 rows with 200 characters of padding each come to over 60,000 bytes, so the middle of the
  // file lies far from the header in its first page.
  std::string values;
  for (int i = 0; i < 300; ++i) values += (i ? "," : "") + ("('" + std::to_string(i) + "', '{\"pad\":\"" + std::string(200, 'p') + "\"}')");
  test_support::make_v1_file(source, "CREATE TABLE t (id TEXT, doc TEXT); CREATE INDEX ti ON t(id); INSERT INTO t VALUES " + values + ";");
  std::string bytes = read_file(source);
  // Tear a page in the middle, as a copy taken during a write might.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = '\x5a';
  write_file(source, bytes);

  auto copy = copy_to_work(source, dir / "work");
  ASSERT_FALSE(copy);
  // The message names the source and not the copy, as that is the file the person knows.
  EXPECT_EQ(copy.error().message,
            "the copy of " + source.string() + " is damaged; close the older app and run import-v1 again.");
  EXPECT_TRUE(copy.error().cause.has_value());
}

}  // namespace
}  // namespace tw::importer
