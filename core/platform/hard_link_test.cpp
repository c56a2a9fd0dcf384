#include "core/platform/hard_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "core/platform/whole_file.h"
#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

TEST(HardLink, BothNamesShareOneFile) {
  tw::testing::TempDir dir;
  std::ofstream(dir / "stored.jpg", std::ios::binary) << "pixels";
  ASSERT_TRUE(make_hard_link(dir / "stored.jpg", dir / "copy.jpg").has_value());
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "stored.jpg"), 2u);
  std::ofstream(dir / "stored.jpg", std::ios::binary | std::ios::app) << " more";
  EXPECT_EQ(read_whole_file(dir / "copy.jpg"), "pixels more");
}

TEST(HardLink, RefusesATakenNameAFolderAndAMissingFile) {
  tw::testing::TempDir dir;
  std::ofstream(dir / "stored.jpg", std::ios::binary) << "pixels";
  std::ofstream(dir / "taken.jpg", std::ios::binary) << "mine";
  std::filesystem::create_directory(dir / "folder");
  const std::tuple<std::filesystem::path, std::filesystem::path, int> failing[] = {
      {dir / "stored.jpg", dir / "taken.jpg", EEXIST},
      {dir / "folder", dir / "folder-link", EPERM},
      {dir / "missing.jpg", dir / "new.jpg", ENOENT},
  };
  for (const auto& [existing, link, code] : failing) {
    auto made = make_hard_link(existing, link);
    ASSERT_FALSE(made.has_value()) << link;
    EXPECT_EQ(made.error().value(), code) << link;
  }
  EXPECT_EQ(read_whole_file(dir / "taken.jpg"), "mine");
}

}  // namespace
}  // namespace tw::platform
