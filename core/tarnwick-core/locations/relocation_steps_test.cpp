/*
 * Checks the relocation steps by comparing error values and paths directly and by running the file
 * steps on real files in a temporary folder. Each test that touches the disk has its own folder,
 * so the tests do not depend on one another. Within a test, later checks often build on files that
 * earlier lines wrote or removed, so the order of the lines matters.
 */
#include "core/tarnwick-core/locations/relocation_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a test can name a nested file directly. The temporary
// stream closes at the end of its statement, so the bytes are on file before the next line looks
// at them.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(RelocationSteps, ErrorValues) {
  const RelocateError in_use = relocate_in_use_error("2 programs have your data open.");
  EXPECT_EQ(in_use.fix,
            "Close every Tarnwick window, twk and every Claude Code session, then try again. Nothing was changed.");
  EXPECT_TRUE(in_use.in_use);
  // Each pair holds the built value and the expected one. Equality covers all three fields, so
  // these cases also prove that in_use stays false for every builder but the one above.
  const std::vector<std::pair<RelocateError, RelocateError>> cases = {
      {relocate_error("m", "f"), {"m", "f", false}},
      {relocate_error_from_texts("The new folder cannot be inside the old one, or hold it.",
                                 "Pick a folder outside it. Nothing was changed."),
       {"The new folder cannot be inside the old one, or hold it.", "Pick a folder outside it. Nothing was changed.",
        false}},
      {relocate_unchanged_error("Could not carry the locked key file: gone."),
       {"Could not carry the locked key file: gone.", "Nothing was changed.", false}},
      {relocate_read_error("/x/y", std::make_error_code(std::errc::permission_denied)),
       {"Could not read /x/y: Permission denied.", "Nothing was changed.", false}},
      {copy_check_error("main.sqlite", "row 3 missing, page 7 bad"),
       {"The copy of main.sqlite did not pass its check: row 3 missing, page 7 bad.",
        "Nothing was changed: your data stays where it was.", false}},
      {copy_check_error_from("locked.sqlite", "file is not a database"),
       {"The copy of locked.sqlite did not pass its check: file is not a database.",
        "Nothing was changed: your data stays where it was.", false}},
      {copy_size_check_error("the files or their sizes differ"),
       {"The copy of your app data did not pass its check: the files or their sizes differ.",
        "Nothing was changed: your data stays where it was.", false}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << want.message;
}

TEST(RelocationSteps, MovingPath) {
  EXPECT_EQ(moving_path("/home/a/Data"), fs::path("/home/a/Data.moving"));
  // The trailing separator must not change the result: otherwise the last name would be empty and
  // the fallback name would be used inside Data.
  EXPECT_EQ(moving_path("/home/a/Data/"), fs::path("/home/a/Data.moving"));
  EXPECT_EQ(moving_path("/"), fs::path("/app-data.moving"));
  // An empty target has no parent either, so the staging path comes out relative.
  EXPECT_EQ(moving_path(""), fs::path("app-data.moving"));
}

TEST(RelocationSteps, FindMainSqlite) {
  struct File {
    std::string file_name;
    int n;
  };
  // "main.sqlite.moving" stands before the exact name to show that a matching beginning is not
  // enough, and the exact name appears twice to show that the first one, with n 3, wins.
  const std::vector<File> files = {{"vectors.sqlite", 1}, {"main.sqlite.moving", 2}, {"main.sqlite", 3},
                                   {"main.sqlite", 4}};
  const File* f = find_main_sqlite<File>(files);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->n, 3);
  // The span stops after two records, before the exact name, so there is nothing to find.
  EXPECT_EQ(find_main_sqlite<File>(std::span<const File>(files.data(), 2)), nullptr);
}

TEST(RelocationSteps, FindsAndCarriesTheLockedKey) {
  tw::testing::TempDir dir;
  const fs::path old_folder = dir.path() / "app" / "data";
  fs::create_directories(old_folder);
  // The data folder comes before its parent, and the checks below rely on that order.
  const std::vector<std::optional<fs::path>> candidates = {old_folder, old_folder.parent_path()};
  EXPECT_EQ(find_locked_key(candidates), std::nullopt);

  write(dir.path() / "app" / "locked.key", "secret-key-bytes");
  ::chmod((dir.path() / "app" / "locked.key").c_str(), 0644);
  // Only the parent folder holds a key at this point, so the search has to pass the first
  // candidate. The result is kept and carried further down.
  const auto found = find_locked_key(candidates);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir.path() / "app" / "locked.key");

  // Now both folders hold a key, and the earlier candidate must win.
  write(old_folder / "locked.key", "own");
  EXPECT_EQ(find_locked_key(candidates), old_folder / "locked.key");
  const std::vector<std::optional<fs::path>> none_first = {std::nullopt, old_folder.parent_path()};
  EXPECT_EQ(find_locked_key(none_first), dir.path() / "app" / "locked.key");

  const fs::path target = dir.path() / "new";
  fs::create_directories(target);
  auto carried = carry_locked_key(target, *found);
  ASSERT_TRUE(carried);
  // "secret-key-bytes" is 16 bytes long while the other key, "own", is 3, so the count also shows
  // which file was carried.
  EXPECT_EQ(*carried, 16u);
  // The source was set to 0644 above, so finding only owner read and write shows that the copy
  // does not keep the source's mode.
  EXPECT_EQ(fs::status(target / "locked.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto missing = carry_locked_key(target, dir.path() / "nothing");
  EXPECT_FALSE(missing);
}

TEST(RelocationSteps, CleanUpRemovesOnlyWhatItNames) {
  tw::testing::TempDir dir;
  const fs::path f = dir.path();
  // The mix has side files without their database, a staged database with its journal, and two
  // names that must survive. "main.sqlite.bak" would be lost if names were matched by their
  // beginning.
  for (std::string_view name : {"main.sqlite", "main.sqlite-wal", "locked.sqlite-shm", "locked.key",
                                "vectors.sqlite.moving", "vectors.sqlite.moving-journal", "keep.txt", "main.sqlite.bak"}) {
    write(f / name, "x");
  }
  remove_placed_databases(f);  // only some of the files are there: no report, the rest removed
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f)) left.push_back(e.path().filename().string());
  // A directory iterator gives entries in no promised order, so the names are sorted before they
  // are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep.txt", "main.sqlite.bak"}));

  write(f / "main.sqlite.moving", "x");
  write(f / "main.sqlite", "x");
  // This step takes the staged names only, so the database under its final name has to remain.
  remove_moving_databases(f);
  EXPECT_FALSE(fs::exists(f / "main.sqlite.moving"));
  EXPECT_TRUE(fs::exists(f / "main.sqlite"));

  write(f / "stage" / "a" / "b", "x");
  // No staging folder means nothing to do, and the existing folder must be untouched.
  remove_staging_folder(std::nullopt);
  EXPECT_TRUE(fs::exists(f / "stage"));
  remove_staging_folder(f / "stage");
  EXPECT_FALSE(fs::exists(f / "stage"));
  write(f / "new" / "x", "x");
  remove_folder_when(false, f / "new");
  EXPECT_TRUE(fs::exists(f / "new"));
  remove_folder_when(true, f / "new");
  EXPECT_FALSE(fs::exists(f / "new"));
}

TEST(RelocationSteps, UndoTargetFolder) {
  tw::testing::TempDir dir;
  const fs::path t = dir.path() / "Visible";
  // The nested file makes sure that emptying the folder also removes subfolders that are not
  // empty.
  write(t / "Books" / "Dune.md", "x");
  write(t / "note.md", "x");
  // When the visible folder does not move, the first flag wins even though the second says the
  // target was new.
  undo_target_folder(false, true, t);
  EXPECT_TRUE(fs::exists(t / "note.md"));
  undo_target_folder(true, false, t);  // existed before: emptied, kept
  EXPECT_TRUE(fs::is_directory(t));
  EXPECT_TRUE(fs::is_empty(t));
  write(t / "note.md", "x");
  undo_target_folder(true, true, t);  // made by the move: removed
  EXPECT_FALSE(fs::exists(t));
  // There is no result to compare: the call passes by returning without an exception when the
  // folder cannot be opened.
  undo_target_folder(true, false, dir.path() / "missing");  // cannot be listed: left alone
}

TEST(RelocationSteps, LinkKnownAttachment) {
  tw::testing::TempDir dir;
  const fs::path old_visible = dir.path() / "old";
  const fs::path root = dir.path() / "app.moving" / "Attachments";
  const fs::path dest = dir.path() / "newvis";
  write(old_visible / "Attachments" / "2026-01" / "a.png", "same");
  write(root / "2026-01" / "a.png", "same");
  // "differs" and "other!!" are both 7 bytes long, so the size check passes and only the digest
  // can tell them apart.
  write(old_visible / "Attachments" / "2026-01" / "b.png", "differs");
  write(root / "2026-01" / "b.png", "other!!");
  // The bytes match the stored a.png, but the file lies outside "Attachments", so it must not be
  // linked.
  write(old_visible / "Books" / "a.png", "same");
  // A stored name that is a link cannot be made read-only as itself: the photo is copied.
  write(old_visible / "Attachments" / "2026-01" / "c.png", "same");
  write(dir.path() / "elsewhere.png", "same");
  fs::create_symlink(dir.path() / "elsewhere.png", root / "2026-01" / "c.png");
  // A hard link needs an existing parent folder. With these in place, a false answer for the files
  // in them comes from the step's own checks and not from a missing folder.
  fs::create_directories(dest / "Attachments" / "2026-01");
  fs::create_directories(dest / "Books");

  auto count = std::make_shared<uint64_t>(0);
  LinkCallback link = link_known_attachment(old_visible, true, root, count);
  struct Case {
    fs::path source, destination;
    bool linked;
  };
  // Only the first case meets every condition. gone.png exists on neither side, and elsewhere.png
  // lies outside the old visible folder, so its relative path begins with "..".
  const std::vector<Case> cases = {
      {old_visible / "Attachments" / "2026-01" / "a.png", dest / "Attachments" / "2026-01" / "a.png", true},
      {old_visible / "Attachments" / "2026-01" / "b.png", dest / "Attachments" / "2026-01" / "b.png", false},
      {old_visible / "Attachments" / "2026-01" / "c.png", dest / "Attachments" / "2026-01" / "c.png", false},
      {old_visible / "Books" / "a.png", dest / "Books" / "a.png", false},
      {old_visible / "Attachments" / "2026-01" / "gone.png", dest / "Attachments" / "2026-01" / "gone.png", false},
      {dir.path() / "elsewhere.png", dest / "elsewhere.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link(c.source, c.destination), c.linked) << c.source;
  EXPECT_EQ(*count, 1u);
  // The two names are the stored one and the new one in the destination; the file in the old
  // visible folder remains a separate copy.
  EXPECT_EQ(fs::hard_link_count(root / "2026-01" / "a.png"), 2u);
  // The stored file refuses writes before it gets its second name: an edit in place through the
  // folder cannot change the photo store.
  EXPECT_EQ(fs::status(root / "2026-01" / "a.png").permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  // A link that cannot be made (the destination exists) answers not linked.
  EXPECT_FALSE(link(old_visible / "Attachments" / "2026-01" / "a.png", dest / "Attachments" / "2026-01" / "a.png"));
  // The failed second attempt must not raise the count.
  EXPECT_EQ(*count, 1u);

  // The source is the one that linked before and the destination name is free, so only the switch
  // can explain the refusal.
  LinkCallback off = link_known_attachment(old_visible, false, root, count);
  EXPECT_FALSE(off(old_visible / "Attachments" / "2026-01" / "a.png", dest / "x.png"));
  EXPECT_FALSE(never_link(old_visible / "Attachments" / "2026-01" / "a.png", dest / "y.png"));
}

TEST(RelocationSteps, SameFileContents) {
  tw::testing::TempDir dir;
  write(dir.path() / "a", "hello");
  write(dir.path() / "b", "hello");
  // The length is the same as "hello" and only the case of the last letter differs, so the digests
  // must decide; "hello!" below already fails on its size of 6 against 5.
  write(dir.path() / "c", "hellO");
  write(dir.path() / "d", "hello!");
  EXPECT_TRUE(same_file_contents(dir.path() / "a", dir.path() / "b"));
  EXPECT_FALSE(same_file_contents(dir.path() / "a", dir.path() / "c"));
  EXPECT_FALSE(same_file_contents(dir.path() / "a", dir.path() / "d"));
  // A missing file gives false, not an error, so a caller that links on true falls back to
  // copying.
  EXPECT_FALSE(same_file_contents(dir.path() / "a", dir.path() / "missing"));
}

}  // namespace
}  // namespace tw::core
