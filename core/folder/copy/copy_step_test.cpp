/*
 * Runs the copy step against real files in the fixture's data folder and visible folder, through
 * the in-line refresh and through the start and collect pair. After each run the tests look at
 * what the step leaves behind: the copy file, the due flag, the last copy time and the "copy"
 * problem. Stops are requested before a build begins, and started copies are collected with
 * waiting on, so the results do not hang on thread timing.
 */
#include "core/folder/copy/copy_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/folder/outbound/write_pass_test_support.h"
#include "core/platform/environment.h"
#include "core/platform/whole_file.h"

namespace tw::folder {
namespace {

// A fixed time handed in as `now_ms`, so the noted copy time can be compared exactly.
constexpr int64_t kCopyStepNow = 1'800'000'000'000;

// The paths are spelled out here instead of taken from the code's constants, so a changed file
// name makes the tests fail.
class CopyStepTest : public test_support::WritePassAccount {
 protected:
  std::filesystem::path copy_path() const { return visible_ / "tarnwick.sqlite"; }
  std::filesystem::path data_recovery() const { return dir_ / "data" / "e2e-recovery.json"; }
  std::filesystem::path folder_recovery() const { return visible_ / ".tarnwick" / "e2e-recovery.json"; }
};

TEST_F(CopyStepTest, ARefreshMakesTheCopyNotesItsTimeAndClearsAnEarlierProblem) {
  // An earlier problem under the same key gives the success something to clear; without it the
  // last check would pass even if nothing were cleared.
  note_problem(worker_.problems, kCopyProblemKey, ProblemKind::WriteFailed, "tarnwick.sqlite", std::nullopt, "old",
               kCopyProblemFix, 1);
  worker_.copy_due = true;
  EXPECT_EQ(refresh_database_copy(worker_, kCopyStepNow), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy_path()));
  EXPECT_FALSE(worker_.copy_due);
  EXPECT_EQ(worker_.last_copy_ms, kCopyStepNow);
  EXPECT_EQ(find_problem(worker_.problems, kCopyProblemKey), nullptr);
}

TEST_F(CopyStepTest, ADataFolderWithoutItsDatabaseGivesNoCopyNoProblemAndKeepsTheLastTime) {
  std::filesystem::create_directories(dir_ / "empty");
  // The folder exists but holds no main.sqlite, so the refresh returns before it touches the flag
  // or the time.
  worker_.config.data_folder = dir_ / "empty";
  worker_.copy_due = true;
  // A value unlike kCopyStepNow, so that a wrongly noted time would show.
  worker_.last_copy_ms = 7;
  EXPECT_EQ(refresh_database_copy(worker_, kCopyStepNow), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(copy_path()));
  EXPECT_TRUE(worker_.copy_due);
  EXPECT_EQ(worker_.last_copy_ms, 7);
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

TEST_F(CopyStepTest, ACopyThatCannotReplaceTheOldOneIsAProblemOfTheFolder) {
  // A directory with something in it stands where the copy belongs. A file cannot be renamed over
  // it, so the build gets as far as its last step and fails there.
  std::filesystem::create_directories(copy_path() / "held");
  auto failed = refresh_database_copy(worker_, kCopyStepNow);
  ASSERT_TRUE(failed);
  const FolderProblem* problem = find_problem(worker_.problems, kCopyProblemKey);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::WriteFailed);
  EXPECT_EQ(problem->path, std::optional<std::string>("tarnwick.sqlite"));
  EXPECT_EQ(problem->message, *failed);
  EXPECT_TRUE(problem->message.starts_with("Could not replace tarnwick.sqlite (")) << problem->message;
  EXPECT_EQ(problem->fix, "Tarnwick tries again after the next change.");
  EXPECT_EQ(worker_.last_copy_ms, kCopyStepNow);  // set even when the refresh fails
  // A failed rename also removes the finished temporary file, so nothing half-done stays in the
  // visible folder.
  EXPECT_FALSE(std::filesystem::exists(visible_ / ".tarnwick.sqlite.twk-tmp"));
}

// The folder thread starts the copy on a thread of its own and goes on with its rounds; the
// outcome is filed when the thread collects it, and one copy runs at a time.
TEST_F(CopyStepTest, ACopyStartedBesideTheRoundsIsFiledWhenCollected) {
  note_problem(worker_.problems, kCopyProblemKey, ProblemKind::WriteFailed, "tarnwick.sqlite", std::nullopt, "old",
               kCopyProblemFix, 1);
  worker_.copy_due = true;
  // With no copy started, even a waiting collect returns false at once.
  EXPECT_FALSE(
      collect_database_copy(worker_, worker_.copy_run, worker_.problems, worker_.copy_due, kCopyStepNow, true));
  ASSERT_TRUE(start_database_copy(worker_, worker_.copy_due, worker_.last_copy_ms, worker_.copy_run, kCopyStepNow));
  EXPECT_TRUE(database_copy_running(worker_));
  EXPECT_FALSE(worker_.copy_due);
  EXPECT_EQ(worker_.last_copy_ms, kCopyStepNow);
  // The second start is refused whether or not the first build has ended, because the run is still
  // uncollected. The time one millisecond later would show below if the refused start had noted
  // it.
  EXPECT_FALSE(
      start_database_copy(worker_, worker_.copy_due, worker_.last_copy_ms, worker_.copy_run, kCopyStepNow + 1));
  EXPECT_EQ(worker_.last_copy_ms, kCopyStepNow);
  // A change the rounds make to the model meanwhile is not the running copy's concern.
  worker_.model.collections.clear();
  // Waiting joins the thread, so the copy file and the cleared problem can be checked right after.
  ASSERT_TRUE(collect_database_copy(worker_, worker_.copy_run, worker_.problems, worker_.copy_due, kCopyStepNow, true));
  EXPECT_FALSE(database_copy_running(worker_));
  EXPECT_TRUE(std::filesystem::is_regular_file(copy_path()));
  EXPECT_EQ(find_problem(worker_.problems, kCopyProblemKey), nullptr);
  // The collect dropped the run, so its outcome cannot be filed twice.
  EXPECT_FALSE(
      collect_database_copy(worker_, worker_.copy_run, worker_.problems, worker_.copy_due, kCopyStepNow, false));
}

TEST_F(CopyStepTest, ACopyStartedBesideTheRoundsAndStoppedLeavesTheCopyDueAndNoProblem) {
  worker_.stop_request->request();
  // Starting does not look at the stop request, so it still gives true; the build meets the stop
  // on its own thread.
  ASSERT_TRUE(start_database_copy(worker_, worker_.copy_due, worker_.last_copy_ms, worker_.copy_run, kCopyStepNow));
  ASSERT_TRUE(collect_database_copy(worker_, worker_.copy_run, worker_.problems, worker_.copy_due, kCopyStepNow, true));
  // The start cleared this flag, so true here can only come from filing the stopped outcome.
  EXPECT_TRUE(worker_.copy_due);
  EXPECT_EQ(find_problem(worker_.problems, kCopyProblemKey), nullptr);
  EXPECT_FALSE(std::filesystem::exists(copy_path()));
}

TEST_F(CopyStepTest, ACopyEndedByTheWorkersStopLeavesTheCopyDueAndNoProblem) {
  worker_.stop_request->request();
  auto failed = refresh_database_copy(worker_, kCopyStepNow);
  // This text comes only from a stop found before the snapshot is begun; a later interruption
  // would be reported as a snapshot or build failure.
  EXPECT_EQ(failed, std::optional<std::string>("The copy was stopped (the app is quitting)."));
  EXPECT_TRUE(worker_.copy_due);
  EXPECT_EQ(find_problem(worker_.problems, kCopyProblemKey), nullptr);
  EXPECT_FALSE(std::filesystem::exists(copy_path()));
}

TEST_F(CopyStepTest, TheRecoveryFileIsMirroredWrittenAgainWhenItChangesAndRemovedWithItsSource) {
  struct Step {
    std::optional<std::string> source;  // none: the data folder has no recovery file
    std::optional<std::string> mirrored;
  };
  // The steps run in order on the same files: first write, unchanged source, changed source,
  // source gone. The third ends in a carriage return and line feed to show that the bytes are kept
  // as they are.
  for (const Step& step : std::vector<Step>{{"{\"v\":1}", "{\"v\":1}"},
                                            {"{\"v\":1}", "{\"v\":1}"},
                                            {"{\"v\":2}\r\n", "{\"v\":2}\r\n"},
                                            {std::nullopt, std::nullopt}}) {
    if (step.source) {
      test_support::put_folder_text(data_recovery(), *step.source);
    } else {
      std::filesystem::remove(data_recovery());
    }
    mirror_recovery_file(worker_);
    auto got = platform::read_whole_file(folder_recovery());
    // A mirror that cannot be read becomes an empty optional, which is what the last step expects
    // after the removal.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, step.mirrored)
        << (step.source ? *step.source : "no source");
  }
}

TEST_F(CopyStepTest, AFolderThatKeepsItsDataInItsOwnDotFolderIsNotCopiedOntoItself) {
  const std::filesystem::path inside = visible_ / ".tarnwick";
  test_support::put_folder_text(inside / "e2e-recovery.json", "{\"v\":3}");
  worker_.config.data_folder = visible_ / "." / ".tarnwick";  // another spelling of the same place
  // Both spellings resolve to one canonical path, so the mirror returns before it reads or writes
  // anything.
  mirror_recovery_file(worker_);
  EXPECT_EQ(platform::read_whole_file(inside / "e2e-recovery.json").value_or(""), "{\"v\":3}");
  std::filesystem::remove(inside / "e2e-recovery.json");
  mirror_recovery_file(worker_);  // nothing to remove either: it is the source
  EXPECT_FALSE(std::filesystem::exists(inside / "e2e-recovery.json"));
}

TEST_F(CopyStepTest, EachRefreshPrintsOneTimingLineOnlyWhenAskedTo) {
  for (bool asked : {false, true}) {
    // Lives for one pass of the loop, so the variable is set only in the pass that asks for the
    // line.
    std::optional<platform::ScopedEnvVar> debug;
    if (asked) debug.emplace("TW_DEBUG_QUIT", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refresh_database_copy(worker_, kCopyStepNow), std::nullopt);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (asked) {
      // regex_match has to cover the whole output, so a second line or any other text on standard
      // error fails the test. Only the number of milliseconds is left open.
      EXPECT_TRUE(std::regex_match(printed, std::regex("tw-quit folder: database copy [0-9]+ ms\n"))) << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

}  // namespace
}  // namespace tw::folder
