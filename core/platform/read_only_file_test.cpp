#include "core/platform/read_only_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

bool mode_allows_writes(const fs::path& p) {
  return (fs::symlink_status(p).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                                 fs::perms::others_write)) != fs::perms::none;
}

TEST(ReadOnlyFile, TakesEveryWriteBitOffAPlainFileAndKeepsItsBytes) {
  tw::testing::TempDir dir;
  std::ofstream(dir / "stored.jpg", std::ios::binary) << "pixels";
  fs::permissions(dir / "stored.jpg", fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(make_read_only(dir / "stored.jpg").has_value());
  EXPECT_FALSE(mode_allows_writes(dir / "stored.jpg"));
  EXPECT_NE(fs::status(dir / "stored.jpg").permissions() & fs::perms::owner_read, fs::perms::none);
  // Again on a file that is read-only already.
  EXPECT_TRUE(make_read_only(dir / "stored.jpg").has_value());
  std::ifstream in(dir / "stored.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "pixels");
}

TEST(ReadOnlyFile, RefusesALinkAFolderAndAMissingFileAndLeavesALinksTargetWritable) {
  tw::testing::TempDir dir;
  std::ofstream(dir / "target.jpg", std::ios::binary) << "pixels";
  fs::create_symlink(dir / "target.jpg", dir / "link.jpg");
  fs::create_directory(dir / "folder");
  for (const fs::path& p : {dir / "link.jpg", dir / "folder", dir / "missing.jpg"}) {
    EXPECT_FALSE(make_read_only(p).has_value()) << p;
  }
  EXPECT_TRUE(mode_allows_writes(dir / "target.jpg"));
}

}  // namespace
}  // namespace tw::platform
