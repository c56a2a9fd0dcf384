// A third computer on an end-to-end account: C joins through the library's join on injected time
// while the app stand-in on A approves its pairing but hands it no way to the keys, so C comes
// out of the join locked. The built program then opens C's keys with the recovery words, and
// C reads A's sealed entry as A does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/twk/cloudsync/login_process_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

class ThirdDeviceProcessTest : public LoginProcessTest {
 protected:
  void SetUp() override {
    e2e_ = true;
    LoginProcessTest::SetUp();
  }
};

TEST_F(ThirdDeviceProcessTest, AThirdComputerJoinedWithoutTheKeyOpensTheSealedEntryWithTheRecoveryWords) {
  ASSERT_NO_FATAL_FAILURE(join_c());
  const auto on_c = [&](const std::vector<std::string>& args, const std::string& input = {}) {
    return run_twk_program(args, c_env(), input);
  };
  const ProgramRun locked = on_c({"entries", "Diary"});
  EXPECT_EQ(locked.out.find("Met Quincy at the lighthouse"), std::string::npos) << locked.out << locked.err;

  const fs::path words = dir_ / "w.txt";
  std::ofstream(words) << testing::kStandinRecoveryWords << "\n";
  const ProgramRun unlock = on_c({"unlock", "--words-file", words.string()});
  EXPECT_EQ(unlock.status, 0) << unlock.out << unlock.err;
  EXPECT_EQ(unlock.out, "Unlocked. Your end-to-end items open on this computer now.\n") << unlock.err;

  const auto a_env = hand_a_to_twk();
  const ProgramRun read_a = run_twk_program({"entries", "Diary", "--json"}, a_env);
  const ProgramRun read_c = on_c({"entries", "Diary", "--json"});
  EXPECT_EQ(read_a.status, 0) << read_a.out << read_a.err;
  EXPECT_EQ(read_c.status, 0) << read_c.out << read_c.err;
  EXPECT_NE(read_c.out.find("Met Quincy at the lighthouse"), std::string::npos) << read_c.out;
  EXPECT_EQ(read_c.out, read_a.out);
}

}  // namespace
}  // namespace tw::cli
