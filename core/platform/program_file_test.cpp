#include "core/platform/program_file.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

TEST(ProgramFile, RunningProgramPathIsThisTestProgram) {
  auto path = running_program_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "twk_platform_tests");
}

// The started program runs in a session of its own with its streams on /dev/null; the test
// waits for the file it writes (a real process, so real time: at most a few seconds).
TEST(ProgramFile, DetachedStartRunsInItsOwnSession) {
  testing::TempDir dir;
  const auto out = dir / "seen";
  const auto script = dir / "probe.sh";
  {
    std::ofstream s(script);
    // The session id is the sixth field of /proc/<pid>/stat.
    s << "#!/bin/sh\n"
         "target=$(readlink /proc/$$/fd/1)\n"
         "{ cut -d' ' -f6 /proc/$$/stat; cut -d' ' -f6 /proc/" << getpid() << "/stat; echo \"$target\"; echo \"$1 $2\"; } > \"$3.part\"\n"
         "mv \"$3.part\" \"$3\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  ASSERT_TRUE(start_detached(script, {"self-update", "--background", out.string()}).has_value());
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string child_sid, our_sid, stdout_target, args;
  std::getline(in, child_sid);
  std::getline(in, our_sid);
  std::getline(in, stdout_target);
  std::getline(in, args);
  EXPECT_NE(child_sid, our_sid);
  EXPECT_EQ(stdout_target, "/dev/null");
  EXPECT_EQ(args, "self-update --background");
}

TEST(ProgramFile, MissingProgramIsNotReportedAsAFailureOfTheStart) {
  testing::TempDir dir;
  EXPECT_TRUE(start_detached(dir / "no-such-program", {}).has_value());
}

}  // namespace
}  // namespace tw::platform
