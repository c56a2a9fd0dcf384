/*
 * Checks the pure state rules at their boundaries, using a fixed instant instead of the clock,
 * then checks that the state is stored under the automation's id and that the streak resets at its
 * threshold.
 */
#include "core/tarnwick-core/automations/run_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core::automations {
namespace {

// One time serves as both the planned and the actual time; pruning looks at `ran_at`.
AutomationRun run_at(std::string id, int64_t ran_at, std::string status = "created") {
  AutomationRun r;
  r.id = std::move(id);
  r.scheduled_for = ran_at;
  r.ran_at = ran_at;
  r.status = std::move(status);
  return r;
}

constexpr int64_t kMarch21Noon = 1'711'022'400'000;  // 2024-03-21 12:00 UTC

TEST(RunStatePrune, KeepsTheNewestSixtyRuns) {
  for (size_t n : {60u, 61u, 75u}) {
    State s;
    // All runs share the current time, so the age rule removes none of them and the cap alone
    // decides.
    for (size_t i = 0; i < n; ++i) s.runs.push_back(run_at("r" + std::to_string(i), kMarch21Noon));
    prune_automation_state(s, kMarch21Noon);
    ASSERT_EQ(s.runs.size(), std::min<size_t>(n, 60)) << n;
    // The oldest runs go first: of 75 runs, r0 to r14 are dropped and r15 becomes the front.
    EXPECT_EQ(s.runs.front().id, "r" + std::to_string(n - std::min<size_t>(n, 60))) << n;
    EXPECT_EQ(s.runs.back().id, "r" + std::to_string(n - 1)) << n;
  }
}

TEST(RunStatePrune, DropsRunsOlderThanFortyDaysButQueuedOnes) {
  constexpr int64_t kDay = 86'400'000;
  State s;
  // The two 41-day-old runs differ in status alone. The last pair straddles the limit: exactly 40
  // days old stays, one millisecond more goes.
  s.runs = {run_at("old", kMarch21Noon - 41 * kDay), run_at("old-queued", kMarch21Noon - 41 * kDay, "queued"),
            run_at("forty", kMarch21Noon - 3'456'000'000), run_at("just-past", kMarch21Noon - 3'456'000'001),
            run_at("new", kMarch21Noon)};
  prune_automation_state(s, kMarch21Noon);
  std::vector<std::string> ids;
  for (const AutomationRun& r : s.runs) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"old-queued", "forty", "new"}));
}

TEST(RunStatePrune, SlotKeys) {
  // Twenty days before noon on 21 March is noon on 1 March. Millisecond keys are cut at that noon,
  // while the date key "2024-03-01" stays for the whole day.
  const int64_t cutoff_ms = kMarch21Noon - 1'728'000'000;
  struct Case {
    std::string key;
    bool stays;
  };
  const Case cases[] = {
      {"2024-03-01", true},       // the cut-off day itself
      {"2024-03-21", true},
      {"2024-02-29", false},
      {"2024-03-01x1", false},    // neither a date key nor a number
      {std::to_string(cutoff_ms), true},
      {"+" + std::to_string(cutoff_ms), true},
      {std::to_string(cutoff_ms - 1), false},
      {std::to_string(kMarch21Noon), true},
      {"-5", false},
      {"abc", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"99999999999999999999", false},  // past 64 bits
      {"12 3", false},
  };
  State s;
  for (const Case& c : cases) s.done.push_back(c.key);
  prune_automation_state(s, kMarch21Noon);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.stays) expected.push_back(c.key);
  }
  // Comparing the full list also shows that the surviving keys keep their order.
  EXPECT_EQ(s.done, expected);
}

TEST(RunStateStreak, StatusesMoveTheStreak) {
  struct Case {
    std::string_view status;
    bool manual;
    uint32_t after;  // from a streak of 2
  };
  // The success cases cover manual and scheduled runs, since a success resets the streak either
  // way; `manual` matters for "failed" alone.
  const Case cases[] = {
      {"failed", false, 3},           {"failed", true, 2},   {"created", false, 0},
      {"skipped_exists", false, 0},   {"nothing_to_report", true, 0},
      {"delivered", false, 0},        {"queued", false, 2},  {"skipped", false, 2},
      {"something else", false, 2},
  };
  for (const Case& c : cases) {
    State s;
    s.fail_streak = 2;
    update_fail_streak(s, c.manual, c.status);
    EXPECT_EQ(s.fail_streak, c.after) << c.status << (c.manual ? " manual" : "");
  }
}

class RunStateTest : public case_test::CaseTest {};

TEST_F(RunStateTest, StoredUnderTheAutomationsId) {
  Automation a;
  a.key = "Automations/x";
  a.id = "Automations/x";  // a document without an id uses the whole key
  State s;
  s.fail_streak = 4;
  s.armed_sig = "sig";
  // Saved through the Automation overload and read back by its literal key, so a change to the key
  // form would show here.
  ASSERT_TRUE(engine().write([&](Connection& c) { return save_automation_state(c, a, s); }));
  auto stored = engine().read([&](Connection& c) { return meta_get(c, "automation:Automations/x"); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored,
            R"({"armed":false,"everArmed":false,"armedSig":"sig","nextRunAt":null,"resumedFromV1":false,"done":[],"runs":[],"failStreak":4})");

  // Below the threshold nothing changes; at it the streak goes back to 0.
  ASSERT_TRUE(reset_fail_streak(engine(), a, 5));
  auto loaded = engine().read([&](Connection& c) { return load_automation_state(c, a); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fail_streak, 4u);
  ASSERT_TRUE(reset_fail_streak(engine(), a, 4));
  loaded = engine().read([&](Connection& c) { return load_automation_state(c, a); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fail_streak, 0u);
  EXPECT_EQ(loaded->armed_sig, "sig") << "the scheduling marks are passed through";
}

}  // namespace
}  // namespace tw::core::automations
