/*
 * Tests the health report in two layers. The first tests turn hand-made sync statuses into reports
 * through facts_from_status and health_kind_report, with wait marks kept in the fixture's own
 * State. The last two go through queue_health_report_with and look at the state file, to see when
 * a report is queued and when nothing may be written. Time comes from the fixture's clock, so
 * every age is exact.
 */
#include "core/twk/health/sync_report.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/health/allow_list.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

class SyncHealth : public HealthGround {
 protected:
  // Setting both enabled and base is what makes the sync count as on; a default status has neither
  // and reports "off".
  core::sync::SyncStatus syncing(uint64_t own_n, uint64_t acked, uint64_t waiting) const {
    core::sync::SyncStatus s;
    s.device = "d1";
    s.enabled = true;
    s.base = "https://box.example";
    s.own_n = own_n;
    s.acked = acked;
    s.waiting = waiting;
    return s;
  }
  // Checks every report against the allow list as well, so a new field or word that the list does
  // not know fails each test that goes through here.
  json::Value report_of(const core::sync::SyncStatus& status, std::optional<int64_t> last_synced,
                        std::optional<core::E2eStatus> e2e = std::nullopt) {
    const HealthFacts facts = facts_from_status(status, e2e, last_synced, state_, clock_.now_ms());
    json::Value r = health_kind_report(std::string(32, 'e'), facts, clock_.now_ms());
    EXPECT_TRUE(validate_report(r, clock_.now_ms())) << json::to_text(r);
    return r;
  }
  static std::string text_of(const json::Value& r, std::string_view key) {
    const json::Value* v = r.find(key);
    return v && v->is_string() ? v->as_string() : std::string("(absent)");
  }
  // Carries the wait marks from one report_of call to the next within a test. It is separate from
  // state(), which gives the saved state.
  State state_;
};

// Each bound is tested at the value itself, and some one millisecond below it, because a bound
// belongs to the next bucket.
TEST_F(SyncHealth, AgeBuckets) {
  const struct {
    int64_t ms;
    const char* name;
  } cases[] = {{-5, "lt1m"},           {59'999, "lt1m"},      {60'000, "lt5m"},        {299'999, "lt5m"},
               {300'000, "lt15m"},     {900'000, "lt1h"},     {3'600'000, "lt6h"},     {21'600'000, "lt1d"},
               {86'400'000, "lt3d"},   {259'200'000, "lt7d"}, {604'799'999, "lt7d"},   {604'800'000, "gt7d"}};
  for (const auto& c : cases) EXPECT_EQ(age_bucket(c.ms), c.name) << c.ms;
}

TEST_F(SyncHealth, TheSyncWordFollowsTheStatus) {
  core::sync::SyncStatus off;
  json::Value r = report_of(off, std::nullopt);
  EXPECT_EQ(text_of(r, "sync"), "off");
  EXPECT_EQ(r.find("reason"), nullptr);
  EXPECT_EQ(r.find("round"), nullptr);

  // Nothing waits here, which alone would read "upToDate"; the halt must win over it.
  core::sync::SyncStatus halted = syncing(3, 3, 0);
  halted.halted = "fork:the person's detail";
  r = report_of(halted, clock_.now_ms() - 1000);
  EXPECT_EQ(text_of(r, "sync"), "halted");
  EXPECT_EQ(text_of(r, "reason"), "fork");
  // A halt word outside the allow list must come out as "other" and not as itself.
  halted.halted = "somethingNew:detail";
  EXPECT_EQ(text_of(report_of(halted, clock_.now_ms()), "reason"), "other");

  // The 15 minute case sits on two bounds that differ: 900'000 ms still counts as up to date,
  // since that test is inclusive, but it is no longer below 900'000 and so falls in "lt1h".
  const struct {
    const char* name;
    std::optional<int64_t> last;
    const char* sync;
    const char* round;
  } cases[] = {
      {"10 minutes ago", clock_.now_ms() - 600'000, "upToDate", "lt15m"},
      {"15 minutes ago", clock_.now_ms() - 900'000, "upToDate", "lt1h"},
      {"16 minutes ago", clock_.now_ms() - 960'000, "offline", "lt1h"},
      {"never", std::nullopt, "offline", "never"},
  };
  for (const auto& c : cases) {
    state_ = {};
    r = report_of(syncing(10, 5, 5), c.last);
    EXPECT_EQ(text_of(r, "sync"), c.sync) << c.name;
    EXPECT_EQ(text_of(r, "round"), c.round) << c.name;
    EXPECT_EQ(text_of(r, "reason"), "none") << c.name;
  }
  // With nothing waiting, the sync is up to date even when it has never run.
  EXPECT_EQ(text_of(report_of(syncing(10, 10, 0), std::nullopt), "sync"), "upToDate");
}

// The waiting, held and conflict counts are set above their caps and must come out as the caps,
// while three paused deletes stay 3. The locked field is true with encryption on and not unlocked,
// false once unlocked, and absent without an encryption status.
TEST_F(SyncHealth, CountsAreCappedAndLockedFollowsTheKeys) {
  core::sync::SyncStatus s = syncing(10, 0, 2'000'000);
  s.inbox = 5'000'000;
  s.conflicts = 200'000;
  s.pauses.mass_deletes.resize(3);
  core::E2eStatus e2e;
  e2e.on = true;
  json::Value r = report_of(s, clock_.now_ms(), e2e);
  EXPECT_EQ(r.find("waiting")->as_uint(), 1'000'000u);
  EXPECT_EQ(r.find("held")->as_uint(), 1'000'000u);
  EXPECT_EQ(r.find("conflicts")->as_uint(), 100'000u);
  EXPECT_EQ(r.find("paused")->as_uint(), 3u);
  EXPECT_TRUE(r.find("locked")->as_bool());
  e2e.unlocked = true;
  EXPECT_FALSE(report_of(s, clock_.now_ms(), e2e).find("locked")->as_bool());
  EXPECT_EQ(report_of(s, clock_.now_ms()).find("locked"), nullptr);
}

TEST_F(SyncHealth, WaitMarksMeasureTheOldestUnacknowledgedLines) {
  // Lines seen waiting two hours ago.
  clock_.set(clock_.now_ms() - 7'200'000);
  report_of(syncing(5, 0, 5), clock_.now_ms());
  clock_.advance(5'400'000);
  report_of(syncing(8, 0, 8), clock_.now_ms());  // a second group 90 minutes later
  clock_.advance(1'800'000);
  ASSERT_EQ(state_.waits.size(), 2u);
  EXPECT_EQ(text_of(report_of(syncing(8, 0, 8), clock_.now_ms()), "oldest"), "lt6h");
  // The cloud acknowledged past the first mark: the second one measures now.
  EXPECT_EQ(text_of(report_of(syncing(8, 5, 3), clock_.now_ms()), "oldest"), "lt1h");
  EXPECT_EQ(state_.waits.size(), 1u);
  // The log went back below the last mark: old marks go, a new one starts now.
  EXPECT_EQ(text_of(report_of(syncing(2, 0, 2), clock_.now_ms()), "oldest"), "lt1m");
  ASSERT_EQ(state_.waits.size(), 1u);
  EXPECT_EQ(state_.waits[0], (WaitMark{2, clock_.now_ms()}));
  // Nothing waits: every mark goes.
  EXPECT_EQ(text_of(report_of(syncing(2, 2, 0), clock_.now_ms()), "oldest"), "none");
  EXPECT_TRUE(state_.waits.empty());
}

TEST_F(SyncHealth, SixtyWaitsKeepTheOldestAndTheNewestFortyNine) {
  const int64_t first = clock_.now_ms();
  for (uint64_t n = 1; n <= 60; ++n) {
    facts_from_status(syncing(n, 0, n), std::nullopt, clock_.now_ms(), state_, clock_.now_ms());
    clock_.advance(60'000);
  }
  ASSERT_EQ(state_.waits.size(), 50u);
  EXPECT_EQ(state_.waits.front(), (WaitMark{1, first}));
  EXPECT_EQ(state_.waits[1].line, 12u);
  EXPECT_EQ(state_.waits.back().line, 60u);
  EXPECT_EQ(text_of(report_of(syncing(60, 0, 60), clock_.now_ms()), "oldest"), "lt6h");  // an hour after the first
}

TEST_F(SyncHealth, AReportIsQueuedAtMostEveryThirtyMinutes) {
  int asked = 0;
  const auto fed = [&](State& state, int64_t now) -> std::optional<HealthFacts> {
    ++asked;
    return facts_from_status(syncing(4, 0, 4), std::nullopt, std::nullopt, state, now);
  };
  queue_health_report_with(false, fed);
  queue_health_report_with(false, fed);
  // The second call stops at the interval check and never asks for facts.
  EXPECT_EQ(asked, 1);
  State s = state();
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.health_at, clock_.now_ms());
  EXPECT_EQ(s.waits.size(), 1u);
  const json::Value first = s.queue[0];
  // Exactly the interval is enough, because only a shorter time is turned away.
  clock_.advance(kHealthReportEveryMs);
  queue_health_report_with(false, fed);
  s = state();
  // The newer health report takes the place of the queued one. They differ at least in the oldest
  // wait, which goes from "lt1m" to "lt1h".
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_NE(s.queue[0], first);
  EXPECT_EQ(s.health_at, clock_.now_ms());
}

TEST_F(SyncHealth, NoReportBesideTheDesktopAppOrWithoutAStatusOrAfterAnOptOut) {
  const auto fed = [&](State& state, int64_t now) -> std::optional<HealthFacts> {
    return facts_from_status(syncing(4, 0, 4), std::nullopt, std::nullopt, state, now);
  };
  queue_health_report_with(true, fed);
  queue_health_report_with(false, [](State&, int64_t) { return std::optional<HealthFacts>(); });
  {
    // The variable lives only in this block; were it still set below, the last call would write
    // nothing for that reason and the opt-out would go untested.
    platform::ScopedEnvVar ci("CI", "1");
    queue_health_report_with(false, fed);
  }
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  State off;
  off.off = true;
  save_health_state(off, state_path());
  queue_health_report_with(false, fed);
  // Comparing the whole state shows that no wait mark was added either.
  EXPECT_EQ(state(), off);
}

}  // namespace
}  // namespace tw::health
