/*
 * Builds small folder trees on disk and checks which files list_export_files finds, the names it
 * gives them and the error it ends with. Trees that must list well mostly go through
 * listed_relatives; failures and names that are not UTF-8 call the lister directly, because the
 * helper expects success and matching paths. The entry-path rule is tested on text alone.
 */
#include "core/tarnwick-core/storage/export_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listed_relatives(const fs::path& folder, std::span<const fs::path> leave_out = {}) {
  std::vector<ExportFile> files;
  auto r = list_export_files(folder, folder, files, leave_out);
  EXPECT_TRUE(r) << r.error().text();
  std::vector<std::string> out;
  for (const ExportFile& f : files) {
    // Holds only for names that are valid UTF-8, since a converted name no longer leads back to
    // the file.
    EXPECT_EQ(f.full, folder / f.relative) << f.relative;
    out.push_back(f.relative);
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportListing, LeavesOutTheFolderMachineryAtTheTopAndLinksEverywhere) {
  tw::testing::TempDir dir;
  const fs::path root = dir / "Tarnwick";
  for (const char* file : {"tarnwick.sqlite", "tarnwick.sqlite-wal", "tarnwick.sqlite-shm", ".tarnwick/status.json",
                           ".tarnwick/conflicts/a.md", "AGENTS.md", "Collections/Books/Dune.md",
                           "Collections/Books/_schema.md", "Archive/tarnwick.sqlite", "Archive/.tarnwick/kept.md",
                           "out.zip.part", "Archive/out.zip.part"}) {
    fs::create_directories((root / file).parent_path());
    tw::testing::write_file(root / file, file);
  }
  fs::create_directories(root / "Empty/Deeper");
  fs::create_symlink(root / "AGENTS.md", root / "link.md");
  // Following this link would lead back into Collections again and again.
  fs::create_directory_symlink(root / "Collections", root / "Collections/Books/loop");
  // This one leads to the parent of the root, so following it would list the whole tree a second
  // time.
  fs::create_directory_symlink(dir.path(), root / "outside");
  // A pipe with no writer would block a plain open for reading.
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

  // The side file of an export under way is the one at the top; a file of the same name elsewhere is the person's.
  const fs::path side[] = {root / "out.zip.part"};
  EXPECT_EQ(listed_relatives(root, side),
            (std::vector<std::string>{"AGENTS.md", "Archive/.tarnwick/kept.md", "Archive/out.zip.part",
                                      "Archive/tarnwick.sqlite", "Collections/Books/Dune.md",
                                      "Collections/Books/_schema.md"}));
  // The six files above and the top "out.zip.part", which is now an ordinary file.
  EXPECT_EQ(listed_relatives(root).size(), 7u) << "without side files every plain file but the machinery is listed";
}

TEST(ExportListing, EmptyFolderGivesNothingAndMissingFolderFails) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "empty/inner");
  EXPECT_TRUE(listed_relatives(dir / "empty").empty());

  std::vector<ExportFile> files;
  auto r = list_export_files(dir / "gone", dir / "gone", files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "Could not read the folder " + (dir / "gone").string() + ": No such file or directory.");
  EXPECT_EQ(r.error().fix, "Check the place you export to has space and is writable.");
}

TEST(ExportListing, FolderThatCannotBeReadEndsTheListing) {
  // Root passes permission checks, so the closed folder would open and no error would come.
  if (geteuid() == 0) GTEST_SKIP() << "every folder can be read as root";
  tw::testing::TempDir dir;
  fs::create_directories(dir / "root/closed");
  fs::permissions(dir / "root/closed", fs::perms::none);
  std::vector<ExportFile> files;
  // The root itself opens; the error rises from the call for the inner folder and names that one.
  auto r = list_export_files(dir / "root", dir / "root", files);
  // Restored before the checks, so the folder can be cleaned up even if one fails.
  fs::permissions(dir / "root/closed", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not read the folder " + (dir / "root/closed").string() + ": Permission denied.");
}

TEST(ExportListing, PiecesThatAreNotUtf8AreConvertedLossily) {
  tw::testing::TempDir dir;
  // The byte e9 announces a longer UTF-8 sequence, but a dot follows, so it is invalid.
  const std::string bad = "caf\xe9.md";
  tw::testing::write_file(dir / "root" / bad, "x");
  std::vector<ExportFile> files;
  ASSERT_TRUE(list_export_files(dir / "root", dir / "root", files));
  ASSERT_EQ(files.size(), 1u);
  // The one bad byte becomes U+FFFD, written as ef bf bd.
  EXPECT_EQ(files[0].relative, "caf\xef\xbf\xbd.md");
  EXPECT_EQ(files[0].full, dir / "root" / bad) << "the file is still read under its own name";
}

TEST(ExportListing, EntryFilePaths) {
  struct Case {
    std::string_view path;
    bool entry;
  } cases[] = {
      {"Collections/Books/Dune.md", true},
      {"Collections/Books/2024/03/Note.md", true},
      {"Collections/x.md", true},
      {"Collections/Books/_schema.md", false},
      {"Collections/_schema.md", false},
      {"Collections/Books/my_schema.md", true},
      {"Collections/Books/Dune.txt", false},
      {"Collections/Books/cover.png", false},
      {"Notes/Dune.md", false},
      {"AGENTS.md", false},
      {"Collections/", false},
      {"Collections.md", false},
      {"collections/Books/Dune.md", false},
  };
  // "my_schema.md" counts as an entry because the excluded ending includes the slash.
  // "Collections/" has the required 12 characters but fails on the ending, and the lower-case
  // "collections/" fails because the prefix is compared exactly.
  for (const Case& c : cases) EXPECT_EQ(is_entry_file_path(c.path), c.entry) << c.path;
}

}  // namespace
}  // namespace tw::core
