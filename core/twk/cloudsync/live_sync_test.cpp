#include "core/twk/cloudsync/live_sync.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/testing/fake_cloud/fake_clock.h"

namespace tw::cli {
namespace {

// Runs the loop over scripted outcomes on injected time and gives the lines it printed.
std::vector<std::string> live_lines_of(const std::vector<SyncOutcome>& outcomes, tw::testing::FakeClock& clock,
                                       std::vector<int64_t>* round_times = nullptr) {
  std::vector<std::string> printed;
  size_t next = 0;
  live_sync_loop(
      clock,
      [&] {
        if (round_times) round_times->push_back(clock.now_ms());
        return outcomes.at(next++);
      },
      [&](const std::string& line) { printed.push_back(line); }, outcomes.size());
  return printed;
}

TEST(LiveSync, ARepeatedFailureIsPrintedOnceAndAgainAfterAGoodRound) {
  const SyncOutcome locked = SyncOutcome::not_synced("This computer's keychain did not give the sync key.");
  const std::string locked_line = "twk mcp: not synced. This computer's keychain did not give the sync key.";
  const std::string offline_line = "twk mcp: offline; working on the copy on this computer";
  struct Case {
    std::vector<SyncOutcome> outcomes;
    std::vector<std::string> lines;
  } cases[] = {
      {{locked, locked, locked}, {locked_line}},
      {{locked, SyncOutcome::synced(1, 0), locked}, {locked_line, locked_line}},
      {{SyncOutcome::unreachable(), SyncOutcome::unreachable(), locked, SyncOutcome::unreachable()},
       {offline_line, locked_line, offline_line}},
      // Nothing to say while it syncs, or while this computer does not sync through twk.
      {{SyncOutcome::skipped(), SyncOutcome::synced(0, 3), SyncOutcome::skipped()}, {}},
  };
  for (const Case& c : cases) {
    tw::testing::FakeClock clock;
    EXPECT_EQ(live_lines_of(c.outcomes, clock), c.lines);
  }
}

TEST(LiveSync, EachRoundStartsFiveSecondsAfterThePreviousEnded) {
  tw::testing::FakeClock clock(1'000'000);
  std::vector<int64_t> times;
  (void)live_lines_of({SyncOutcome::skipped(), SyncOutcome::skipped(), SyncOutcome::skipped()}, clock, &times);
  EXPECT_EQ(times, (std::vector<int64_t>{1'005'000, 1'010'000, 1'015'000}));
  EXPECT_EQ(clock.slept_ms(), 15'000);
}

TEST(LiveSync, MessagesOfEachOutcome) {
  EXPECT_EQ(live_sync_message(SyncOutcome::skipped()), "");
  EXPECT_EQ(live_sync_message(SyncOutcome::synced(2, 2)), "");
  EXPECT_EQ(live_sync_message(SyncOutcome::unreachable()), "twk mcp: offline; working on the copy on this computer");
  EXPECT_EQ(live_sync_message(SyncOutcome::not_synced("You were signed out. Run `twk login`.")),
            "twk mcp: not synced. You were signed out. Run `twk login`.");
}

}  // namespace
}  // namespace tw::cli
