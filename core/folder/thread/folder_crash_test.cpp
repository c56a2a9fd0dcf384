// What a worker killed in the middle of its work leaves, and that the next worker on the same
// folder finishes it: the kill happens in a child process (this test program started again),
// so nothing of the dead worker's memory survives, as after a real crash.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/thread/channel.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/folder_thread.h"
#include "core/folder/thread/round.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/file_writer_test_support.h"
#include "core/folder/worker/write_batch.h"
#include "core/platform/clock.h"
#include "core/testing/child_process.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr std::string_view kCrashEnv = "TWK_TEST_FOLDER_CRASH";
constexpr std::string_view kCrashChildTest = "FolderCrashChild.RunsAWorkerAndIsKilled";
constexpr std::string_view kCrashArrakis = "01890000-0000-7000-8000-000000000aab";

// Where the child is killed.
enum class CrashPoint : uint8_t {
  first_round,   // at a write (the one in `at`, from 0) of the first round into an empty folder
  after_rename,  // an entry's file renamed for its new title, before its new text is written
  after_apply,   // an edited file applied to the data, before anything else
  batch_step,    // at a step of putting the first pass's batch in place (the step in `at`)
  loop_pass,     // at the first write of a pass of the main loop, for an entry added meanwhile
};

struct CrashPlan {
  CrashPoint point = CrashPoint::first_round;
  uint64_t at = 0;
  fs::path data;
  fs::path folder;
};

std::string crash_plan_text(const CrashPlan& plan) {
  return fmt::format("{}|{}|{}|{}", static_cast<int>(plan.point), plan.at, plan.data.string(),
                     plan.folder.string());
}

std::optional<CrashPlan> crash_plan_from_env() {
  const char* raw = std::getenv(std::string(kCrashEnv).c_str());
  if (raw == nullptr) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest(raw);
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    parts.emplace_back(rest.substr(0, bar));
  }
  parts.emplace_back(rest);
  if (parts.size() != 4) return std::nullopt;
  return CrashPlan{static_cast<CrashPoint>(std::stoi(parts[0])), std::stoull(parts[1]), parts[2], parts[3]};
}

FolderConfig crash_config(const fs::path& folder, const fs::path& data) {
  FolderConfig config = FolderConfig::make(folder, data, false);
  config.actor_name = std::string(kPassDevice);
  config.sealer = FolderSealer{test_seal_bytes, test_open_bytes};
  config.watch = false;
  config.live = false;
  return config;
}

std::string with_title(std::string text, std::string_view from, std::string_view to) {
  const std::string key = fmt::format("title: {}\n", from);
  const size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), fmt::format("title: {}\n", to));
  return text;
}

// Runs only as the child of the tests below: owns the folder, works until the planned point,
// and is killed there.
TEST(FolderCrashChild, RunsAWorkerAndIsKilled) {
  const auto plan = crash_plan_from_env();
  if (!plan) GTEST_SKIP() << "only runs as the child of a folder crash test";
  auto engine = core::Engine::open_at({plan->data, std::string(kPassDevice)});
  ASSERT_TRUE(engine) << engine.error().text();
  fs::create_directories(plan->folder / ".tarnwick");
  ASSERT_TRUE(take_owner_lock(plan->folder / ".tarnwick/owner.lock", OwnerKind::Twk, "child-token",
                              platform::wall_clock_ms()));
  FolderConfig config = crash_config(plan->folder, plan->data);
  if (plan->point == CrashPoint::loop_pass) config.live = true;
  auto made = folder_thread_setup(*engine, config, nullptr, "child-token");
  ASSERT_TRUE(made) << made.error().text();
  FolderWorker& worker = *made;
  worker.brief_builder = round_brief_builder();
  // Killed inside the start-up below, before it returns.
  if (plan->point == CrashPoint::first_round) worker.test_hooks.before_write = test_support::kill_at_write(plan->at);
  if (plan->point == CrashPoint::batch_step) {
    const auto kill_at = static_cast<BatchStep>(plan->at);
    worker.test_hooks.batch_step = [kill_at](BatchStep reached) {
      if (reached == kill_at) ::raise(SIGKILL);
    };
  }
  folder_start_up(worker);
  if (plan->point == CrashPoint::after_rename) {
    auto renamed = core::apply_commands(
        *engine, core::Actor::user(std::string(kPassDevice)), std::nullopt,
        pass_commands({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Dune Messiah"}})", kPassDune)}));
    ASSERT_TRUE(renamed) << renamed.error().text();
    // The rename goes through, the next write is torn.
    worker.test_hooks.before_write = test_support::kill_at_write(worker.files_written);
    folder_round(worker, false);
    std::_Exit(3);  // the round wrote nothing: not the death the parent waits for
  } else if (plan->point == CrashPoint::after_apply) {
    const fs::path file = plan->folder / "Collections/Books/Dune.md";
    std::ifstream in(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    put_folder_text(file, with_title(text, "Dune", "Dune Messiah"));
    take_in_changed_paths(worker, {"Collections/Books/Dune.md"}, platform::wall_clock_ms());
  } else if (plan->point == CrashPoint::batch_step) {
    std::_Exit(3);  // the step was never reached: not the death the parent waits for
  } else if (plan->point == CrashPoint::loop_pass) {
    Channel<FolderMessage> channel = make_channel<FolderMessage>();
    FolderLoop loop;
    loop.receiver = std::move(channel.receiver);
    loop.wait = std::chrono::nanoseconds(0);
    auto added = core::apply_commands(
        *engine, core::Actor::user(std::string(kPassDevice)), std::nullopt,
        pass_commands({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Arrakis"}})",
                                   kCrashArrakis, kPassBooks)}));
    ASSERT_TRUE(added) << added.error().text();
    worker.test_hooks.before_write = test_support::kill_at_write(worker.files_written);
    (void)folder_loop_pass(worker, loop);
    std::_Exit(3);  // the pass wrote nothing: not the death the parent waits for
  }
  ::raise(SIGKILL);
}

class FolderCrashTest : public RoundAccount {
 protected:
  // Runs the child to its kill; false when it did not die of SIGKILL.
  void run_killed_child(const CrashPlan& plan) {
    const pid_t pid = tw::testing::spawn_test_child("twk_folder_tests", kCrashChildTest,
                                                    fmt::format("{}={}", kCrashEnv, crash_plan_text(plan)));
    ASSERT_GT(pid, 0);
    const int status = tw::testing::wait_for_child(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
    child_pid_ = static_cast<uint32_t>(pid);
  }

  // The files a clean worker writes for the data as it is now, in a folder of its own.
  std::map<std::string, std::string> clean_folder(const fs::path& folder) {
    auto made = folder_thread_setup(*engine_, crash_config(folder, data_), nullptr, "clean-token");
    EXPECT_TRUE(made) << made.error().text();
    if (!made) return {};
    made->retry_sleep = [](std::chrono::milliseconds) {};
    made->brief_builder = round_brief_builder();
    folder_start_up(*made);
    stop_listening_for_log_lines(*made);
    return shown_files(folder);
  }

  // The folder's files apart from the worker's own records.
  static std::map<std::string, std::string> shown_files(const fs::path& folder) {
    std::map<std::string, std::string> out = folder_contents(folder);
    std::erase_if(out, [](const auto& item) { return item.first.starts_with(".tarnwick/"); });
    return out;
  }

  static std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(folder)) {
      if (f.path().filename().string().ends_with(".twk-tmp")) out.push_back(f.path().string());
    }
    return out;
  }

  // What a kill in the middle of a write leaves: exactly one temporary file, named with a dot,
  // the target's name and ".twk-tmp" beside its target and holding the first half of the bytes
  // that were being written, while the target (whose clean text is `target_text`) keeps what it
  // held before (`target_before`: nothing for a file not made yet) and every other file the kill
  // left is whole: its clean text, or its clean text from before the change (`earlier`) when the
  // round had not come to it yet. The target's folder-relative path.
  std::string check_torn_write(const fs::path& folder, const std::map<std::string, std::string>& expected,
                               const std::function<std::optional<std::string>(std::string_view)>& target_before,
                               const std::map<std::string, std::string>& earlier = {}) {
    const std::vector<std::string> temps = temp_files(folder);
    EXPECT_EQ(temps.size(), 1u);
    if (temps.size() != 1) return {};
    const fs::path temp(temps[0]);
    const std::string temp_name = temp.filename().string();
    EXPECT_TRUE(temp_name.starts_with(".")) << temp_name;
    const std::string target_name = temp_name.substr(1, temp_name.size() - 1 - std::string_view(".twk-tmp").size());
    const std::string target = (temp.parent_path() / target_name).lexically_relative(folder).generic_string();
    std::map<std::string, std::string> left = shown_files(folder);
    const std::string temp_rel = temp.lexically_relative(folder).generic_string();
    EXPECT_TRUE(expected.contains(target)) << target;
    if (!expected.contains(target)) return target;
    const std::string& text = expected.at(target);
    EXPECT_EQ(left[temp_rel], text.substr(0, text.size() / 2)) << temp_rel;
    left.erase(temp_rel);
    const std::optional<std::string> before = target_before(target);
    if (before) {
      EXPECT_EQ(left[target], *before) << target;
    } else {
      EXPECT_FALSE(left.contains(target)) << target;
    }
    left.erase(target);
    for (const auto& [path, bytes] : left) {
      const bool whole = (expected.contains(path) && expected.at(path) == bytes) ||
                         (earlier.contains(path) && earlier.at(path) == bytes);
      EXPECT_TRUE(whole) << path << " holds " << bytes;
    }
    return target;
  }

  // Takes the dead child's lock over, starts a new worker on the folder, and checks that the
  // folder shows the data, with nothing lost, nothing applied twice and no conflict copy.
  void recover_and_check(const fs::path& folder, const std::map<std::string, std::string>& expected,
                         int64_t seq_after_child) {
    auto taken = take_owner_lock(folder / ".tarnwick/owner.lock", OwnerKind::Twk, "token-a", clock_.now_ms());
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->taken_over);
    EXPECT_EQ(taken->taken_over->pid, child_pid_);

    FolderConfig config = round_config();
    config.folder = folder;
    set_up_worker(config);
    ASSERT_TRUE(worker_);
    folder_start_up(*worker_);
    EXPECT_TRUE(temp_files(folder).empty());
    EXPECT_FALSE(fs::exists(folder / ".tarnwick/conflicts"));
    EXPECT_TRUE(worker_->problems.by_key.empty())
        << worker_->problems.by_key.begin()->first << ": " << worker_->problems.by_key.begin()->second.message << " / "
        << worker_->problems.by_key.begin()->second.fix;
    // Nothing was applied again: the log ends where the dead worker left it.
    EXPECT_EQ(worker_->model.seq, seq_after_child);
    EXPECT_TRUE(log_lines_after(*engine_, seq_after_child).empty());
    for (const auto& [id, entry] : worker_->model.entries) EXPECT_FALSE(entry.deleted_at) << id;
    EXPECT_EQ(shown_files(folder), expected);
    const RoundSummary again = folder_round(*worker_, true);
    EXPECT_EQ(again.read, 0u);
    EXPECT_EQ(again.written, 0u);
  }

  uint32_t child_pid_ = 0;
};

TEST_F(FolderCrashTest, AWorkerKilledAtAnyWriteOfItsFirstRoundIsFinishedByTheNext) {
  const int64_t seq = last_log_seq();
  const auto expected = clean_folder(dir_ / "Clean");
  ASSERT_FALSE(expected.empty());
  // Every file of the first round is one write, CLAUDE.md included.
  const uint64_t writes = expected.size();
  for (uint64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE(fmt::format("killed at write {} of {}", n + 1, writes));
    const fs::path folder = dir_ / fmt::format("Killed{}", n);
    run_killed_child({CrashPoint::first_round, n, data_, folder});
    const std::string target =
        check_torn_write(folder, expected, [](std::string_view) { return std::optional<std::string>(); });
    recover_and_check(folder, expected, seq);
    EXPECT_FALSE(fs::exists(folder / fs::path(target).parent_path() / ("." + fs::path(target).filename().string() + ".twk-tmp")));
    EXPECT_EQ(shown_files(folder)[target], expected.at(target)) << target;
  }
}

TEST_F(FolderCrashTest, AWorkerKilledAtEachStepOfPuttingABatchInPlaceIsFinishedByTheNext) {
  const int64_t seq = last_log_seq();
  const auto expected = clean_folder(dir_ / "Clean");
  ASSERT_FALSE(expected.empty());
  for (const BatchStep step : {BatchStep::temps_written, BatchStep::bytes_durable, BatchStep::half_renamed,
                               BatchStep::renamed, BatchStep::folders_durable}) {
    SCOPED_TRACE(fmt::format("killed at step {}", static_cast<int>(step)));
    const fs::path folder = dir_ / fmt::format("KilledAtStep{}", static_cast<int>(step));
    run_killed_child({CrashPoint::batch_step, static_cast<uint64_t>(step), data_, folder});
    // Every file the dead worker left under its own name is whole; the rest wait as temporary
    // files, and none of them is known to the manifest it left.
    const std::map<std::string, std::string> left = shown_files(folder);
    size_t whole = 0;
    for (const auto& [path, bytes] : left) {
      if (path.ends_with(".twk-tmp")) continue;
      const auto clean = expected.find(path);
      ASSERT_NE(clean, expected.end()) << path;
      EXPECT_EQ(bytes, clean->second) << path;
      ++whole;
    }
    const bool renames_begun = step != BatchStep::temps_written && step != BatchStep::bytes_durable;
    EXPECT_EQ(temp_files(folder).empty(), step == BatchStep::renamed || step == BatchStep::folders_durable);
    if (!renames_begun) {
      EXPECT_LE(whole, 1u) << "only the agents' file is written before the pass";
    }
    recover_and_check(folder, expected, seq);
  }
}

TEST_F(FolderCrashTest, AWorkerKilledRightAfterRenamingAnEntrysFileIsFinishedByTheNext) {
  const fs::path folder = dir_ / "Killed";
  const std::map<std::string, std::string> before_rename = clean_folder(dir_ / "Before");
  run_killed_child({CrashPoint::after_rename, 0, data_, folder});
  EXPECT_TRUE(fs::exists(folder / "Collections/Books/Dune Messiah.md"));
  EXPECT_FALSE(fs::exists(folder / "Collections/Books/Dune.md"));
  const int64_t seq = last_log_seq();
  const std::map<std::string, std::string> expected = clean_folder(dir_ / "Clean");
  // The renamed file still holds its whole old text; only the new text's write was cut short.
  const std::string target = check_torn_write(folder, expected, [&](std::string_view path) {
    return path == "Collections/Books/Dune Messiah.md" ? std::optional<std::string>(before_rename.at("Collections/Books/Dune.md"))
                                                       : std::nullopt;
  }, before_rename);
  EXPECT_EQ(target, "Collections/Books/Dune Messiah.md");
  recover_and_check(folder, expected, seq);
}

// A worker killed in the middle of a write of its main loop leaves the file unwritten and its lock
// in place, for the next owner to take over.
TEST_F(FolderCrashTest, AWorkerKilledInAPassOfItsLoopKeepsItsLock) {
  const fs::path folder = dir_ / "Killed";
  run_killed_child({CrashPoint::loop_pass, 0, data_, folder});
  EXPECT_FALSE(fs::exists(folder / "Collections/Books/Arrakis.md"));
  ASSERT_TRUE(read_owner_lock_file(folder / ".tarnwick/owner.lock"));
  EXPECT_EQ(read_owner_lock_file(folder / ".tarnwick/owner.lock")->token, "child-token");
}

TEST_F(FolderCrashTest, AnEditAppliedRightBeforeTheKillIsKeptOnceAndItsFileFollows) {
  const fs::path folder = dir_ / "Killed";
  const int64_t seq_before = last_log_seq();
  run_killed_child({CrashPoint::after_apply, 0, data_, folder});
  const int64_t seq = last_log_seq();
  EXPECT_GT(seq, seq_before);
  recover_and_check(folder, clean_folder(dir_ / "Clean"), seq);
  EXPECT_EQ(worker_->model.entries.at(std::string(kPassDune)).title, "Dune Messiah");
  EXPECT_TRUE(fs::exists(folder / "Collections/Books/Dune Messiah.md"));
}

}  // namespace
}  // namespace tw::folder
