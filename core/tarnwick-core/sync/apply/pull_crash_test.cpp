// A pull killed with kill -9 right before and right after its COMMIT, in a child process: after
// reopening, either nothing of the pull is there and "pulled" is where it was, or all of it is
// and "pulled" moved; and the next pull applies the same lines exactly once. A group of another
// device that takes several pages is seen whole or not at all, wherever the pages are cut.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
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
    engine->shared()->test_hooks.before_pull_commit = kill_now;
  } else {
    engine->shared()->test_hooks.after_write_commit = kill_now;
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
      EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::nullopt);
      EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log"), log_before);
    } else {
      EXPECT_EQ(holds, "1\n");
      EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::to_string(kCrashUpto));
    }

    // The next pull brings the same lines: each is applied once in all.
    auto summary = sync_pull_apply(engine("dev-b"), PullApplyArgs{lines, {}, true, kCrashUpto, std::nullopt});
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->already_had, before ? 0u : lines.size());
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry WHERE id = 'e1'"), "1\n");
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log WHERE origin = 'sync'"), std::to_string(lines.size()) + "\n");
    EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::to_string(kCrashUpto));
  }
}

constexpr uint64_t kGroupEntries = 3'000;
constexpr uint32_t kGroupPageLines = 500;

std::filesystem::path box_lines_file(const std::filesystem::path& folder) { return folder / "box-lines.txt"; }

// The box's lines as "seq<TAB>line" rows, in the box's order.
std::vector<SeqLine> read_box_lines(const std::filesystem::path& file) {
  std::vector<SeqLine> out;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    const size_t tab = text.find('\t');
    SeqLine held;
    std::from_chars(text.data(), text.data() + tab, held.seq);
    auto line = parse_line_json(std::string_view(text).substr(tab + 1));
    EXPECT_TRUE(line) << text;
    if (!line) continue;
    held.line = std::move(*line);
    out.push_back(std::move(held));
  }
  return out;
}

// The child: TWK_TEST_GROUP_PULL_KILL is "before:{page}:{folder}" or "after:{page}:{folder}".
// It pulls the kept box lines page by page, as the cloud client does, and is killed at the
// commit of the page with that number (counted from 1), just before or just after it.
TEST(PullCrashChild, PullsTheGroupPageByPageUntilKilled) {
  const char* spec = std::getenv("TWK_TEST_GROUP_PULL_KILL");
  if (spec == nullptr) GTEST_SKIP() << "only runs as the child of the group pull kill test";
  const std::string text(spec);
  const size_t first = text.find(':');
  const size_t second = text.find(':', first + 1);
  const bool before = text.starts_with("before:");
  const int kill_page = std::stoi(text.substr(first + 1, second - first - 1));
  const std::filesystem::path folder = text.substr(second + 1);
  auto engine = Engine::open_at({folder, std::string("dev-b")});
  ASSERT_TRUE(engine) << engine.error().text();
  int page = 0;
  bool armed = false;
  engine->shared()->test_hooks.before_pull_commit = [&] {
    ++page;
    if (page != kill_page) return;
    if (before) ::kill(::getpid(), SIGKILL);
    armed = true;
  };
  engine->shared()->test_hooks.after_write_commit = [&] {
    if (armed) ::kill(::getpid(), SIGKILL);
  };
  const std::vector<SeqLine> held = read_box_lines(box_lines_file(folder));
  ASSERT_FALSE(held.empty());
  for (size_t from = 0; from < held.size(); from += kGroupPageLines) {
    PullResponse answer;
    answer.ok = true;
    const size_t to = std::min(held.size(), from + kGroupPageLines);
    answer.lines.assign(held.begin() + static_cast<std::ptrdiff_t>(from), held.begin() + static_cast<std::ptrdiff_t>(to));
    answer.next = held[to - 1].seq;
    answer.more = to < held.size();
    answer.heads["dev-a"] = held.back().line.n;
    auto stored = sync_pull_store(*engine, answer);
    ASSERT_TRUE(stored) << stored.error().text();
  }
  FAIL() << "the kill should have ended the process";
}

TEST_F(PullCrashTest, AGroupOfAnotherDeviceThatTakesSeveralPagesIsSeenWholeOrNotAtAllAfterAKill) {
  struct KillPoint {
    const char* mode;
    int page;
  };
  // Six pages of 500 lines: a kill inside the group, after the commit of one of its pages or at
  // the commit of its last, leaves none of it (a kill after that commit is the test above).
  const std::vector<KillPoint> points{{"after", 3}, {"before", 6}};
  ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  ASSERT_NO_FATAL_FAILURE(pull("dev-b"));
  ASSERT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.collection"), "1\n");

  // One import of 3,000 entries is one group of dev-a.
  std::vector<Command> commands;
  for (uint64_t k = 0; k < kGroupEntries; ++k) {
    auto command = command_from_text(
        fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c1","title":"Book {}"}})", k, k));
    ASSERT_TRUE(command) << command.error().text();
    commands.push_back(std::move(*command));
  }
  auto imported = apply_commands(engine("dev-a"), Actor::user("dev-a"), std::nullopt, std::move(commands));
  ASSERT_TRUE(imported) << imported.error().text();
  for (;;) {
    const uint64_t before = box_.head_n("dev-a");
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
    if (box_.head_n("dev-a") == before) break;
  }
  const uint64_t head = box_.head_n("dev-a");
  ASSERT_GE(box_.chain("dev-a").size(), kGroupEntries);

  const std::filesystem::path folder = folder_of("dev-b");
  const uint64_t pulled = std::stoull(state("dev-b", SyncStateKey::kPulled).value_or("0"));
  {
    std::ofstream out(box_lines_file(folder), std::ios::trunc);
    for (const auto& held : box_.chain("dev-a")) {
      if (held.seq <= pulled) continue;
      out << held.seq << '\t' << write_line_json(held.line) << "\n";
    }
  }
  devices_.at("dev-b")->engine.reset();
  // Every kill starts from dev-b as it was before the import reached it.
  const std::filesystem::path start = sandbox_.dir() / "dev-b-start";
  std::filesystem::copy(folder, start, std::filesystem::copy_options::recursive);

  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string(point.mode) + " the commit of page " + std::to_string(point.page));
    devices_.at("dev-b")->engine.reset();
    std::filesystem::remove_all(folder);
    std::filesystem::copy(start, folder, std::filesystem::copy_options::recursive);

    const pid_t pid = tw::testing::spawn_test_child(
        "twk_core_tests", "PullCrashChild.PullsTheGroupPageByPageUntilKilled",
        fmt::format("TWK_TEST_GROUP_PULL_KILL={}:{}:{}", point.mode, point.page, folder.string()));
    ASSERT_GT(pid, 0);
    const int status = tw::testing::wait_for_child(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    ASSERT_NO_FATAL_FAILURE(reopen("dev-b"));
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry"), "0\n");

    // The next round brings the rest, and the whole group is there.
    pull("dev-b");
    EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry"), std::to_string(kGroupEntries) + "\n");
    EXPECT_EQ(rows("dev-b", "SELECT CAST(n AS TEXT) FROM main.sync_peer WHERE device = 'dev-a'"),
              std::to_string(head) + "\n");
  }
}

}  // namespace
}  // namespace tw::core::sync
