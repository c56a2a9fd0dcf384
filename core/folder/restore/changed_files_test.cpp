/*
 * Checks the choice of edited files against a temporary folder, a hand-made manifest and a copy
 * that holds just collection rows. A test writes files through `put`, which also records their
 * hashes, then overwrites some of them directly so that disk and manifest disagree. What
 * `changed_files_over_copy` returns is compared as "id:path" strings or as settings pairs, in
 * listing order.
 */
#include "core/folder/restore/changed_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tarnwick-core/storage/sha256.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// The id doubles as the name, and the other fields keep their defaults, which the tests count on
// to make a mirrored collection.
core::CollectionRow changed_test_collection(std::string id) {
  core::CollectionRow c;
  c.id = std::move(id);
  c.name = c.id;
  return c;
}

// The three members at the end are the three inputs of the function under test. Files must go
// under the "f" folder, since that is the root `changed` reads from.
class ChangedFilesTest : public ::testing::Test {
 protected:
  // Writes the file and, when `recorded`, records its bytes in the manifest as the folder wrote them.
  void put(const std::string& rel, std::string_view bytes, bool recorded = true) {
    tw::testing::write_file(dir_ / "f" / rel, bytes);
    if (!recorded) return;
    FileRec record;
    record.id = rel;  // one item per path: an item moved to another path leaves the old one
    record.sha256 = core::sha256_hex(bytes);
    folder_index_set(info_.manifest_index, rel, std::move(record));
  }
  // The collection file is recorded like any other, but its hash plays no part in the results:
  // just its "id" is read.
  void tie(const std::string& folder, std::string_view id) {
    put("Collections/" + folder + "/_collection.json", "{\"id\":\"" + std::string(id) + "\",\"name\":\"n\"}");
  }
  // Reads the folder afresh on each call, so a test can change files or the manifest up to the
  // moment it asks.
  ChangedFiles changed() const { return changed_files_over_copy(FolderSource(dir_ / "f"), info_, copy_); }
  std::vector<std::string> entry_paths() const {
    std::vector<std::string> out;
    for (const ChangedEntryFile& f : changed().entry_files) out.push_back(f.collection_id + ":" + f.path);
    return out;
  }

  tw::testing::TempDir dir_;
  FolderInfo info_;
  core::AccountSnapshot copy_;
};

TEST_F(ChangedFilesTest, OnlyEntryFilesWhoseBytesChangedSinceTheFolderWroteThem) {
  copy_.collections.push_back(changed_test_collection("c1"));
  tie("Books", "c1");
  put("Collections/Books/Same.md", "# Same\n");
  put("Collections/Books/Edited.md", "# Old\n");
  // Written past `put`, so the manifest still holds the hash of "# Old" while the disk holds "#
  // New".
  tw::testing::write_file(dir_ / "f" / "Collections/Books/Edited.md", "# New\n");
  put("Collections/Books/LineEnds.md", "a\nb\n");
  // The text is the same apart from its line ends; the hash is of raw bytes, so this counts as an
  // edit.
  tw::testing::write_file(dir_ / "f" / "Collections/Books/LineEnds.md", "a\r\nb\r\n");
  put("Collections/Books/New.md", "# New\n", false);
  // A new modification time alone is no edit.
  fs::last_write_time(dir_ / "f" / "Collections/Books/Same.md",
                      fs::last_write_time(dir_ / "f" / "Collections/Books/Same.md") + std::chrono::hours(5));

  EXPECT_EQ(entry_paths(), (std::vector<std::string>{"c1:Collections/Books/Edited.md",
                                                     "c1:Collections/Books/LineEnds.md", "c1:Collections/Books/New.md"}));
}

TEST_F(ChangedFilesTest, OnlyCollectionsTheFolderMirrorsAddFiles) {
  std::vector<core::CollectionRow> rows;
  // The reference from `emplace_back` may dangle after the next one grows the vector, so each is
  // used within its own statement.
  auto row = [&](std::string id) -> core::CollectionRow& { return rows.emplace_back(changed_test_collection(id)); };
  row("hidden").hidden = true;
  row("ask").ai = core::AiAccess::Ask;
  row("local").ai = core::AiAccess::Local;
  row("none").ai = core::AiAccess::None;
  row("database").folder = core::CollectionFolder::Database;
  row("out").folder = core::CollectionFolder::Out;
  row("trashed").deleted_at = 5;
  row("live");
  copy_.collections = rows;
  for (const core::CollectionRow& c : rows) {
    tie(c.id, c.id);
    put("Collections/" + c.id + "/Entry.md", "x", false);
  }
  // A well-formed id that the copy does not know ties the folder to nothing.
  tie("missing", "missing");
  put("Collections/missing/Entry.md", "x", false);
  put("Collections/NoFile/Entry.md", "x", false);
  // Text that does not parse and, below, an id that is a number both give no id, so their entry
  // files are left out although they are unrecorded.
  put("Collections/BadJson/_collection.json", "{\"id\":");
  put("Collections/BadJson/Entry.md", "x", false);
  put("Collections/NumberId/_collection.json", "{\"id\":7}");
  put("Collections/NumberId/Entry.md", "x", false);

  EXPECT_EQ(entry_paths(), std::vector<std::string>{"live:Collections/live/Entry.md"});
}

TEST_F(ChangedFilesTest, TwoFoldersOfOneCollectionBothAddTheirFiles) {
  copy_.collections.push_back(changed_test_collection("c1"));
  tie("Books", "c1");
  tie("Books 2", "c1");
  put("Collections/Books/A.md", "a", false);
  put("Collections/Books 2/B.md", "b", false);
  EXPECT_EQ(entry_paths(),
            (std::vector<std::string>{"c1:Collections/Books/A.md", "c1:Collections/Books 2/B.md"}));
}

TEST_F(ChangedFilesTest, SettingsFilesWinOnlyWhenEdited) {
  put("Settings/Same.json", "{\"a\":1}");
  put("Settings/Edited.json", "{\"a\":1}");
  tw::testing::write_file(dir_ / "f" / "Settings/Edited.json", "{\"a\":2}");
  put("Settings/New.json", "{\"a\":3}", false);
  // Kept in a variable so that all the checks below look at one result; a call per check would
  // read the folder again.
  const ChangedFiles files = changed();
  ASSERT_EQ(files.settings.size(), 2u);
  EXPECT_EQ(files.settings[0].first, "Edited");
  EXPECT_EQ(files.settings[1].first, "New");
  EXPECT_EQ(files.settings[1].second.find("a")->as_uint(), 3u);
}

TEST_F(ChangedFilesTest, WithoutAManifestEveryFileCounts) {
  copy_.collections.push_back(changed_test_collection("c1"));
  tie("Books", "c1");
  put("Collections/Books/A.md", "a");
  put("Settings/S.json", "{}");
  // `put` recorded both files with matching hashes, so clearing the index is what makes them
  // count.
  info_.manifest_index = ManifestIndex{};
  const ChangedFiles files = changed();
  EXPECT_EQ(files.entry_files, (std::vector<ChangedEntryFile>{{"c1", "Collections/Books/A.md"}}));
  ASSERT_EQ(files.settings.size(), 1u);
  EXPECT_EQ(files.settings[0].first, "S");
}

}  // namespace
}  // namespace tw::folder
