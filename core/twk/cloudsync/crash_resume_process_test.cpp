// A twk process on B killed half-way through a sync round: while the fake holds back the answer
// to its push (the box already stored the lines), while it waits for its pull, and (in a child
// test process running the command's round) at the moment the pulled lines would commit. The next
// command on B picks the round up, and both computers end with the same entries, nothing lost
// or doubled.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/sync-client/sync_lock.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/testing/file_bytes.h"
#include "core/testing/child_process.h"
#include "core/twk/cloudsync/login_process_test_support.h"
#include "core/twk/cloudsync/sync_around.h"

namespace tw::cli {
namespace {

class CrashResumeProcessTest : public SignedInPairProcessTest {
 protected:
  // Runs the command on B with the answers to `path` held back, and kills B once the fake has
  // handled its request there.
  void kill_b_while_held(std::string_view path, const std::vector<std::string>& args) {
    testing::PathFault held;
    held.delay_ms = 600'000;  // cut short when the front stops
    const std::string sent = testing::sync_path(path);
    cloud_->inject_fault(sent, held);
    const size_t before = handled(sent);
    const pid_t pid = start_twk_in_background(args, env(), dir_ / "b-output.txt");
    ASSERT_GT(pid, 0);
    int status = 0;
    while (handled(sent) == before) {
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "twk ended before its request was held";
      // Polls the fake's log; the hold itself lasts until the kill.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The killed process leaves its sync lock behind, naming it; the next command takes it over
    // at once, without waiting for it to grow old.
    const std::filesystem::path lock = data() / "twk-sync.lock";
    ASSERT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(sync_client::sync_lock_holder(data()), static_cast<uint32_t>(pid));
  }
  void expect_equal_once(std::string_view title) {
    for (int i = 0; i < 2; ++i) {
      expect_ok(twk({"collections"}));
      expect_ok(on_a({"collections"}));
    }
    const ProgramRun on_b = twk({"entries", "Books", "--json"});
    EXPECT_EQ(times(on_b.out, title), 1u) << on_b.out << on_b.err;
    EXPECT_EQ(on_a({"entries", "Books", "--json"}).out, on_b.out);
    const ProgramRun status = twk({"status", "--json"});
    EXPECT_NE(status.out.find("\"waitingToSend\": 0"), std::string::npos) << status.out << status.err;
  }
};

TEST_F(CrashResumeProcessTest, AKillWhileThePushAnswerIsHeldLosesAndDoublesNothing) {
  ASSERT_NO_FATAL_FAILURE(kill_b_while_held("/push", {"log", "Books", "Kept through the kill"}));
  expect_equal_once("Kept through the kill");
}

TEST_F(CrashResumeProcessTest, TheLockOfAKilledRoundDoesNotStopTheNextCommandFromSyncing) {
  ASSERT_NO_FATAL_FAILURE(kill_b_while_held("/push", {"log", "Books", "Written before the kill"}));
  expect_ok(on_a({"log", "Books", "Written on A after the kill"}));
  const ProgramRun next = twk({"collections"});
  expect_ok(next);
  EXPECT_EQ(next.err, "");
  EXPECT_FALSE(std::filesystem::exists(data() / "twk-sync.lock"));
  expect_ok(on_a({"collections"}));
  EXPECT_EQ(times(on_a({"entries", "Books"}).out, "Written before the kill"), 1u);
  EXPECT_EQ(times(twk({"entries", "Books"}).out, "Written on A after the kill"), 1u);
}

TEST_F(CrashResumeProcessTest, ALockHeldByALiveProcessSkipsTheRoundAndSaysSo) {
  const std::string held = fmt::format("twk {} 0123456789abcdef01234567", getpid());
  std::ofstream(data() / "twk-sync.lock", std::ios::binary) << held;
  const ProgramRun run = twk({"log", "Books", "Written while another syncs"});
  expect_ok(run);
  EXPECT_NE(run.err.find(fmt::format("another process (id {}) is syncing this computer", getpid())), std::string::npos)
      << run.err;
  EXPECT_EQ(tw::testing::read_file(data() / "twk-sync.lock"), held);
  expect_ok(on_a({"collections"}));
  EXPECT_EQ(on_a({"entries", "Books"}).out.find("Written while another syncs"), std::string::npos);
  // Once the holder is done, the next command sends what waited.
  std::filesystem::remove(data() / "twk-sync.lock");
  expect_ok(twk({"collections"}));
  expect_ok(on_a({"collections"}));
  EXPECT_EQ(times(on_a({"entries", "Books"}).out, "Written while another syncs"), 1u);
}

TEST_F(CrashResumeProcessTest, AKillWhileItPullsLosesAndDoublesNothing) {
  expect_ok(on_a({"log", "Books", "Sent before the kill"}));
  ASSERT_NO_FATAL_FAILURE(kill_b_while_held("/pull", {"collections"}));
  expect_equal_once("Sent before the kill");
}

// The child of the commit kill: B's environment from the file the parent names, then the round a
// command runs before it starts, killed by its own hook right before the pulled lines commit.
TEST(CrashResumeChild, RunsARoundUntilKilledAtThePullCommit) {
  const char* env_file = std::getenv("TWK_TEST_CHILD_ENV");
  if (env_file == nullptr) GTEST_SKIP() << "only runs as the child of a kill test";
  std::ifstream in(env_file);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  auto engine =
      core::Engine::open_at(core::EngineOptions{.folder = std::getenv("TW_DATA_DIR"), .device_id = std::nullopt});
  ASSERT_TRUE(engine) << engine.error().text();
  engine->shared()->test_hooks.before_pull_commit = [] { raise(SIGKILL); };
  const SyncOutcome outcome = sync_before_command(*engine, std::chrono::seconds(6));
  FAIL() << "the round ended without reaching the pull's commit: " << static_cast<int>(outcome.kind) << " "
         << outcome.text;
}

TEST_F(CrashResumeProcessTest, AKillAtThePullCommitLosesAndDoublesNothing) {
  expect_ok(on_a({"log", "Books", "Pulled at the kill"}));
  const std::filesystem::path env_file = dir_ / "child-env.txt";
  {
    std::ofstream out(env_file);
    for (const auto& [name, value] : env()) out << name << "=" << value << "\n";
  }
  const pid_t pid = testing::spawn_test_child("twk_cli_tests", "CrashResumeChild.RunsARoundUntilKilledAtThePullCommit",
                                              "TWK_TEST_CHILD_ENV=" + env_file.string());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WIFSIGNALED(testing::wait_for_child(pid)));
  const std::filesystem::path lock = data() / "twk-sync.lock";
  ASSERT_TRUE(std::filesystem::exists(lock));
  // The killed round committed nothing; the next command takes the dead round's lock over, and
  // its own pull is answered as by a cloud that is down, so nothing comes in yet.
  testing::PathFault down;
  down.status = 503;
  cloud_->inject_fault(testing::sync_path("/pull"), down);
  EXPECT_EQ(twk({"entries", "Books"}).out.find("Pulled at the kill"), std::string::npos);
  expect_equal_once("Pulled at the kill");
}

}  // namespace
}  // namespace tw::cli
