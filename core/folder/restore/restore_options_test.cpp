/*
 * Checks the shared restore records from the outside: the exact JSON of a report, which options
 * count as a way in, the wording of errors, and the life of the staging folder. The JSON and error
 * tests compare whole literal texts, so a change of key order or wording shows up here. The
 * staging tests work on real files in a temporary folder and look at the disk before and after a
 * holder goes or a cleanup runs.
 */
#include "core/folder/restore/restore_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// Only the folder is set, so the expected text also pins the defaults: zero counts, empty lists,
// false flags and a null source. "unlockError" and "group" must be missing, which makes
// "canUnlock" the last key.
TEST(RestoreReportJson, FreshReportHoldsEveryKeyInOrderWithoutTheOptionalOnes) {
  RestoreReport report;
  report.folder = "/home/a/Tarnwick";
  EXPECT_EQ(restore_report_json(report),
            R"({"folder":"/home/a/Tarnwick","source":null,"dryRun":false,"collections":[],)"
            R"("other":{"collections":0,"properties":0,"tags":0,"globalCollections":0,"settings":0,"chats":0,)"
            R"("messages":0,"files":0,"keptNewer":0},"filesRead":0,"filesSkipped":[],"attachmentsFound":0,)"
            R"("attachmentsMissing":[],"sealed":[],"lockedKey":false,"notes":[],"desktopOnly":[],"canUnlock":false})");
}

TEST(RestoreReportJson, FilledReportWritesItsListsAndTheOptionalKeysLast) {
  RestoreReport report;
  // The quotes inside the folder name show that text values are escaped: `F "q"` has to come out
  // as `F \"q\"`.
  report.folder = "F \"q\"";
  report.source = RestoreSource::Files;
  report.dry_run = true;
  // The values are given in member order, which differs from the JSON: `true` stands last here but
  // is written as "new", ahead of the counts 1, 2 and 3.
  report.collections.push_back({"c1", "Books", 1, 2, 3, true});
  report.other.settings = 4;
  report.other.kept_newer = 1;
  report.files_read = 7;
  report.files_skipped = {"Collections/B/_collection.json: bad"};
  report.attachments_found = 2;
  report.attachments_missing = {"Attachments/a/x.png"};
  // One entry has an id and the next has none, so both shapes of a sealed element are covered; the
  // second must start directly with "name".
  report.sealed.push_back({"Diary", std::string("c2"), 5, false});
  report.sealed.push_back({"Lost", std::nullopt, 0, true});
  report.locked_key = true;
  report.notes = {"n"};
  report.can_unlock = true;
  report.unlock_error = "wrong words";
  report.group = "g1";
  EXPECT_EQ(restore_report_json(report),
            R"({"folder":"F \"q\"","source":"files","dryRun":true,)"
            R"("collections":[{"id":"c1","name":"Books","new":true,"add":1,"update":2,"unchanged":3}],)"
            R"("other":{"collections":0,"properties":0,"tags":0,"globalCollections":0,"settings":4,"chats":0,)"
            R"("messages":0,"files":0,"keptNewer":1},"filesRead":7,)"
            R"("filesSkipped":["Collections/B/_collection.json: bad"],"attachmentsFound":2,)"
            R"("attachmentsMissing":["Attachments/a/x.png"],)"
            R"("sealed":[{"id":"c2","name":"Diary","whole":false,"sealedFiles":5},)"
            R"({"name":"Lost","whole":true,"sealedFiles":0}],"lockedKey":true,"notes":["n"],"desktopOnly":[],)"
            R"("canUnlock":true,"unlockError":"wrong words","group":"g1"})");
  // The report above used `Files`; switching the source covers the other spelling, and a substring
  // is enough as the rest has already been compared.
  report.source = RestoreSource::Database;
  EXPECT_NE(restore_report_json(report).find(R"("source":"database")"), std::string::npos);
}

// Words and password are judged by different rules, so each row states both answers: a single
// blank is a password but not words. The combined check must be true as soon as either one is.
TEST(RestoreOptions, WaysIn) {
  struct Case {
    std::optional<std::string> words;
    std::optional<std::string> password;
    bool words_given;
    bool password_given;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {std::string(" \t\n "), std::nullopt, false, false},
      {std::string("\xE2\x80\x83"), std::nullopt, false, false},  // an em space is blank too
      {std::string(" abandon ability "), std::nullopt, true, false},
      {std::nullopt, std::string(""), false, false},
      {std::nullopt, std::string(" "), false, true},
      {std::string(""), std::string("pw"), false, true},
  };
  for (const Case& c : cases) {
    // The values go in by position: words, password, then the dry-run flag.
    const RestoreOptions options{c.words, c.password, false};
    SCOPED_TRACE(c.words.value_or("<none>") + "|" + c.password.value_or("<none>"));
    EXPECT_EQ(restore_words_given(options), c.words_given);
    EXPECT_EQ(restore_password_given(options), c.password_given);
    EXPECT_EQ(restore_has_way_in(options), c.words_given || c.password_given);
  }
}

// Runs through the kinds whose text is made here; `EngineFailed` has its own test below because it
// is not wrapped. For each row the engine error must carry the same text as its message.
TEST(RestoreError, DisplayTexts) {
  struct Case {
    RestoreError error;
    std::string text;
  };
  const Case cases[] = {
      {RestoreError::not_a_folder("/tmp/empty"),
       "/tmp/empty is not a Tarnwick folder: it has no .tarnwick/ database or manifest, no Collections/ with "
       "_collection.json files and no tarnwick.sqlite. Pick the folder that holds Collections/ and AGENTS.md."},
      {RestoreError::newer("folder", 2),
       "This folder was written by a newer Tarnwick (folder version 2; this app reads up to 1). Update the app, then "
       "restore again."},
      {RestoreError::newer("database", 7),
       "This folder was written by a newer Tarnwick (database version 7; this app reads up to 1). Update the app, "
       "then restore again."},
      {RestoreError::unreadable("the database does not open (x)."),
       "The folder's data could not be read: the database does not open (x)."},
      {RestoreError::same_account(),
       "This folder holds the account that is open now, so there is nothing to restore from it."},
      {RestoreError::io("No space left on device"), "No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restore_error_text(c.error), c.text);
    const EngineError shown = restore_error_to_engine(c.error);
    EXPECT_EQ(shown.code, ErrorCode::Invalid);
    EXPECT_EQ(shown.message, c.text);
    // The fix is spelled out instead of using `kRestoreErrorFix`, so an accidental change of the
    // constant fails the test.
    EXPECT_EQ(shown.fix, "Check the folder path; run with --dry-run first.");
  }
}

TEST(RestoreError, EngineFailureIsHandedOnUnchanged) {
  // The code is `Storage`, not the `Invalid` that wrapping would give, and the fix differs from
  // the shared one, so any wrapping would be noticed by the comparison.
  const EngineError busy = EngineError::make(ErrorCode::Storage, "The database is busy: x.", "Try again.");
  const RestoreError error = RestoreError::engine_failed(busy);
  EXPECT_EQ(restore_error_text(error), "The database is busy: x.");
  EXPECT_EQ(restore_error_to_engine(error), busy);
}

// A generated name must pass the checker, which ties the two functions together. The rejected
// names each break one rule: no digits at all, upper-case digits at the right length of 32, and a
// foreign prefix with valid digits.
TEST(StagingFolder, NameIsThePrefixAndThirtyTwoLowerHexDigits) {
  const std::string a = new_staging_folder_name();
  const std::string b = new_staging_folder_name();
  EXPECT_TRUE(is_staging_folder_name(a)) << a;
  // Holds because the names are random; two equal version-4 UUIDs in a row are practically
  // impossible.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), std::string("restore-tmp-").size() + 32);
  EXPECT_FALSE(is_staging_folder_name("restore-tmp-"));
  EXPECT_FALSE(is_staging_folder_name("restore-tmp-0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_staging_folder_name("goback-tmp-0123456789abcdef0123456789abcdef"));
}

TEST(StagingFolder, IsRemovedWithItsContentsWhenItsHolderGoes) {
  tw::testing::TempDir dir;
  // Declared outside the block so that the path can still be checked once both holders are gone.
  fs::path made;
  {
    // "data" does not exist yet, so this also shows that `create` makes the data folder.
    auto staging = StagingFolder::create(dir / "data");
    ASSERT_TRUE(staging) << restore_error_text(staging.error());
    made = staging->path();
    EXPECT_EQ(made.parent_path(), dir / "data");
    EXPECT_TRUE(is_staging_folder_name(made.filename().string()));
    tw::testing::write_file(made / "database" / "main.sqlite", "x");
    // After the move two holders exist but only `moved` owns the folder. At the end of the block
    // `moved` deletes it, and the emptied one inside `staging` does nothing.
    StagingFolder moved = std::move(*staging);
    EXPECT_EQ(moved.path(), made);
    EXPECT_TRUE(fs::exists(made / "database" / "main.sqlite"));
  }
  EXPECT_FALSE(fs::exists(made));
  // Only the staging folder goes; the data folder stays, even though `create` made it.
  EXPECT_TRUE(fs::exists(dir / "data"));
}

TEST(StagingFolder, ADataFolderThatCannotBeMadeIsAnIoError) {
  tw::testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so the data folder cannot be made below
  // it.
  tw::testing::write_file(dir / "file", "x");
  auto staging = StagingFolder::create(dir / "file" / "data");
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().kind, RestoreError::Kind::Io);
  // The wording comes from the system, so the test asks only that there is some.
  EXPECT_FALSE(staging.error().text.empty());
}

// Puts two folders that must go beside several things that must stay: a plain file, a folder with
// another prefix, a file carrying the right prefix and a link to a folder outside.
TEST(StagingFolder, StaleFoldersAreRemovedAndNothingElse) {
  tw::testing::TempDir dir;
  const fs::path data = dir / "data";
  tw::testing::write_file(data / "restore-tmp-0123456789abcdef0123456789abcdef" / "files" / "main.sqlite", "x");
  // Not a name that `new_staging_folder_name` could make, yet it is removed, since the cleanup
  // looks at the prefix alone.
  tw::testing::write_file(data / "restore-tmp-odd" / "x", "x");
  tw::testing::write_file(data / "main.sqlite", "keep");
  tw::testing::write_file(data / "goback-tmp-1" / "x", "keep");
  // The prefix alone is not enough: the cleanup skips whatever is not a folder.
  tw::testing::write_file(data / "restore-tmp-file", "a file, not a folder");
  // A link of that name leads out of the data folder: what it points to is never touched.
  tw::testing::write_file(dir / "outside" / "precious", "keep");
  fs::create_directory_symlink(dir / "outside", data / "restore-tmp-link");

  remove_stale_staging_folders(data);

  EXPECT_FALSE(fs::exists(data / "restore-tmp-0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(fs::exists(data / "restore-tmp-odd"));
  EXPECT_TRUE(fs::exists(data / "main.sqlite"));
  EXPECT_TRUE(fs::exists(data / "goback-tmp-1" / "x"));
  EXPECT_TRUE(fs::exists(data / "restore-tmp-file"));
  // Reads the content through the real path, so it would fail if the cleanup had followed the link
  // and emptied its target.
  EXPECT_EQ(tw::testing::read_file(dir / "outside" / "precious"), "keep");
  remove_stale_staging_folders(dir / "missing");  // a folder that cannot be listed is no error
}

}  // namespace
}  // namespace tw::folder
