#include "core/platform/folder_place.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

TEST(FolderPlace, AFolderNotMadeYetIsOnItsAncestorsFileSystem) {
  tw::testing::TempDir dir;
  const std::optional<uint64_t> here = file_system_type(dir.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(file_system_type(dir / "not" / "made" / "yet"), here);
  EXPECT_EQ(on_network_file_system(dir.path()), is_network_file_system_type(*here));
}

TEST(FolderPlace, TheProbeStandsInForTheSystem) {
  std::filesystem::path asked;
  const FileSystemTypeProbe smb = [&](const std::filesystem::path& p) {
    asked = p;
    return std::optional<uint64_t>(kCifsFileSystem);
  };
  EXPECT_TRUE(on_network_file_system("/srv/share", smb));
  EXPECT_EQ(asked, std::filesystem::path("/srv/share"));
  EXPECT_FALSE(on_network_file_system("/srv/share", [](const std::filesystem::path&) { return std::optional<uint64_t>(); }));
  EXPECT_FALSE(is_network_file_system_type(0xEF53));
}

}  // namespace
}  // namespace tw::platform
