/*
 * Exercises the listing, the checked copy, the tree copy, the path move and the photo linking on
 * real files in temporary folders. Two fixtures supply the trees: one an app data folder with
 * private names and links mixed in, the other a visible folder beside a photo store. Failures are
 * provoked through the copy hook, which spoils a copy before it is checked, or by putting a plain
 * file where a folder is needed. Cases that need two file systems skip themselves when the machine
 * offers just one.
 */
#include "core/tarnwick-core/locations/move_trees.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/tarnwick-core/storage/sha256.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

using tw::testing::read_file;
using tw::testing::write_file;

// A folder on another file system than the temporary folder (tmpfs), for moves and links that
// cannot stay on one volume; empty when the machine has none.
class OtherVolumeDir {
 public:
  // Leaves `path_` empty whenever no usable second file system is found, and tests take that as
  // the sign to skip.
  OtherVolumeDir() {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) return;
    // mkdtemp writes the final name over the X characters, so the string must be modifiable and
    // holds the real path afterwards.
    std::string pattern = "/dev/shm/twk-move-trees-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    struct stat here {}, there {};
    // The temporary folder may itself lie on the same tmpfs. A rename would then succeed and the
    // copying path would go untested, so equal device numbers count as having no other volume.
    if (::stat(fs::temp_directory_path().c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
      fs::remove_all(pattern, ec);
      return;
    }
    path_ = pattern;
  }
  ~OtherVolumeDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  OtherVolumeDir(const OtherVolumeDir&) = delete;
  OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Any of the three write bits is enough: 0644 gives true and 0444 gives false. The bits are read
// rather than a write tried, because a privileged user could write despite them.
bool writable_by_anyone(const fs::path& p) {
  const fs::perms writes = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (fs::symlink_status(p).permissions() & writes) != fs::perms::none;
}

// Every path below `folder` ('/' separated, folders with a trailing '/'), in byte order.
std::vector<std::string> tree_paths(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = e.path().lexically_relative(folder).generic_string();
    // Links are asked about first, since is_directory follows a link and would mark a link to a
    // folder as a folder. They get a trailing "@", so a link that slipped into a copy would show
    // up in the expected lists.
    if (e.is_symlink()) rel += "@";
    else if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The false cases are near misses of each rule: "sessions.txt" and "owner.lock.old" against
// whole-name matching, "mymain.sqlite" against the prefix, "moving" against the suffix with its
// dot, and "logs/main.sqlite" against looking deeper than the first component.
TEST(MoveTrees, PrivateNamesOfTheAppDataLookAtTheFirstComponentOnly) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"main.sqlite", true},        {"main.sqlite-wal", true},       {"locked.sqlite-shm", true},
      {"vectors.sqlite-journal", true}, {"sessions", true},          {"sessions/abc.lock", true},
      {"owner.lock", true},         {"locked.key", true},            {"status.json", true},
      {"automations.lock", true},   {"move-result.json", true},      {"move-request.json", true},
      {"before-move-20260101-1200", true}, {"before-move-x/Attachments/a.jpg", true},
      {"goback-tmp-3", true},       {"app-data.moving", true},       {"app-data.moving/backups/a", true},
      {"logs/sessions", false},     {"logs/main.sqlite", false},     {"Attachments/2026-01/a.jpg", false},
      {"backups/main.sqlite.zip", false}, {"sessions.txt", false},   {"owner.lock.old", false},
      {"desktop.json", false},      {"mymain.sqlite", false},        {"moving", false},
  };
  for (const auto& [relative, secret] : cases) EXPECT_EQ(is_app_data_private_name(relative), secret) << relative;
}

// ".tarnwick" alone is false so that the folder itself is still copied, and a ".tarnwick" inside
// Notes is ordinary content. "move-result.json" is private in the app data but not here, which
// keeps the two lists of names from being merged by mistake.
TEST(MoveTrees, PrivatePathsOfTheVisibleFolderAreTheDotFoldersStateAndDatabases) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {".tarnwick/main.sqlite", true},    {".tarnwick/main.sqlite-wal", true}, {".tarnwick/locked.sqlite", true},
      {".tarnwick/vectors.sqlite-shm", true}, {".tarnwick/main.sqlite.moving", true},
      {".tarnwick/sessions", true},       {".tarnwick/sessions/1.lock", true}, {".tarnwick/owner.lock", true},
      {".tarnwick/locked.key", true},     {".tarnwick/status.json", true},     {".tarnwick/automations.lock", true},
      {".tarnwick/manifest.json", false}, {".tarnwick/problems.md", false},    {".tarnwick/conflicts/a.md", false},
      {".tarnwick/move-result.json", false}, {".tarnwick", false},            {"main.sqlite", false},
      {"Notes/.tarnwick/main.sqlite", false}, {"sessions", false},            {"status.json", false},
  };
  for (const auto& [relative, secret] : cases) EXPECT_EQ(is_folder_private_path(relative), secret) << relative;
}

// An app data folder with a file in each part, the account's own state beside them, and a
// `sessions` folder deeper down that is an ordinary folder of the person's.
void make_app_data(const fs::path& app) {
  write_file(app / "Attachments" / "2026-01" / "a.jpg", "photo a");
  write_file(app / "Attachments" / "2026-02" / "b.png", "photo bb");
  write_file(app / "backups" / "2026-01-01.zip", "backup!");
  write_file(app / "desktop.json", "{}");
  write_file(app / "logs" / "sessions" / "today.log", "log");
  // Covers the different rules for private names: database prefixes, whole names, a folder with
  // content, the "before-move-" prefix and the ".moving" suffix.
  for (const char* secret : {"main.sqlite", "main.sqlite-wal", "owner.lock", "status.json", "move-request.json",
                             "move-result.json", "locked.key", "sessions/1.lock", "before-move-1/desktop.json",
                             "app-data.moving/x"}) {
    write_file(app / secret, "secret");
  }
  // One link to a file and one to a folder, both inside the tree, so following either would list
  // the same content twice.
  fs::create_symlink(app / "desktop.json", app / "linked.json");
  fs::create_directory_symlink(app / "logs", app / "logs-link");
}

TEST(MoveTrees, TheAppDataListingLeavesOutPrivateNamesAndLinksAndGroupsByPart) {
  tw::testing::TempDir dir;
  make_app_data(dir.path());
  std::vector<std::string> listed;
  for (const AppDataFile& f : list_app_data_files(dir.path())) {
    listed.push_back(f.relative);
    EXPECT_EQ(f.path, dir.path() / f.relative);
    EXPECT_EQ(f.size, fs::file_size(f.path)) << f.relative;
  }
  // Byte order puts capitals first, so "Attachments" comes before "backups". "logs/sessions" is
  // present because only a top-level "sessions" is private.
  EXPECT_EQ(listed, (std::vector<std::string>{"Attachments/2026-01/a.jpg", "Attachments/2026-02/b.png",
                                              "backups/2026-01-01.zip", "desktop.json", "logs/sessions/today.log"}));
  EXPECT_EQ(app_data_parts(list_app_data_files(dir.path())),
            (std::vector<AppPart>{{"photos", 2, 15, 0}, {"backups", 1, 7, 0}, {"other", 2, 5, 0}}));

  // A part without files is left out; a folder that cannot be listed holds nothing.
  fs::remove_all(dir.path() / "backups");
  EXPECT_EQ(app_data_parts(list_app_data_files(dir.path())),
            (std::vector<AppPart>{{"photos", 2, 15, 0}, {"other", 2, 5, 0}}));
  // A missing folder and a plain file both fail to open as a folder, and the listing turns either
  // failure into an empty result.
  EXPECT_TRUE(list_app_data_files(dir.path() / "missing").empty());
  EXPECT_TRUE(list_app_data_files(dir.path() / "desktop.json").empty());
}

TEST(MoveTrees, TheAppDataCopyCarriesEveryFileAndCountsTheContentChecks) {
  tw::testing::TempDir dir;
  const fs::path app = dir.path() / "app-data";
  // The parent "new" does not exist yet, so this also covers making it. The ".moving" ending of
  // the staging folder does not hide its content from the final comparison, because names are
  // judged relative to the folder being listed.
  const fs::path staging = dir.path() / "new" / "app-data-2.moving";
  make_app_data(app);
  auto parts = copy_app_data(app, staging);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  // Photos and small other files are compared by content; backups only by size.
  EXPECT_EQ(*parts, (std::vector<AppPart>{{"photos", 2, 15, 2}, {"backups", 1, 7, 0}, {"other", 2, 5, 2}}));
  // The list is complete, so it also shows that no private name and no link came along.
  EXPECT_EQ(tree_paths(staging),
            (std::vector<std::string>{"Attachments/", "Attachments/2026-01/", "Attachments/2026-01/a.jpg",
                                      "Attachments/2026-02/", "Attachments/2026-02/b.png", "backups/",
                                      "backups/2026-01-01.zip", "desktop.json", "logs/", "logs/sessions/",
                                      "logs/sessions/today.log"}));
  EXPECT_EQ(read_file(staging / "Attachments" / "2026-02" / "b.png"), "photo bb");
  // The private file is still in the source: copying leaves the original as it was.
  EXPECT_EQ(read_file(app / "main.sqlite"), "secret");
}

// With no files the loop does nothing and both groupings are empty, hence equal. The staging
// folder exists all the same, because it is made before the loop.
TEST(MoveTrees, AnEmptyAppDataFolderCopiesToAnEmptyStagingFolder) {
  tw::testing::TempDir dir;
  fs::create_directory(dir.path() / "app");
  auto parts = copy_app_data(dir.path() / "app", dir.path() / "staging");
  ASSERT_TRUE(parts.has_value());
  EXPECT_TRUE(parts->empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "staging"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "staging"));
}

TEST(MoveTrees, ACopyThatGoesWrongFailsItsCheckExceptWhereOnlyTheSizeIsChecked) {
  const std::string kNothingChanged = "Nothing was changed: your data stays where it was.";
  struct Case {
    std::string relative;  // the copy spoiled right after it was made
    std::string spoiled;   // its new bytes
    std::string message;   // empty: the copy passes
  };
  // The first case keeps the backup at 7 bytes, so a check by size alone lets it pass. "photo A"
  // and "[]" also keep their sizes and are caught by content, while the last two change the size
  // and are caught before any content is read.
  const std::vector<Case> cases = {
      {"backups/2026-01-01.zip", "BACKUP?", ""},
      {"Attachments/2026-01/a.jpg", "photo A",
       "The copy of your app data did not pass its check: Attachments/2026-01/a.jpg does not match its original."},
      {"desktop.json", "[]",
       "The copy of your app data did not pass its check: desktop.json does not match its original."},
      {"backups/2026-01-01.zip", "backup",
       "The copy of your app data did not pass its check: backups/2026-01-01.zip is 6 bytes, not 7."},
      {"Attachments/2026-02/b.png", "photo bbb",
       "The copy of your app data did not pass its check: Attachments/2026-02/b.png is 9 bytes, not 8."},
  };
  for (const Case& c : cases) {
    tw::testing::TempDir dir;
    make_app_data(dir.path() / "app");
    // The hook runs between the copy and its check, which makes it the one place where a finished
    // copy can be spoiled in time.
    auto parts = copy_app_data(dir.path() / "app", dir.path() / "staging", [&](const AppDataFile& f, const fs::path& copy) {
      if (f.relative == c.relative) write_file(copy, c.spoiled);
    });
    if (c.message.empty()) {
      EXPECT_TRUE(parts.has_value()) << c.relative;
      continue;
    }
    ASSERT_FALSE(parts.has_value()) << c.relative;
    EXPECT_EQ(parts.error().message, c.message);
    EXPECT_EQ(parts.error().fix, kNothingChanged);
    EXPECT_FALSE(parts.error().in_use);
  }

  // A file that turns up in the staging folder beside the copies makes the two trees differ.
  tw::testing::TempDir dir;
  // The stray file is not in the source listing, so no single-file check sees it. The final
  // grouping does: 3 other files with 6 bytes in staging against 2 files with 5 in the source.
  make_app_data(dir.path() / "app");
  auto parts = copy_app_data(dir.path() / "app", dir.path() / "staging", [&](const AppDataFile& f, const fs::path&) {
    if (f.relative == "desktop.json") write_file(dir.path() / "staging" / "stray.txt", "x");
  });
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(parts.error().message, "The copy of your app data did not pass its check: the files or their sizes differ.");
}

// The size is exactly the limit, which already counts as too large to compare by content; one byte
// less would be compared and would fail here.
TEST(MoveTrees, AnOtherFileOf64MiBIsCheckedBySizeOnly) {
  tw::testing::TempDir dir;
  const fs::path big = dir.path() / "app" / "models" / "model.bin";
  write_file(big, "");
  // Extending the empty file fills it with zero bytes, so no 64 MiB buffer is needed.
  fs::resize_file(big, uint64_t{64} << 20);
  write_file(dir.path() / "app" / "small.bin", "s");
  auto parts = copy_app_data(dir.path() / "app", dir.path() / "staging", [&](const AppDataFile& f, const fs::path& copy) {
    if (f.relative == "models/model.bin") {
      // Opened for reading and writing so that the file is not truncated. One changed byte keeps
      // the size, and a content check would notice it.
      std::fstream spoil(copy, std::ios::binary | std::ios::in | std::ios::out);
      spoil.seekp(1000);
      spoil.put('x');
    }
  });
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  // The bytes are 67108864 for the large file plus 1 for the small one. The single checksum
  // belongs to small.bin.
  EXPECT_EQ(*parts, (std::vector<AppPart>{{"other", 2, (uint64_t{64} << 20) + 1, 1}}));
}

TEST(MoveTrees, TheAppDataCopyNamesWhatItCouldNotMakeOrCopy) {
  tw::testing::TempDir dir;
  make_app_data(dir.path() / "app");
  write_file(dir.path() / "file", "x");
  // "file" is a plain file, so no folder can be made below it and the copy stops before its first
  // file.
  auto blocked = copy_app_data(dir.path() / "app", dir.path() / "file" / "staging");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message,
            "Could not make " + (dir.path() / "file" / "staging").string() + ": Not a directory.");
  EXPECT_EQ(blocked.error().fix, "Check the place is writable. Nothing was changed.");

  // A name in the way inside the staging folder: its parent folder, then the file itself.
  write_file(dir.path() / "staging" / "logs", "in the way");
  // Files are copied in byte order, so the photos, the backup and desktop.json are already placed
  // when the folder for today.log cannot be made. The message names the folder that was asked for,
  // not the file in the way.
  auto no_parent = copy_app_data(dir.path() / "app", dir.path() / "staging");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().message,
            "Could not make " + (dir.path() / "staging" / "logs" / "sessions").string() + ": Not a directory.");

  // The failed run left its copies behind, and they would be in the way of the next one, so the
  // folder is cleared first.
  fs::remove_all(dir.path() / "staging");
  write_file(dir.path() / "staging" / "desktop.json", "taken");
  auto taken = copy_app_data(dir.path() / "app", dir.path() / "staging");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "Could not copy desktop.json: File exists.");
  EXPECT_EQ(taken.error().fix, "Check the disk has room. Nothing was changed.");
  // The existing file keeps its content, which shows that the copy does not open a taken name for
  // writing.
  EXPECT_EQ(read_file(dir.path() / "staging" / "desktop.json"), "taken");
}

// A visible folder with its own state, a database in its dot-folder, photos equal to and
// different from the photo store's, a link and an empty folder.
struct FolderWithStore {
  tw::testing::TempDir dir;
  // `dir` is declared first because members are initialized in the order of declaration and these
  // paths are built from it.
  fs::path folder = dir.path() / "Tarnwick";
  fs::path store = dir.path() / "app-data";
  fs::path target = dir.path() / "new" / "Tarnwick";

  FolderWithStore() {
    write_file(folder / "Books" / "Dune.md", "# Dune");
    write_file(folder / "AGENTS.md", "agents");
    write_file(folder / ".tarnwick" / "manifest.json", "{}");
    for (const char* own : {".tarnwick/main.sqlite", ".tarnwick/main.sqlite-wal", ".tarnwick/sessions/1.lock",
                            ".tarnwick/owner.lock", ".tarnwick/status.json", ".tarnwick/locked.key"}) {
      write_file(folder / own, "own");
    }
    write_file(folder / "Attachments" / "2026-01" / "same.jpg", "stored photo");
    write_file(store / "Attachments" / "2026-01" / "same.jpg", "stored photo");
    // Both texts are 12 bytes long, so only a comparison of content can tell the edited photo from
    // the stored one.
    write_file(folder / "Attachments" / "2026-01" / "edited.jpg", "edited photo");
    write_file(store / "Attachments" / "2026-01" / "edited.jpg", "stored photo");
    write_file(folder / "Attachments" / "2026-01" / "only-here.jpg", "new photo");
    // A file outside Attachments equal to a stored photo is never linked.
    write_file(folder / "Books" / "same.jpg", "stored photo");
    write_file(store / "Attachments" / "Books" / "same.jpg", "stored photo");
    fs::create_symlink(folder / "AGENTS.md", folder / "link.md");
    fs::create_directories(folder / "Empty");
  }
};

TEST(MoveTrees, TheFolderCopyLeavesOutItsStateAndLinksOnlyPhotosEqualToTheStore) {
  FolderWithStore f;
  auto count = copy_folder_tree(f.folder, f.target, f.store, true);
  ASSERT_TRUE(count.has_value()) << count.error().message();
  // The seven files are the two under Books, AGENTS.md, manifest.json and the three photos. Only
  // same.jpg equals its stored copy, so one is linked; a linked photo counts among the files as
  // well.
  EXPECT_EQ(*count, (FolderCopyCount{7, 1}));
  // "link.md" is missing because links are passed over, while "Empty/" is there because a folder
  // is made before its entries are read.
  EXPECT_EQ(tree_paths(f.target),
            (std::vector<std::string>{".tarnwick/", ".tarnwick/manifest.json", "AGENTS.md", "Attachments/",
                                      "Attachments/2026-01/", "Attachments/2026-01/edited.jpg",
                                      "Attachments/2026-01/only-here.jpg", "Attachments/2026-01/same.jpg", "Books/",
                                      "Books/Dune.md", "Books/same.jpg", "Empty/"}));
  const fs::path stored = f.store / "Attachments" / "2026-01" / "same.jpg";
  EXPECT_TRUE(fs::equivalent(stored, f.target / "Attachments" / "2026-01" / "same.jpg"));
  // Linked only once the stored file refuses writes: an edit in place cannot reach the store.
  EXPECT_FALSE(writable_by_anyone(stored));
  // A count of 1 means the file has no second name, so this stored photo was not linked.
  EXPECT_EQ(fs::hard_link_count(f.store / "Attachments" / "2026-01" / "edited.jpg"), 1u);
  EXPECT_EQ(read_file(f.target / "Attachments" / "2026-01" / "edited.jpg"), "edited photo");
  EXPECT_EQ(fs::hard_link_count(f.target / "Books" / "same.jpg"), 1u);
  // Still writable, so the stored files that are not linked to here keep their permissions.
  EXPECT_TRUE(writable_by_anyone(f.store / "Attachments" / "Books" / "same.jpg"));
  EXPECT_EQ(read_file(f.folder / ".tarnwick" / "main.sqlite"), "own");
}

TEST(MoveTrees, WithLinkingOffOrAStoredPhotoThatCannotBeMadeReadOnlyEveryPhotoIsCopied) {
  {
    FolderWithStore f;
    auto count = copy_folder_tree(f.folder, f.target, f.store, false);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, (FolderCopyCount{7, 0}));
    EXPECT_EQ(fs::hard_link_count(f.target / "Attachments" / "2026-01" / "same.jpg"), 1u);
    // With linking off no hook is installed, so the store is not touched and its photo stays
    // writable.
    EXPECT_TRUE(writable_by_anyone(f.store / "Attachments" / "2026-01" / "same.jpg"));
  }
  {
    // The store's photo is a link to an equal file elsewhere: it cannot be made read-only as
    // itself, so nothing is linked to it.
    FolderWithStore f;
    const fs::path stored = f.store / "Attachments" / "2026-01" / "same.jpg";
    write_file(f.dir.path() / "elsewhere.jpg", "stored photo");
    fs::remove(stored);
    fs::create_symlink(f.dir.path() / "elsewhere.jpg", stored);
    auto count = copy_folder_tree(f.folder, f.target, f.store, true);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, (FolderCopyCount{7, 0}));
    const fs::path copied = f.target / "Attachments" / "2026-01" / "same.jpg";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copied)));
    EXPECT_EQ(read_file(copied), "stored photo");
    // The file behind the link keeps its write bits: trying to make the stored name read-only must
    // not reach through to its target.
    EXPECT_TRUE(writable_by_anyone(f.dir.path() / "elsewhere.jpg"));
  }
}

// A hard link cannot join two file systems, so the link attempt fails and the hook answers false.
// The photo is then copied like any other file and still counts among the seven.
TEST(MoveTrees, APhotoIsCopiedWhenTheLinkWouldCrossVolumes) {
  OtherVolumeDir other;
  if (other.path().empty()) GTEST_SKIP() << "no second file system here";
  FolderWithStore f;
  const fs::path target = other.path() / "Tarnwick";
  auto count = copy_folder_tree(f.folder, target, f.store, true);
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, (FolderCopyCount{7, 0}));
  EXPECT_EQ(read_file(target / "Attachments" / "2026-01" / "same.jpg"), "stored photo");
  EXPECT_EQ(fs::hard_link_count(f.store / "Attachments" / "2026-01" / "same.jpg"), 1u);
}

TEST(MoveTrees, TheTreeCopyStopsAtItsFirstError) {
  tw::testing::TempDir dir;
  write_file(dir.path() / "from" / "a" / "one.txt", "1");
  write_file(dir.path() / "from" / "b" / "two.txt", "2");
  write_file(dir.path() / "blocker", "x");

  // The destination lies below a plain file, so making it fails before anything is read from the
  // source.
  auto blocked = copy_tree(dir.path() / "from", dir.path() / "from", dir.path() / "blocker" / "to", {}, {});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);

  // The destination is made before the source is listed, so the error comes from the listing of
  // the missing folder.
  auto missing = copy_tree(dir.path(), dir.path() / "nowhere", dir.path() / "to-missing", {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  // The hook sees paths relative to the root and its error ends the copy at once.
  std::vector<std::string> offered;
  // The root lies one level above the copied folder, which is why the hook sees "from/a/one.txt"
  // and not "a/one.txt". Since "a" sorts before "b", two.txt would have been offered next had the
  // error not ended the copy.
  auto refused = copy_tree(dir.path(), dir.path() / "from", dir.path() / "to", {},
                           [&](const fs::path&, const fs::path&, std::string_view relative)
                               -> std::expected<bool, std::error_code> {
                             offered.emplace_back(relative);
                             return std::unexpected(std::make_error_code(std::errc::io_error));
                           });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::io_error);
  EXPECT_EQ(offered, std::vector<std::string>{"from/a/one.txt"});
  EXPECT_FALSE(fs::exists(dir.path() / "to" / "a" / "one.txt"));
}

TEST(MoveTrees, MovingAPathRenamesOrCopiesAcrossVolumesAndRemovesTheOriginal) {
  tw::testing::TempDir dir;
  write_file(dir.path() / "old" / "a" / "one.txt", "1");
  write_file(dir.path() / "file.txt", "f");
  // Both names lie in the same temporary folder, so this takes the plain rename.
  ASSERT_TRUE(move_path(dir.path() / "old", dir.path() / "renamed").has_value());
  EXPECT_EQ(read_file(dir.path() / "renamed" / "a" / "one.txt"), "1");
  EXPECT_FALSE(fs::exists(dir.path() / "old"));

  // A move that cannot happen leaves the original whole and nothing at the destination.
  auto failed = move_path(dir.path() / "file.txt", dir.path() / "no" / "such" / "file.txt");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(read_file(dir.path() / "file.txt"), "f");
  EXPECT_FALSE(fs::exists(dir.path() / "no"));

  OtherVolumeDir other;
  // Skipping returns from the test here; the checks above have already run without a second
  // volume.
  if (other.path().empty()) GTEST_SKIP() << "no second file system here";
  write_file(dir.path() / "renamed" / "b" / "two.txt", "22");
  // A rename cannot cross file systems, so the folder is copied and then removed. The second
  // subfolder added above makes the copy return from one branch and go on with the next.
  ASSERT_TRUE(move_path(dir.path() / "renamed", other.path() / "moved").has_value());
  EXPECT_EQ(tree_paths(other.path() / "moved"),
            (std::vector<std::string>{"a/", "a/one.txt", "b/", "b/two.txt"}));
  EXPECT_EQ(read_file(other.path() / "moved" / "b" / "two.txt"), "22");
  EXPECT_FALSE(fs::exists(dir.path() / "renamed"));
  // A single file takes its own branch in move_path, apart from the folder copy tested just
  // before.
  ASSERT_TRUE(move_path(dir.path() / "file.txt", other.path() / "file.txt").has_value());
  EXPECT_EQ(read_file(other.path() / "file.txt"), "f");
  EXPECT_FALSE(fs::exists(dir.path() / "file.txt"));

  // A folder that cannot be copied to the other volume stays whole where it was.
  write_file(dir.path() / "half" / "a.txt", "a");
  write_file(dir.path() / "half" / "b.txt", "b");
  write_file(other.path() / "blocked", "x");
  // "blocked" is a plain file, so the destination folder cannot be made. The original is removed
  // only after a complete copy, so both files must still be there.
  ASSERT_FALSE(move_path(dir.path() / "half", other.path() / "blocked" / "half").has_value());
  EXPECT_EQ(tree_paths(dir.path() / "half"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(MoveTrees, FileDigestsAndContentComparison) {
  tw::testing::TempDir dir;
  write_file(dir.path() / "abc", "abc");
  write_file(dir.path() / "empty", "");
  // The three extra bytes make the length 1048579, so reading in blocks of 1 MiB would end with a
  // partial one.
  const std::string large((size_t{1} << 20) + 3, 'z');  // more than one block
  write_file(dir.path() / "large", large);
  // These two are the well-known SHA-256 digests of "abc" and of empty input, so the result is
  // held to the standard and not just to itself.
  EXPECT_EQ(file_sha256(dir.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256(dir.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest of the file must equal that of the same bytes hashed in memory.
  EXPECT_EQ(file_sha256(dir.path() / "large"), sha256_hex(large));
  EXPECT_FALSE(file_sha256(dir.path() / "missing").has_value());

  write_file(dir.path() / "abc-too", "abc");
  write_file(dir.path() / "abd", "abd");
  fs::create_directory(dir.path() / "folder");
  // "abd" has the same size as "abc" and differs by content, while "empty" already differs by
  // size. Comparing "missing" or "folder" with itself must be false, so that two failed reads are
  // not taken for equal content.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"abc", "abc-too", true}, {"abc", "abd", false},     {"abc", "empty", false},
      {"abc", "missing", false}, {"missing", "missing", false}, {"folder", "folder", false},
  };
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(same_file_content(dir.path() / a, dir.path() / b), same) << a << " " << b;
  }
}

TEST(MoveTrees, PhotosInPlaceBecomeLinksToTheReadOnlyStoreWithoutLeftovers) {
  tw::testing::TempDir dir;
  const fs::path store = dir.path() / "app-data";
  const fs::path folder = dir.path() / "Tarnwick";
  // This is the temporary name the function forms for a.jpg, with the extension replaced and this
  // process's id at the end, so the run meets its own name already taken.
  const fs::path leftover = folder / "Attachments" / "2026-01" / ("a.tw-link-" + std::to_string(::getpid()));
  write_file(store / "Attachments" / "2026-01" / "a.jpg", "photo a");
  write_file(folder / "Attachments" / "2026-01" / "a.jpg", "photo a");
  write_file(leftover, "an earlier try");
  write_file(store / "Attachments" / "2026-01" / "b.jpg", "photo b");
  write_file(folder / "Attachments" / "2026-01" / "b.jpg", "edited b");
  write_file(store / "Attachments" / "2026-02" / "deep" / "c.jpg", "photo c");
  write_file(folder / "Attachments" / "2026-02" / "deep" / "c.jpg", "photo c");
  // Has no twin in the visible folder, where neither the photo nor its folder may be created.
  write_file(store / "Attachments" / "2026-03" / "gone.jpg", "photo d");
  write_file(dir.path() / "outside" / "e.jpg", "photo e");
  write_file(folder / "Attachments" / "outside" / "e.jpg", "photo e");
  // In the store "outside" is a link to a folder. The walk must not follow it, although an equal
  // photo lies at the same path on the other side.
  fs::create_directory_symlink(dir.path() / "outside", store / "Attachments" / "outside");

  // The two are a.jpg and the deeper c.jpg. The edited photo differs, the third has no twin and
  // the last is behind a link.
  EXPECT_EQ(link_photos_in_place(store, folder), 2u);
  for (const char* linked : {"2026-01/a.jpg", "2026-02/deep/c.jpg"}) {
    EXPECT_TRUE(fs::equivalent(store / "Attachments" / linked, folder / "Attachments" / linked)) << linked;
    EXPECT_FALSE(writable_by_anyone(store / "Attachments" / linked)) << linked;
  }
  EXPECT_EQ(read_file(folder / "Attachments" / "2026-01" / "b.jpg"), "edited b");
  EXPECT_EQ(fs::hard_link_count(folder / "Attachments" / "outside" / "e.jpg"), 1u);
  EXPECT_FALSE(fs::exists(folder / "Attachments" / "2026-03"));
  EXPECT_FALSE(fs::exists(leftover));

  // A second run finds the photos stored once already: nothing is replaced, nothing left over.
  EXPECT_EQ(link_photos_in_place(store, folder), 0u);
  EXPECT_EQ(tree_paths(folder / "Attachments" / "2026-01"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // A store that does not exist cannot be listed, which counts as having no photos.
  EXPECT_EQ(link_photos_in_place(dir.path() / "missing", folder), 0u);
}

}  // namespace
}  // namespace tw::core
