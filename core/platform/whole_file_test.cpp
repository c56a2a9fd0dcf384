/*
 * Checks file reading against real files in a temporary folder, and the read loop against a
 * scripted reader that can fail on demand. The script makes an interrupted read and a late failure
 * happen at known points.
 */
#include "core/platform/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

TEST(WholeFile, ReadsAFileAndRefusesWhatIsNone) {
  tw::testing::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read back.
  std::ofstream(dir / "page.md", std::ios::binary) << "# Title\n\nbody";
  std::ofstream(dir / "empty.md", std::ios::binary);
  EXPECT_EQ(read_whole_file(dir / "page.md"), "# Title\n\nbody");
  EXPECT_EQ(read_whole_file(dir / "empty.md"), "");
  // The folder fails at its first read, the other two paths already at open.
  const std::pair<std::filesystem::path, int> failing[] = {
      {dir.path(), EISDIR},
      {dir / "page.md" / "under", ENOTDIR},
      {dir / "missing.md", ENOENT},
  };
  for (const auto& [path, code] : failing) {
    auto text = read_whole_file(path);
    ASSERT_FALSE(text.has_value()) << path;
    EXPECT_EQ(text.error().value(), code) << path;
  }
}

TEST(WholeFile, AReadThatFailsPartWayGivesOnlyTheFailure) {
  int calls = 0;
  auto text = read_to_end([&](char* buffer, size_t n) -> ssize_t {
    switch (calls++) {
      case 0:
        buffer[0] = 'a';
        return 1;
      case 1:
        errno = EINTR;  // retried, not a failure
        return -1;
      case 2:
        std::fill_n(buffer, n, 'b');
        return static_cast<ssize_t>(n);
      default:
        errno = EIO;
        return -1;
    }
  });
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().value(), EIO);
  // The interrupted read counts as a call, and nothing is read after EIO.
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace tw::platform
