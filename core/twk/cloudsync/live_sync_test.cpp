/*
 * Checks the live sync in two ways. The message and loop tests feed scripted outcomes through
 * live_sync_loop on a test clock, so printed lines and round times are exact and no real time
 * passes. The cloud test runs a real LiveSync thread against the fake cloud with two devices and
 * polls until each change has arrived. There the thread shares its counters and lines with the
 * test, so these are guarded and outlive it.
 */
#include "core/twk/cloudsync/live_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/clock.h"
#include "core/testing/test_clock.h"
#include "core/twk/cloudsync/sync_around_test_support.h"

namespace tw::cli {
namespace {

// Runs the loop over scripted outcomes on injected time and gives the lines it printed.
std::vector<std::string> live_lines_of(const std::vector<SyncOutcome>& outcomes, tw::testing::TestClock& clock,
                                       std::vector<int64_t>* round_times = nullptr) {
  std::vector<std::string> printed;
  size_t next = 0;
  // The number of rounds equals the number of scripted outcomes, so the loop ends by itself and
  // at() never runs past the list.
  live_sync_loop(
      clock,
      [&] {
        // The time is noted as the round starts, after the loop's sleep.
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
  // Only the last message is remembered. In the third case the second offline round is silent, the
  // locked line prints because it differs, and offline then prints again because locked came
  // between.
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
    tw::testing::TestClock clock;
    EXPECT_EQ(live_lines_of(c.outcomes, clock), c.lines);
  }
}

TEST(LiveSync, EachRoundStartsFiveSecondsAfterThePreviousEnded) {
  tw::testing::TestClock clock(1'000'000);
  std::vector<int64_t> times;
  (void)live_lines_of({SyncOutcome::skipped(), SyncOutcome::skipped(), SyncOutcome::skipped()}, clock, &times);
  // Scripted rounds take no time on this clock, so the starts lie exactly 5,000 ms apart. The
  // first round waits as well: 1,000,000 becomes 1,005,000.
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

TEST(LiveSync, MessagesNameTheProgramThatRunsTheLiveSync) {
  EXPECT_EQ(live_sync_message(SyncOutcome::unreachable(), "twk sync"),
            "twk sync: offline; working on the copy on this computer");
  EXPECT_EQ(live_sync_message(SyncOutcome::not_synced("You were signed out. Run `twk login`."), "twk sync"),
            "twk sync: not synced. You were signed out. Run `twk login`.");
}

// Polls what another thread brings about, for at most 20 seconds.
bool live_sync_reaches(const std::function<bool()>& done) {
  for (int k = 0; k < 4'000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the final sleep, so a change that arrived during it still counts.
  return done();
}

class LiveSyncCloudTest : public SyncAroundTest {};

// What a plain twk sync runs beside its folder worker: its rounds send this computer's edits and
// bring in another device's, with no command run meanwhile.
TEST_F(LiveSyncCloudTest, WhileItRunsAnEditIsSentAndAnotherDevicesChangeArrives) {
  tw::testing::TestClock live_clock{platform::wall_clock_ms()};
  SyncSurroundings around = around_of("dev-a");
  around.clock = &live_clock;
  // The print callback runs on the live thread, so the list has a mutex and the round counter is
  // atomic. Both are declared outside the block below, so they still exist when the thread is
  // joined.
  std::mutex printed_mutex;
  std::vector<std::string> printed;
  std::atomic<int> rounds{0};
  {
    LiveSync live(
        [&] {
          ++rounds;
          return sync_before_command(engine("dev-a"), kCommandRoundBudget, around);
        },
        [&](const std::string& line) {
          std::lock_guard lock(printed_mutex);
          printed.push_back(line);
        },
        std::chrono::milliseconds(10), "twk sync");
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
    // The wait matters for the next steps: dev-b must find the collection in the cloud before it
    // can add an entry to it.
    ASSERT_TRUE(live_sync_reaches([&] { return cloud_->box().head_n("dev-a") > 0; })) << "rounds " << rounds;

    // This first round brings c1 to dev-b; the second one, after the entry is created, sends e1.
    // No round is called for dev-a by hand, so its copy can change only through the live thread.
    ASSERT_EQ(before("dev-b").kind, SyncOutcome::Kind::Synced);
    ASSERT_NO_FATAL_FAILURE(
        apply_on("dev-b", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_EQ(before("dev-b").kind, SyncOutcome::Kind::Synced);
    ASSERT_GT(cloud_->box().head_n("dev-b"), 0u);
    ASSERT_TRUE(live_sync_reaches([&] {
      return rows("dev-a", "SELECT title FROM main.entry WHERE id = 'e1'") == "Dune\n";
    })) << "rounds " << rounds;
  }
  // Joined when it went out of scope; it had nothing to tell.
  std::lock_guard lock(printed_mutex);
  EXPECT_EQ(printed, std::vector<std::string>{});
}

}  // namespace
}  // namespace tw::cli
