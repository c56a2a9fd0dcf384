// A pull killed with kill -9 right before and right after its COMMIT, in a child process: after
// reopening, either nothing of the pull is there and "pulled" is where it was, or all of it is
// and "pulled" moved; and the next pull applies the same lines exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/child_process.h"

namespace tw::core::sync {
namespace {

constexpr uint64_t kCrashUpto = 9;

std::filesystem::path pulled_lines_file(const std::filesystem::path& folder) { return folder / "pulled-lines.txt"; }

std::vector<Line> read_pulled_lines(const std::filesystem::path& file) {
  std::vector<Line> out;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    auto line = parse_line_json(text);
    EXPECT_TRUE(line) << text;
    if (line) out.push_back(std::move(*line));
  }
  return out;
}

// The child: opens the folder named by TWK_TEST_PULL_KILL ("before:" or "after:" and the
// folder), and runs the pull over the lines kept beside it until the hook kills it.
TEST(PullCrashChild, RunsThePullUntilKilled) {
  const char* spec = std::getenv("TWK_TEST_PULL_KILL");
  if (spec == nullptr) GTEST_SKIP() << "only runs as the child of the pull kill test";
  const std::string text(spec);
  const bool before = text.starts_with("before:");
  const std::filesystem::path folder = text.substr(text.find(':') + 1);
  auto engine = Engine::open_at({folder, std::string("dev-b")});
  ASSERT_TRUE(engine) << engine.error().text();
  auto kill_now = [] { ::kill(::getpid(), SIGKILL); };
  if (before) {
    before_pull_commit_hook() = kill_now;
  } else {
    after_write_commit_hook() = kill_now;
  }
  PullApplyArgs args{read_pulled_lines(pulled_lines_file(folder)), {}, true, kCrashUpto, std::nullopt};
  (void)sync_pull_apply(*engine, args);
  FAIL() << "the kill should have ended the process";
}

class PullCrashTest : public sync_test::SyncAccountTest {};

TEST_F(PullCrashTest, AKilledPullLeavesNothingOrAllAndTheNextPullAppliesTheLinesOnce) {
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "killed before the commit" : "killed after the commit");
    devices_.clear();
    order_.clear();
    box_ = tw::testing::FakeBox(std::string(sync_test::kAccountBase));
    std::filesystem::remove_all(sandbox_.dir() / "devices");
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
    std::vector<Line> lines;
    for (const auto& held : box_.chain("dev-a")) lines.push_back(held.line);
    const std::filesystem::path folder = folder_of("dev-b");
    {
      std::ofstream out(pulled_lines_file(folder), std::ios::trunc);
      for (const auto& line : lines) out << write_line_json(line) << "\n";
    }
    const std::string log_before = rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log");
    devices_.at("dev-b")->engine.reset();

    const pid_t pid = tw::testing::spawn_test_child(
        "twk_core_tests", "PullCrashChild.RunsThePullUntilKilled",
        std::string("TWK_TEST_PULL_KILL=") + (before ? "before:" : "after:") + folder.string());
    ASSERT_GT(pid, 0);
    const int status = tw::testing::wait_for_child(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    ASSERT_NO_FATAL_FAILURE(reopen("dev-b"));
    const std::string holds = rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry WHERE id = 'e1'");
    if (before) {
      EXPECT_EQ(holds, "0\n");
      EXPECT_EQ(state("dev-b", "pulled"), std::nullopt);
      EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log"), log_before);
    } else {
      EXPECT_EQ(holds, "1\n");
      EXPECT_EQ(state("dev-b", "pulled"), std::to_string(kCrashUpto));
    }

    // The next pull brings the same lines: each is applied once in all.
    auto summary = sync_pull_apply(engine("dev-b"), PullApplyArgs{lines, {}, true, kCrashUpto, std::nullopt});
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->already_had, before ? 0u : lines.size());
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry WHERE id = 'e1'"), "1\n");
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log WHERE origin = 'sync'"), std::to_string(lines.size()) + "\n");
    EXPECT_EQ(state("dev-b", "pulled"), std::to_string(kCrashUpto));
  }
}

}  // namespace
}  // namespace tw::core::sync
