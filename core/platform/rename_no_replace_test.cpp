#include "core/platform/rename_no_replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "core/platform/whole_file.h"
#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

TEST(RenameNoReplace, RenamesOnlyOntoAFreeName) {
  tw::testing::TempDir dir;
  std::ofstream(dir / "aside", std::ios::binary) << "old holder";
  ASSERT_TRUE(rename_no_replace(dir / "aside", dir / "lock").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "aside"));
  EXPECT_EQ(read_whole_file(dir / "lock"), "old holder");

  std::ofstream(dir / "aside", std::ios::binary) << "older holder";
  auto refused = rename_no_replace(dir / "aside", dir / "lock");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value(), EEXIST);
  EXPECT_EQ(read_whole_file(dir / "lock"), "old holder");
  EXPECT_EQ(read_whole_file(dir / "aside"), "older holder");

  EXPECT_FALSE(rename_no_replace(dir / "missing", dir / "other").has_value());
}

}  // namespace
}  // namespace tw::platform
