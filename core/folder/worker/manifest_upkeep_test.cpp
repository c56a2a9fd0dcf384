/*
 * Tests the manifest's upkeep on a real temporary folder: telling edited files from untouched
 * ones, removing an item's file and its emptied folder, and saving the manifest. Files that should
 * have a record go in through write_folder_file, while write_file puts bytes on disk behind the
 * worker's back. Modification times are set by hand where the result depends on them, and now_ms
 * is passed in, so the 3 s rule can be tested to the millisecond.
 */
#include "core/folder/worker/manifest_upkeep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/file_writer_test_support.h"
#include "core/testing/file_bytes.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using test_support::WorkerInTempFolder;
using tw::testing::read_file;
using tw::testing::write_file;

constexpr int64_t kUpkeepNow = 1'791'702'000'000;

// Sets the file's modification time to exactly `ms` since 1970.
void set_file_time_ms(const fs::path& path, int64_t ms) {
  // The remainder becomes nanoseconds: 1'791'701'940'001 ms gives 1'791'701'940 s and 1'000'000
  // ns.
  const timespec at{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  const std::array<timespec, 2> times = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

// Walks one file through the outcomes of file_state. The steps build on each other: the record
// stays as the second write left it, and only the file on disk changes after that.
TEST(FolderManifestUpkeep, FileStateTellsEditsFromTheRecord) {
  WorkerInTempFolder f;
  const std::string path = "Collections/Books/Dune.md";
  write_folder_file(f.worker, path, "# Dune\n", FileKind::Entry, "e1", true, kUpkeepNow);
  const int64_t written_at = kUpkeepNow - 60'000;
  set_file_time_ms(f.at(path), written_at);
  // The first write left the file with the clock's time. Writing the same bytes again brings the
  // hand-set time into the record, which the next check confirms before the rest relies on it.
  write_folder_file(f.worker, path, "# Dune\n", FileKind::Entry, "e1", true, kUpkeepNow);  // records the time
  ASSERT_EQ(folder_index_record(f.worker.manifest, path)->mtime, written_at);

  // The file is 60 s old and its stamp matches the record, so it is not read.
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Unchanged);
  EXPECT_EQ(file_state(f.worker, "../Dune.md", kUpkeepNow), FileState::Unknown);
  write_file(f.at("Collections/Books/Emma.md"), "# Emma\n");
  EXPECT_EQ(file_state(f.worker, "Collections/Books/Emma.md", kUpkeepNow), FileState::Unknown);  // no record

  // Same length, same time, but the time is within 3 s of now: the content is hashed.
  write_file(f.at(path), "# Dusk\n");
  set_file_time_ms(f.at(path), written_at);
  // "# Dusk" and "# Dune" have equal length, so only the hash can tell them apart. The age is
  // exactly 3'000 ms and the comparison is strict, so the file is still read.
  EXPECT_EQ(file_state(f.worker, path, written_at + 3'000), FileState::Edited);
  // Older than 3 s with the same time and length, the stamp is trusted and the file not read.
  EXPECT_EQ(file_state(f.worker, path, written_at + 3'001), FileState::Unchanged);
  // A new time or length is always read.
  set_file_time_ms(f.at(path), written_at + 1);
  // One millisecond off the recorded time is enough to have the file read, and the hash then shows
  // the edit.
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Edited);
  write_file(f.at(path), "# Dune\n");
  // The time differs from the record but the content is the recorded one again, so a new time
  // alone is not an edit.
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Unchanged);

  // No plain file: gone, a folder, or a link (never followed).
  fs::remove(f.at(path));
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Unknown);
  fs::create_directory(f.at(path));
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Unknown);
  fs::remove(f.at(path));
  // Holds the recorded content on purpose: if the link were followed, the hash would match and the
  // answer would be Unchanged.
  write_file(f.at("other.md"), "# Dune\n");
  fs::create_symlink(f.at("other.md"), f.at(path));
  EXPECT_EQ(file_state(f.worker, path, kUpkeepNow), FileState::Unknown);
}

// Removes three items in turn, so that the parent folder is first still in use, then empty, then
// the root itself.
TEST(FolderManifestUpkeep, RemovingAnItemsFileTidiesItsFolderButNeverTheRoot) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, "Collections/Books/Dune.md", "# Dune\n", FileKind::Entry, "e1", true, kUpkeepNow);
  write_folder_file(f.worker, "Collections/Books/Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kUpkeepNow);
  write_folder_file(f.worker, "AGENTS.md", "# Agents\n", FileKind::Agents, "agents", false, kUpkeepNow);
  f.worker.seal_cache["e1"] = "abc";
  // The writes above set this flag, so it is cleared to show that the removal sets it again.
  f.worker.manifest_changed = false;

  remove_item_file(f.worker, FileKind::Entry, "e1");
  EXPECT_FALSE(fs::exists(f.at("Collections/Books/Dune.md")));
  EXPECT_TRUE(fs::exists(f.at("Collections/Books")));  // Emma is still there
  EXPECT_FALSE(f.worker.seal_cache.contains("e1"));
  EXPECT_TRUE(f.worker.manifest_changed);

  remove_item_file(f.worker, FileKind::Entry, "e2");
  EXPECT_FALSE(fs::exists(f.at("Collections/Books")));
  EXPECT_TRUE(fs::exists(f.at("Collections")));  // only one level goes

  // This file lies directly in the root, so the parent clean-up has to stop there.
  remove_item_file(f.worker, FileKind::Agents, "agents");
  EXPECT_FALSE(fs::exists(f.at("AGENTS.md")));
  EXPECT_TRUE(fs::is_directory(f.worker.root));
  EXPECT_TRUE(f.worker.manifest.files.empty());

  // An item the index does not know only loses its seal-cache line.
  f.worker.seal_cache["e7"] = "abc";
  f.worker.manifest_changed = false;
  // A file with no record, at a path the worker once used. It must survive, because removal goes
  // by the path the index holds for the id, and e7 has none.
  write_file(f.at("Collections/Books/Dune.md"), "# Dune\n");
  remove_item_file(f.worker, FileKind::Entry, "e7");
  EXPECT_FALSE(f.worker.seal_cache.contains("e7"));
  EXPECT_FALSE(f.worker.manifest_changed);
  EXPECT_TRUE(fs::exists(f.at("Collections/Books/Dune.md")));
}

// The folder behind the link is empty at its inner level, so following the link would delete
// something outside the root.
TEST(FolderManifestUpkeep, EmptyParentRemovalStopsAtTheRootAndAtLinks) {
  WorkerInTempFolder f;
  fs::create_directories(f.at("Empty"));
  fs::create_directories(f.outside("elsewhere/inner"));
  fs::create_directory_symlink(f.outside("elsewhere"), f.at("Away"));

  remove_empty_parent(f.worker, f.at("x.md"));  // the root itself
  // The parent is compared with worker.root as well as canonical_root, so the root is recognised
  // in either spelling.
  remove_empty_parent(f.worker, f.worker.root / "x.md");
  remove_empty_parent(f.worker, f.at("Away/inner/x.md"));  // leads out of the folder
  // Here the parent is the link itself, which has to stay even though it is not a real folder.
  remove_empty_parent(f.worker, f.at("Away/x.md"));
  EXPECT_TRUE(fs::is_directory(f.worker.root));
  EXPECT_TRUE(fs::is_directory(f.outside("elsewhere/inner")));
  EXPECT_TRUE(fs::is_symlink(f.at("Away")));

  // The ordinary case, showing that an empty folder inside the root does go.
  remove_empty_parent(f.worker, f.at("Empty/x.md"));
  EXPECT_FALSE(fs::exists(f.at("Empty")));
}

TEST(FolderManifestUpkeep, TheManifestIsSavedCompactInByteOrder) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, "Chats/x.md", "x", FileKind::Chat, "c1", false, kUpkeepNow);
  int n = 0;
  // Written out of order on purpose. In bytes "B" (0x42) sorts before "a" (0x61), "a.md" before
  // "a/z.md" because "." (0x2E) is below "/" (0x2F), and the two-byte letter starting with 0xC3
  // comes last.
  for (std::string_view name : {"b.md", "a/z.md", "B.md", "\xC3\xA9.md", "a.md"}) {
    write_folder_file(f.worker, "Attachments/" + std::string(name), name, FileKind::Attachment,
                      "a" + std::to_string(++n), false, kUpkeepNow);
  }
  write_folder_file(f.worker, "AGENTS.md", "# Agents\n", FileKind::Agents, "agents", false, kUpkeepNow);
  ASSERT_TRUE(f.worker.manifest_changed);
  ASSERT_TRUE(save_manifest_now(f.worker));
  EXPECT_FALSE(f.worker.manifest_changed);

  const std::string text = read_file(f.at(".tarnwick/manifest.json"));
  EXPECT_EQ(text, manifest_text(f.worker.manifest));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  std::vector<size_t> at;
  for (std::string_view path : {"AGENTS.md", "Attachments/B.md", "Attachments/a.md", "Attachments/a/z.md",
                                "Attachments/b.md", "Attachments/\xC3\xA9.md", "Chats/x.md"}) {
    // The quotes and ":{" make the search match the path as a whole key; rising offsets then prove
    // the order in the text.
    at.push_back(text.find("\"" + std::string(path) + "\":{"));
    ASSERT_NE(at.back(), std::string::npos) << path;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));

  // Reading the text back must give the same records with no warning.
  auto loaded = manifest_from_bytes(text);
  EXPECT_EQ(loaded.index.files, f.worker.manifest.files);
  EXPECT_EQ(loaded.warning, std::nullopt);
}

// Blocks the dot-folder in two ways, first with a plain file and then with a link, and expects the
// flag to stay set until a save works.
TEST(FolderManifestUpkeep, AFailedSaveLeavesTheFlagForTheNextTry) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, "a.md", "a", FileKind::Entry, "e1", false, kUpkeepNow);
  write_file(f.at(".tarnwick"), "a file where the dot-folder belongs");
  EXPECT_FALSE(save_manifest_now(f.worker));
  EXPECT_TRUE(f.worker.manifest_changed);

  // A link planted at the dot-folder that leads out is never written through.
  fs::remove(f.at(".tarnwick"));
  fs::create_directories(f.outside("elsewhere"));
  fs::create_directory_symlink(f.outside("elsewhere"), f.at(".tarnwick"));
  EXPECT_FALSE(save_manifest_now(f.worker));
  EXPECT_TRUE(fs::is_empty(f.outside("elsewhere")));

  // Removes the link and not its target. With nothing left at that path, the save has to create
  // the dot-folder itself.
  fs::remove(f.at(".tarnwick"));
  EXPECT_TRUE(save_manifest_now(f.worker));
  EXPECT_FALSE(f.worker.manifest_changed);
}

}  // namespace
}  // namespace tw::folder
