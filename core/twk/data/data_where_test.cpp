/*
 * Checks the size texts, the disk measuring, the printed place lines and the name test for kept
 * folders. The measuring test builds real files and links in a temporary folder, because the
 * difference between following and not following a link shows only on disk.
 */
#include "core/twk/data/data_where.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the full length is in the file
// before a test measures it. Binary mode keeps the length at exactly n.
void write_bytes(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

TEST(DataWhere, SizeTexts) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1 KB"},          {2560, "2 KB"},
               {3584, "4 KB"},       {1048575, "1024 KB"},    {1048576, "1 MB"},       {1073741824, "1.0 GB"},
               {36700160, "35 MB"},  {2147483648, "2.0 GB"}};
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(DataWhere, TreeSizesSkipLinksAndCountWriteAheadLogs) {
  tw::testing::TempDir dir;
  write_bytes(dir / "tree" / "a", 10);
  write_bytes(dir / "tree" / "sub" / "b", 5);
  // This link points to the folder that holds it. Only the two files may count, 10 + 5 = 15.
  fs::create_directory_symlink(dir / "tree", dir / "tree" / "loop");
  fs::create_symlink(dir / "tree" / "a", dir / "link-to-file");
  EXPECT_EQ(tree_size(dir / "tree"), 15u);
  EXPECT_EQ(tree_size(dir / "missing"), 0u);
  EXPECT_EQ(tree_size(dir / "link-to-file"), 0u);
  const json::Value link = place_json(dir / "link-to-file");
  EXPECT_EQ(link.find("bytes")->as_uint(), 0u);
  EXPECT_TRUE(link.find("exists")->as_bool());
  EXPECT_EQ(place_line("Pointer", dir / "link-to-file", ""),
            "  Pointer           " + (dir / "link-to-file").string() + "  (0 B)\n");
  EXPECT_EQ(place_line("Kept after a move", dir / "gone", ", removed after 30 days"),
            "  Kept after a move " + (dir / "gone").string() + "  (not there yet), removed after 30 days\n");

  write_bytes(dir / "db" / "main.sqlite", 4096);
  write_bytes(dir / "db" / "main.sqlite-wal", 8192);
  // The -shm file must stay out of the sum: 4096 + 8192 = 12288.
  write_bytes(dir / "db" / "main.sqlite-shm", 100);
  EXPECT_EQ(database_size(dir / "db"), 12288u);
  EXPECT_EQ(database_size(dir / "empty"), 0u);
}

TEST(DataWhere, KeptAfterMoveNames) {
  EXPECT_TRUE(is_kept_after_move("before-move-"));
  EXPECT_TRUE(is_kept_after_move("before-move-2026"));
  EXPECT_FALSE(is_kept_after_move("before-move"));
  EXPECT_FALSE(is_kept_after_move("xbefore-move-"));
}

}  // namespace
}  // namespace tw::cli
