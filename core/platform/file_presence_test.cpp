/*
 * Checks the default answer, an override that denies one file name, and the return to the default
 * once the override's scope ends.
 */
#include "core/platform/file_presence.h"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

TEST(FilePresence, EveryFileIsHeldHereUnlessATestSaysOtherwise) {
  EXPECT_TRUE(file_is_held_here("/any/file.jpg"));
  {
    ScopedFilePresence away([](const std::filesystem::path& p) { return p.filename() != "away.jpg"; });
    EXPECT_FALSE(file_is_held_here("/folder/away.jpg"));
    EXPECT_TRUE(file_is_held_here("/folder/here.jpg"));
  }
  EXPECT_TRUE(file_is_held_here("/folder/away.jpg"));
}

}  // namespace
}  // namespace tw::platform
