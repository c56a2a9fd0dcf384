// The backup listing, the look-up by name and the work-folder file operations, on real folders
// whose file times are set outright.
#include "core/folder/goback/backups.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// A file time `ms` milliseconds after 1970 (negative: before).
fs::file_time_type backup_time_at(int64_t ms) {
  // The epoch of file_clock is left to the library, so a bare count of milliseconds cannot be
  // handed to it: the count goes in as a system time since 1970, and from_sys shifts it to the
  // file clock's own epoch.
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
}

std::vector<std::string> listed_names(const fs::path& app_data) {
  std::vector<std::string> names;
  for (const BackupInfo& row : list_backups(app_data)) names.push_back(row.name);
  return names;
}

TEST(BackupNameRule, KindComesFromTheNameByteForByte) {
  // The edges of the rule: `hourly-.sqlite` has nothing between prefix and ending and still
  // counts, `hourly.sqlite` lacks the hyphen and does not, and capitals at either end are enough
  // to lose the kind.
  struct Case {
    std::string_view name;
    std::optional<std::string_view> kind;
  };
  for (const Case& c : {Case{"hourly-2024-05-01-10.sqlite", "hourly"}, Case{"daily-2024-05-01.sqlite", "daily"},
                        Case{"hourly-.sqlite", "hourly"}, Case{"daily-.sqlite", "daily"},
                        Case{"daily.sqlite", std::nullopt}, Case{"weekly-1.sqlite", std::nullopt},
                        Case{"daily-1.sqlite.bak", std::nullopt}, Case{"daily-1.SQLITE", std::nullopt},
                        Case{"Hourly-1.sqlite", std::nullopt}, Case{"hourly.sqlite", std::nullopt},
                        Case{"before-locked-1.sqlite", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(backup_kind(c.name), c.kind) << c.name;
  }
}

TEST(BackupListing, ListsByTimeThenNameAndSkipsWhatIsNoBackup) {
  tw::testing::TempDir dir;
  const fs::path backups = backups_folder(dir.path());
  // The five names that break the rule carry the newest time of the table, 1'900'000'000'000, so
  // one let through by mistake would head the list. hourly-a and hourly-b share a time to force
  // the tie-break by name.
  const struct {
    std::string_view name;
    int64_t at_ms;
  } files[] = {{"hourly-a.sqlite", 1'700'000'000'000}, {"hourly-b.sqlite", 1'700'000'000'000},
               {"daily-new.sqlite", 1'800'000'000'123}, {"hourly-.sqlite", 1'600'000'000'000},
               {"daily-old.sqlite", -5'000}, {"daily.sqlite", 1'900'000'000'000},
               {"weekly-1.sqlite", 1'900'000'000'000}, {"daily-1.sqlite.bak", 1'900'000'000'000},
               {"daily-1.SQLITE", 1'900'000'000'000}, {"before-locked-1.sqlite", 1'900'000'000'000}};
  for (const auto& f : files) {
    tw::testing::write_file(backups / f.name, "12345");
    // The time is set after the writing, since writing the file would replace it with the present
    // moment.
    fs::last_write_time(backups / f.name, backup_time_at(f.at_ms));
  }
  // The locked copies are not backups of their own, and a folder of a backup's name is listed.
  tw::testing::write_file(locked_backups_folder(dir.path()) / "hourly-z.sqlite", "x");
  fs::create_directory(backups / "hourly-dir.sqlite");
  fs::last_write_time(backups / "hourly-dir.sqlite", backup_time_at(1'650'000'000'000));
  fs::last_write_time(locked_backups_folder(dir.path()), backup_time_at(1'000));

  const std::vector<BackupInfo> rows = list_backups(dir.path());
  EXPECT_EQ(listed_names(dir.path()),
            (std::vector<std::string>{"daily-new.sqlite", "hourly-b.sqlite", "hourly-a.sqlite", "hourly-dir.sqlite",
                                      "hourly-.sqlite", "daily-old.sqlite"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (BackupInfo{"daily-new.sqlite", "daily", 1'800'000'000'123, 5}));
  EXPECT_EQ(rows[1].kind, "hourly");
  EXPECT_EQ(rows[5].at, 0) << "a time before 1970 lists as 0";
  // What a folder reports as its size depends on the file system, so the expected number is read
  // with stat instead of being written down.
  struct stat dir_stat {};
  ASSERT_EQ(::stat((backups / "hourly-dir.sqlite").c_str(), &dir_stat), 0);
  EXPECT_EQ(rows[3].bytes, static_cast<uint64_t>(dir_stat.st_size)) << "a folder lists with the size it reports";
}

// The byte 0xFF cannot occur in UTF-8, so the listing shows EF BF BD, which is U+FFFD, in its
// place. A listed name may therefore differ from the one on disk.
TEST(BackupListing, NameThatIsNotUtf8IsListedWithReplacementCharacters) {
  tw::testing::TempDir dir;
  tw::testing::write_file(backups_folder(dir.path()) / "hourly-\xff.sqlite", "db");
  EXPECT_EQ(listed_names(dir.path()), std::vector<std::string>{"hourly-\xEF\xBF\xBD.sqlite"});
  EXPECT_EQ(find_backup(dir.path(), "hourly-\xff.sqlite"), std::nullopt);
}

// No `backups` in the data folder, no data folder at all, and a plain file where the folder
// belongs give the same empty answer.
TEST(BackupListing, MissingOrUnreadableBackupsFolderListsNothing) {
  tw::testing::TempDir dir;
  EXPECT_TRUE(list_backups(dir.path()).empty());
  EXPECT_TRUE(list_backups(dir / "no-such-folder").empty());
  tw::testing::write_file(dir / "backups", "a file, not a folder");
  EXPECT_TRUE(list_backups(dir.path()).empty());
  EXPECT_EQ(find_backup(dir.path(), "hourly-1.sqlite"), std::nullopt);
}

// An entry whose time and size cannot be read is left out with a line that says why, and the
// listing goes on with the rest; a folder of backups that is there but cannot be read says so.
TEST(BackupListing, AnEntryThatCannotBeReadIsSkippedWithItsReasonAndTheRestIsListed) {
  tw::testing::TempDir dir;
  const fs::path backups = backups_folder(dir.path());
  tw::testing::write_file(backups / "hourly-a.sqlite", "12345");
  fs::last_write_time(backups / "hourly-a.sqlite", backup_time_at(1'700'000'000'000));
  // The target is never written, so following this link ends in "No such file or directory"; the
  // next link names itself and can never be resolved.
  fs::create_symlink(backups / "gone.sqlite", backups / "hourly-gone.sqlite");
  fs::create_symlink(backups / "daily-loop.sqlite", backups / "daily-loop.sqlite");
  fs::create_symlink(backups / "gone.sqlite", backups / "weekly-gone.sqlite");  // no backup's name: not a word
  tw::testing::write_file(backups / "daily-z.sqlite", "123");
  fs::last_write_time(backups / "daily-z.sqlite", backup_time_at(1'800'000'000'000));

  const BackupListing listing = scan_backups(dir.path());
  EXPECT_EQ(listing.backups, (std::vector<BackupInfo>{{"daily-z.sqlite", "daily", 1'800'000'000'000, 3},
                                                      {"hourly-a.sqlite", "hourly", 1'700'000'000'000, 5}}));
  // The reasons come in name order, not in the order the links were made: daily-loop was created
  // after hourly-gone and stands first.
  EXPECT_EQ(listing.skipped, (std::vector<std::string>{"daily-loop.sqlite: Too many levels of symbolic links",
                                                       "hourly-gone.sqlite: No such file or directory"}));
  EXPECT_EQ(list_backups(dir.path()), listing.backups);

  struct Case {
    const char* what;
    bool make_file;
    std::vector<std::string> skipped;
  };
  for (const Case& c : {Case{"no folder", false, {}}, Case{"a file", true, {"backups: Not a directory"}}}) {
    tw::testing::TempDir other;
    if (c.make_file) tw::testing::write_file(other / "backups", "a file, not a folder");
    const BackupListing none = scan_backups(other.path());
    EXPECT_TRUE(none.backups.empty()) << c.what;
    EXPECT_EQ(none.skipped, c.skipped) << c.what;
  }
}

TEST(BackupLookup, FindsOnlyPlainRegularBackupFiles) {
  tw::testing::TempDir dir;
  const fs::path backups = backups_folder(dir.path());
  // Every name in this list gets a real file, so a refusal further down comes from the name rule
  // and not from a missing file: a space, an accented letter, a wrong ending and a wrong prefix
  // each turn one down.
  for (std::string_view name : {"hourly-1.sqlite", "daily-2024 05 01.sqlite", "daily-caf\xc3\xa9.sqlite",
                                "hourly-x.txt", "weekly-1.sqlite"}) {
    tw::testing::write_file(backups / name, "db");
  }
  fs::create_directory(backups / "hourly-x.sqlite");
  // This file lies one level above the backups and has a valid backup's name, so
  // `../hourly-outside.sqlite` would reach it if the name were simply joined to the folder.
  tw::testing::write_file(dir / "hourly-outside.sqlite", "db");
  struct Case {
    std::string_view name;
    bool found;
  };
  // `hourly-/../../hourly-outside.sqlite` begins and ends as a backup's name should, so the prefix
  // and the ending alone do not turn it down: the slash has to be refused as a character.
  for (const Case& c : {Case{"hourly-1.sqlite", true}, Case{"hourly-2.sqlite", false}, Case{"../x", false},
                        Case{"../hourly-outside.sqlite", false}, Case{"hourly-x.txt", false},
                        Case{"weekly-1.sqlite", false}, Case{"daily-2024 05 01.sqlite", false},
                        Case{"daily-caf\xc3\xa9.sqlite", false}, Case{"hourly-x.sqlite", false},
                        Case{"hourly-/../../hourly-outside.sqlite", false}, Case{"", false}}) {
    const auto found = find_backup(dir.path(), c.name);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(*found, backups / c.name);
    }
  }
  // The listing still shows what the look-up refuses.
  const std::vector<std::string> names = listed_names(dir.path());
  EXPECT_NE(std::find(names.begin(), names.end(), "daily-2024 05 01.sqlite"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "hourly-x.sqlite"), names.end());
  EXPECT_EQ(no_such_backup_text("../x"), "There is no backup called ../x. `twk go-back --list` lists them.");
}

// Both files are needed. hourly-2 has its main backup, but a folder stands where the locked copy
// belongs; hourly-3 has a regular locked copy, but no main backup of that name.
TEST(BackupLookup, LockedCopyOnlyWhenARegularFileBesideAUsableBackup) {
  tw::testing::TempDir dir;
  tw::testing::write_file(backups_folder(dir.path()) / "hourly-1.sqlite", "db");
  tw::testing::write_file(backups_folder(dir.path()) / "hourly-2.sqlite", "db");
  tw::testing::write_file(locked_backups_folder(dir.path()) / "hourly-1.sqlite", "locked");
  fs::create_directory(locked_backups_folder(dir.path()) / "hourly-2.sqlite");
  tw::testing::write_file(locked_backups_folder(dir.path()) / "hourly-3.sqlite", "locked without its main copy");
  EXPECT_EQ(find_locked_backup(dir.path(), "hourly-1.sqlite"), locked_backups_folder(dir.path()) / "hourly-1.sqlite");
  EXPECT_EQ(find_locked_backup(dir.path(), "hourly-2.sqlite"), std::nullopt);
  EXPECT_EQ(find_locked_backup(dir.path(), "hourly-3.sqlite"), std::nullopt);
}

TEST(BackupCopy, CopiesIntoANewFileAndNeverOverwrites) {
  tw::testing::TempDir dir;
  // 3 MiB and 17 bytes, 3145745 in all, is no multiple of a power-of-two block, so a copy made in
  // such blocks ends with a short one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which fits no power-of-two block, so blocks swapped or
  // written twice would show. Byte 2, for example, is 262 % 251 = 11.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  tw::testing::write_file(dir / "source", big);
  ASSERT_TRUE(copy_into_new_file(dir / "source", dir / "copy"));
  EXPECT_EQ(tw::testing::read_file(dir / "copy"), big);

  tw::testing::write_file(dir / "taken", "keep me");
  // An existing destination has to fail and also keep its content; checking the error alone would
  // miss a file emptied before the refusal.
  const auto onto_existing = copy_into_new_file(dir / "source", dir / "taken");
  ASSERT_FALSE(onto_existing);
  EXPECT_EQ(onto_existing.error(), std::errc::file_exists);
  EXPECT_EQ(tw::testing::read_file(dir / "taken"), "keep me");

  const auto missing = copy_into_new_file(dir / "no-source", dir / "copy2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "copy2")) << "nothing is created when the source cannot be read";
}

TEST(BackupWorkFolder, MadeOnceAndRemovedWholeWhenDropped) {
  tw::testing::TempDir dir;
  const fs::path work = new_work_folder_path(dir.path());
  EXPECT_TRUE(work.filename().native().starts_with("goback-tmp-"));
  // A UUID in text form is 36 characters, 32 hex digits and 4 hyphens, so with the 11 of the
  // prefix the name has 47.
  EXPECT_EQ(work.filename().native().size(), std::string_view("goback-tmp-").size() + 36);
  EXPECT_NE(work, new_work_folder_path(dir.path()));
  ASSERT_TRUE(create_work_folder(work));
  EXPECT_EQ(create_work_folder(work).error(), std::errc::file_exists);
  EXPECT_FALSE(create_work_folder(dir / "no-parent" / "work"));
  {
    // WorkFolder takes over a folder that exists already. At the closing brace `moved` goes first
    // and removes it with the file inside; `held`, emptied by the move, then has nothing to
    // remove.
    WorkFolder held(work);
    tw::testing::write_file(work / "main.sqlite", "copy");
    WorkFolder moved(std::move(held));
    EXPECT_TRUE(fs::exists(work / "main.sqlite")) << "a move hands the folder on without removing it";
  }
  EXPECT_FALSE(fs::exists(work));
}

TEST(BackupWorkFolder, LeftoversOfEarlierRunsAreRemovedAndNothingElse) {
  tw::testing::TempDir dir;
  // Only the prefix and the place decide: goback-tmp-1 is a folder and goback-tmp-2 a plain file,
  // and both go, while the same prefix inside `backups` stays because it is no direct entry of the
  // data folder.
  tw::testing::write_file(dir / "goback-tmp-1" / "main.sqlite", "old");
  tw::testing::write_file(dir / "goback-tmp-2", "a stray file");
  tw::testing::write_file(dir / "main.sqlite", "data");
  tw::testing::write_file(dir / "restore-tmp-1" / "x", "not ours");
  tw::testing::write_file(dir / "backups" / "goback-tmp-3", "not in the data folder itself");
  remove_leftover_work_folders(dir.path());
  EXPECT_FALSE(fs::exists(dir / "goback-tmp-1"));
  EXPECT_FALSE(fs::exists(dir / "goback-tmp-2"));
  EXPECT_TRUE(fs::exists(dir / "main.sqlite"));
  EXPECT_TRUE(fs::exists(dir / "restore-tmp-1" / "x"));
  EXPECT_TRUE(fs::exists(dir / "backups" / "goback-tmp-3"));
  // A missing data folder is among the ignored errors, so the call has to return without throwing.
  remove_leftover_work_folders(dir / "no-such-folder");
}

}  // namespace
}  // namespace tw::folder
