/*
 * Exercises the saved health state and the reports that go into it: state text and files, the
 * monthly install id, error ids, queueing, opt-outs and fault capture. Tests either change a
 * `State` in memory with `add_report` and `current_install_id`, or go through the file at
 * `state_path()` and load it again to see what was kept. The fixture's clock starts at a fixed
 * time in January 2027, so months, ages and report times have exact expected values. The
 * concurrency test starts this test program again as child processes, and the fault test dies in a
 * child, so in both the file is the only way results come back.
 */
#include "core/twk/health/health_state.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/platform/whole_file.h"
#include "core/testing/child_process.h"
#include "core/twk/health/allow_list.h"
#include "core/twk/health/error_reports.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

class ReportState : public HealthGround {};

// Builds a command error report whose kind and message are fixed, so callers vary just the install
// id, the command word and the time. Two results with the same word are twins to the queue, even
// when their times differ.
json::Value error_of(std::string_view install, std::string_view word, int64_t now) {
  return command_error_report(install, EngineError::make(ErrorCode::NotFound, "No entry with id x.", ""), word, now);
}

constexpr int kEditThreads = 3;
constexpr int kEditsPerThread = 20;

// Threads that each append their own numbers from `base` on to the state's attempt list.
void append_from_threads(const std::filesystem::path& path, int64_t base) {
  // Thread t writes base + 20t to base + 20t + 19, so the three ranges never overlap: with base
  // 1000 they are 1000-1019, 1020-1039 and 1040-1059. A lost or doubled edit therefore shows up as
  // a missing or repeated number.
  std::vector<std::thread> threads;
  for (int t = 0; t < kEditThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs. `path`
    // can be a reference since the threads are joined before this function returns.
    threads.emplace_back([&path, base, t] {
      for (int i = 0; i < kEditsPerThread; ++i) {
        edit_health_state(path, [&](State& state) {
          state.sends.push_back(base + t * kEditsPerThread + i);
          return true;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The other processes of the test below; it does nothing when run on its own.
TEST(HealthEditChild, AppendsToTheStateFile) {
  // "<base>:<path>"
  const char* given = std::getenv("TWK_TEST_HEALTH_EDIT");
  // The variable is set just for spawned children, so an ordinary run of the whole suite skips
  // this test instead of failing it.
  if (given == nullptr) GTEST_SKIP() << "runs as a child of the edit test";
  const std::string_view text(given);
  // Splits at the first colon, so a path that holds colons itself stays whole: "2000:/tmp/a:b"
  // gives base 2000 and path "/tmp/a:b".
  const size_t colon = text.find(':');
  ASSERT_NE(colon, std::string_view::npos);
  append_from_threads(std::filesystem::path(text.substr(colon + 1)), std::atoll(std::string(text.substr(0, colon)).c_str()));
}

// Each edit loads, changes and saves the whole file: without one lock around the three, edits made
// at the same moment by threads and by other processes overwrote one another (the last save won).
TEST_F(ReportState, EditsAtTheSameMomentFromThreadsAndProcessesAllStay) {
  constexpr int kProcesses = 3;
  const std::filesystem::path path = state_path();
  std::vector<pid_t> children;
  // Children get bases 1000, 2000 and 3000; base 0 is left for this process. The bases must lie at
  // least 60 apart, the count of numbers one process writes.
  for (int p = 1; p <= kProcesses; ++p) {
    const pid_t child = testing::spawn_test_child(
        "twk_cli_tests", "HealthEditChild.AppendsToTheStateFile",
        "TWK_TEST_HEALTH_EDIT=" + std::to_string(p * 1000) + ":" + path.string());
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  // Runs before the children are waited for, so that threads of this process and of the others
  // compete for the file at the same time.
  append_from_threads(path, 0);
  for (const pid_t child : children) {
    const int status = testing::wait_for_child(child);
    // A failed assertion in a child reaches this process only as a non-zero exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::vector<int64_t> seen = state().sends;
  // The order in which the edits land depends on scheduling, so just the set of numbers is
  // compared: 4 processes times 60 edits, 240 in all.
  std::sort(seen.begin(), seen.end());
  std::vector<int64_t> expected;
  for (int p = 0; p <= kProcesses; ++p) {
    for (int i = 0; i < kEditThreads * kEditsPerThread; ++i) expected.push_back(int64_t(p) * 1000 + i);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(ReportState, TheStateFileRoundTripsAndDamagedFilesReadAsEmpty) {
  State s;
  s.install = std::string(32, 'c');
  s.month = "2027-01";
  s.queue.push_back(error_of(*s.install, "read", clock_.now_ms()));
  s.sent.push_back({clock_.now_ms(), {error_of(*s.install, "list", clock_.now_ms())}});
  s.sends = {clock_.now_ms() - 10};
  s.health_at = clock_.now_ms();
  // The marks are pairs of numbers; the damaged cases below show that an inner list of three is
  // refused.
  s.waits = {{7, clock_.now_ms() - 5}, {9, clock_.now_ms()}};
  save_health_state(s, state_path());
  EXPECT_EQ(state(), s);
  auto text = platform::read_whole_file(state_path());
  ASSERT_TRUE(text.has_value());
  // Pins the layout on disk as well as the values: two-space indent, with `off` first and
  // `install` second.
  EXPECT_TRUE(text->starts_with("{\n  \"off\": false,\n  \"install\": \"ccc")) << *text;
  EXPECT_NE(text->find("\"waits\": [\n    [\n      7,"), std::string::npos) << *text;

  const struct {
    const char* name;
    std::string text;
  } damaged[] = {
      {"truncated", text->substr(0, text->size() / 2)},
      {"a member twice", R"({"off": true, "off": false})"},
      {"a wrong type", R"({"queue": {}})"},
      {"a wait mark of three", R"({"waits": [[1, 2, 3]]})"},
      {"not an object", "[]"},
  };
  // Damage in one member rejects the whole text; nothing is kept from the members that could be
  // read.
  for (const auto& d : damaged) EXPECT_EQ(parse_health_state(d.text), std::nullopt) << d.name;
  // An unknown member is no damage: it is passed over and the known ones still count.
  EXPECT_EQ(parse_health_state(R"({"later": 1, "off": true})")->off, true);
  EXPECT_EQ(load_health_state(dir_ / "missing.json"), State{});
}

// Each read gives what the file holds at that moment, whatever an earlier read of the same or
// another file gave: a change of one byte, a damaged file, a file gone, the same bytes again.
TEST_F(ReportState, EveryReadGivesWhatTheFileHoldsNow) {
  // Same file name in another folder, so a reader that told files apart by name alone would mix
  // the two up.
  const std::filesystem::path other = dir_ / "other" / std::string(kHealthStateFileName);
  State on;
  on.install = std::string(32, 'a');
  on.health_at = clock_.now_ms();
  State off = on;
  off.off = true;
  State later = on;
  later.health_at = clock_.now_ms() + 1;  // the same length of text, one digit apart
  // Writes the bytes directly instead of calling `save_health_state`, so the loader has to notice
  // the change from the file itself and cannot be told of it by the saving code.
  const auto put = [](const std::filesystem::path& path, const State& s) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = health_state_text(s);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  // Leaves JSON that breaks off after the first key. Loading it must give the default state, not
  // the last good one.
  const auto damage = [](const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"off\": ", f);
    std::fclose(f);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const std::filesystem::path* read;
    State want;
  };
  const std::filesystem::path ours = state_path();
  // The order matters, as each step starts from the files the earlier ones left. "The first file
  // again" changes nothing and expects `on`, although the read before it returned `off` from the
  // other path.
  const Step steps[] = {
      {"first read", [&] { put(ours, on); }, &ours, on},
      {"unchanged", [] {}, &ours, on},
      {"turned off", [&] { put(ours, off); }, &ours, off},
      {"one digit", [&] { put(ours, later); }, &ours, later},
      {"damaged", [&] { damage(ours); }, &ours, State{}},
      {"whole again", [&] { put(ours, on); }, &ours, on},
      {"another file, other bytes", [&] { put(other, off); }, &other, off},
      {"the first file again", [] {}, &ours, on},
      {"removed", [&] { std::filesystem::remove(ours); }, &ours, State{}},
      {"another file, the same bytes", [&] { put(other, on); }, &other, on},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(load_health_state(*step.read), step.want) << step.what;
  }
}

TEST_F(ReportState, TheInstallIdHoldsForAMonthAndIsNewInTheNext) {
  State s;
  // The state starts without an id, so this call makes one and stores it in `s` with its month;
  // the later calls compare against that stored pair.
  const std::string first = current_install_id(s, clock_.now_ms());
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.month, "2027-01");
  EXPECT_EQ(current_install_id(s, clock_.now_ms() + 3'600'000), first);
  // Twenty days after 15 January is 4 February, so the month differs from the stored one and the
  // id is replaced.
  const std::string next = current_install_id(s, clock_.now_ms() + 20LL * 86'400'000);
  EXPECT_NE(next, first);
  EXPECT_EQ(s.month, "2027-02");
  // The stored month already matches the time passed below, so it is the malformed id alone that
  // forces a new one.
  s.install = "NOT-AN-ID";
  EXPECT_NE(current_install_id(s, clock_.now_ms() + 20LL * 86'400'000), "NOT-AN-ID");
}

TEST_F(ReportState, ErrorIdsHashTheKindAndTheCommandWord) {
  EXPECT_EQ(error_id(""), "cbf29ce48422");  // the offset basis of 64-bit FNV-1a
  // The full hash is af63dc4c8601ec8c; an id keeps the first 12 of its 16 hex digits.
  EXPECT_EQ(error_id("a"), "af63dc4c8601");
  const json::Value r = error_of(std::string(32, 'a'), "read", clock_.now_ms());
  EXPECT_EQ(r.find("id")->as_string(), "c4308b387aae");  // FNV-1a-64 of "engine.notFound|twk read"
  EXPECT_EQ(r.find("error")->as_string(), "engine.notFound");
  EXPECT_EQ(r.find("how")->as_string(), "command");
  EXPECT_EQ(r.find("platform")->as_string(), "linux");
  EXPECT_EQ(r.find("surface")->as_string(), "twk");
  EXPECT_TRUE(validate_report(r, clock_.now_ms()));
}

TEST_F(ReportState, TwinsCountUpHealthReplacesAndTheQueueKeepsTwenty) {
  State s;
  const std::string id = current_install_id(s, clock_.now_ms());
  // The three reports differ in time alone, so they fold into one entry with count 3 and the time
  // of the last.
  add_report(s, error_of(id, "read", clock_.now_ms()), clock_.now_ms());
  add_report(s, error_of(id, "read", clock_.now_ms() + 60'000), clock_.now_ms());
  add_report(s, error_of(id, "read", clock_.now_ms() + 120'000), clock_.now_ms());
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].find("count")->as_uint(), 3u);
  EXPECT_EQ(s.queue[0].find("at")->as_uint(), uint64_t(clock_.now_ms() + 120'000));
  // The count stops at 1000: one more twin leaves it there.
  s.queue[0].set("count", json::Value(int64_t(1000)));
  add_report(s, error_of(id, "read", clock_.now_ms()), clock_.now_ms());
  EXPECT_EQ(s.queue[0].find("count")->as_uint(), 1000u);
  // A stored count that is not a number is taken as 1, so the next twin makes it 2.
  s.queue[0].set("count", json::Value("many"));
  add_report(s, error_of(id, "read", clock_.now_ms()), clock_.now_ms());
  EXPECT_EQ(s.queue[0].find("count")->as_uint(), 2u);

  add_report(s, error_of(id, "list", clock_.now_ms()), clock_.now_ms());
  EXPECT_EQ(s.queue.size(), 2u);
  // Health reports do not count up: the second takes the place of the first, and the queue holds
  // the "read" entry, the "list" entry and one health entry.
  json::Value health = report_base(id, "health", clock_.now_ms());
  health.set("sync", json::Value("off"));
  add_report(s, health, clock_.now_ms());
  health.set("sync", json::Value("halted"));
  add_report(s, health, clock_.now_ms());
  ASSERT_EQ(s.queue.size(), 3u);
  EXPECT_EQ(s.queue[2].find("sync")->as_string(), "halted");

  json::Value refused = error_of(id, "read", clock_.now_ms());
  // With a `title` member added the report is not queued, so the size stays at three.
  refused.set("title", json::Value("An entry title"));
  add_report(s, refused, clock_.now_ms());
  EXPECT_EQ(s.queue.size(), 3u);

  // Each place is different, so no two of these fold together: 3 + 20 = 23 entries, of which the
  // oldest three must go.
  for (int i = 0; i < 20; ++i)
    add_report(s, panic_report(id, "core/twk/x" + std::to_string(i) + ".cpp:1:1", clock_.now_ms()), clock_.now_ms());
  ASSERT_EQ(s.queue.size(), 20u);
  // The three older reports were pushed out first.
  EXPECT_EQ(s.queue.front().find("where")->as_string(), "core/twk/x0.cpp:1:1");
  EXPECT_EQ(s.queue.back().find("where")->as_string(), "core/twk/x19.cpp:1:1");

  State off;
  // A state that is switched off takes no new reports at all.
  off.off = true;
  add_report(off, error_of(id, "read", clock_.now_ms()), clock_.now_ms());
  EXPECT_TRUE(off.queue.empty());
}

// The first argument that is not an option decides. In `--mode ask read` that is "ask", the
// option's own value, and since it is no known subcommand the word becomes "none". Text typed by
// the user thus never ends up in a report.
TEST_F(ReportState, TheCommandWordSkipsOptionsAndNamesOnlySubcommands) {
  const std::vector<std::string> names{"read", "list", "health", "mcp"};
  const struct {
    std::vector<std::string> args;
    const char* word;
  } cases[] = {
      {{"read", "abc"}, "read"},
      {{"--json", "read", "abc"}, "read"},
      {{"--mode", "ask", "read"}, "none"},
      {{"--json"}, "none"},
      {{""}, "none"},
      {{"frobnicate"}, "none"},
      {{}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_word(c.args, names), c.word) << c.args.size();
}

TEST_F(ReportState, TheEnvironmentOptsOutByAnySwitchedOnValue) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool allowed;
  } cases[] = {
      {"DO_NOT_TRACK", "1", false}, {"TWK_NO_TELEMETRY", "yes", false}, {"CI", "true", false},
      {"CI", "false", true},        {"CI", "FALSE", true},              {"CI", "0", true},
      {"CI", "", true},             {"DO_NOT_TRACK", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The variable is set for one pass of the loop and put back at its end, so no case sees the
    // value of the one before. `nullopt` stands for unset.
    platform::ScopedEnvVar set(c.name, c.value);
    EXPECT_EQ(health_path_if_allowed().has_value(), c.allowed) << c.name << "=" << c.value.value_or("(unset)");
  }
  EXPECT_EQ(health_state_path(), state_path());
  // An empty folder variable counts as not set, so the path falls back to the home folder.
  platform::ScopedEnvVar no_dir("TWK_HEALTH_DIR", "");
  platform::ScopedEnvVar home("HOME", (dir_ / "home").string());
  EXPECT_EQ(health_state_path(), dir_ / "home" / ".tarnwick" / "twk-health.json");
}

TEST_F(ReportState, FaultsReportTheirPlaceOnlyWhenItIsOurs) {
  const std::string place = place_text(std::source_location::current());
  EXPECT_TRUE(place.starts_with("core/twk/health/health_state_test.cpp:")) << place;
  EXPECT_TRUE(is_own_code_place(place)) << place;
  record_panic_report(place);
  // A place outside the project's own source still counts as a fault, so it is queued, but without
  // a `where` member.
  record_panic_report("/usr/include/c++/12/bits/x.h:1:1");
  const State s = state();
  ASSERT_EQ(s.queue.size(), 2u);
  EXPECT_EQ(s.queue[0].find("where")->as_string(), place);
  EXPECT_EQ(s.queue[0].find("id")->as_string(), error_id("panic|" + place));
  EXPECT_EQ(s.queue[0].find("error")->as_string(), "panic");
  EXPECT_EQ(s.queue[1].find("where"), nullptr);
  platform::ScopedEnvVar dnt("DO_NOT_TRACK", "1");
  // The file is removed first, so that a write by either call below would show as the file coming
  // back.
  std::filesystem::remove(state_path());
  record_panic_report(place);
  report_error_kind(EngineError::make(ErrorCode::NotFound, "x", ""), "read");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(ReportState, AFaultThatEndsTheProgramLeavesItsReportQueued) {
  // A deliberate fault in a child: the hook queues the report, then the usual end follows.
  EXPECT_DEATH(
      {
        install_report_panic_hook();
        std::terminate();
      },
      "");
  // The child's memory is gone; its report can be seen here only because the hook saved it to the
  // state file before the process ended.
  const State s = state();
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].find("how")->as_string(), "panic");
  EXPECT_TRUE(s.queue[0].find("where")->as_string().starts_with("core/twk/health/error_reports.cpp:"));
  EXPECT_TRUE(validate_report(s.queue[0], clock_.now_ms()));
}

}  // namespace
}  // namespace tw::health
