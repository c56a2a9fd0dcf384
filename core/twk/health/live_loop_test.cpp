// twk mcp's live sync loop as problem reports see it: a situation that repeats is said once.
#include <gtest/gtest.h>

#include "core/testing/test_clock.h"
#include "core/twk/cloudsync/live_sync.h"

namespace tw::health {
namespace {

// A notice is printed when the situation changes, not on each round. The three offline rounds give
// one line, the synced round prints nothing but ends that situation, and so the fifth round says
// offline again. For failed syncs the reason is part of the situation: "busy" twice is one line,
// "Other." a new one.
TEST(LiveLoopNotices, OfflineThreeTimesBackThenOfflineIsSaidTwice) {
  using cli::SyncOutcome;
  const std::vector<SyncOutcome> rounds{SyncOutcome::unreachable(), SyncOutcome::unreachable(),
                                        SyncOutcome::unreachable(), SyncOutcome::synced(1, 0),
                                        SyncOutcome::unreachable(), SyncOutcome::not_synced("The box is busy."),
                                        SyncOutcome::not_synced("The box is busy."), SyncOutcome::not_synced("Other.")};
  size_t next = 0;
  std::vector<std::string> printed;
  testing::TestClock clock;
  ::testing::internal::CaptureStdout();
  cli::live_sync_loop(
      clock, [&] { return rounds.at(next++); }, [&](const std::string& line) { printed.push_back(line); },
      rounds.size());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::string offline = "twk mcp: offline; working on the copy on this computer";
  EXPECT_EQ(printed, (std::vector<std::string>{offline, offline, "twk mcp: not synced. The box is busy.",
                                               "twk mcp: not synced. Other."}));
  // Eight rounds at 5000 ms make 40000 ms on the test clock, so the loop also pauses after rounds
  // that print nothing.
  EXPECT_EQ(clock.slept_ms(), 5000 * int64_t(rounds.size()));
}

}  // namespace
}  // namespace tw::health
