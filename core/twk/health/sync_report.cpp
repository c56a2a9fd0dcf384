/*
 * Boils the engine's sync status down to words, age buckets and capped counts, and queues them as
 * a JSON report in the saved health state. The queueing step asks for facts only once a report is
 * due; the status is then flattened into HealthFacts, and only those facts reach the JSON builder.
 * The wait marks in State carry memory from one report to the next: each pairs the newest line
 * number with the time it was first seen, which gives the waiting lines an age that the status
 * alone does not hold.
 */
#include "core/twk/health/sync_report.h"

#include <algorithm>

#include "core/sync-client/local_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/twk/health/allow_list.h"

namespace tw::health {
namespace {

constexpr int64_t kUpToDateMs = 900'000;

uint64_t capped(uint64_t n, uint64_t most) { return std::min(n, most); }
uint64_t not_negative(int64_t n) { return n < 0 ? 0 : uint64_t(n); }

// The wait marks after this status: a log that went back drops them, nothing waiting clears
// them, new lines add one, acknowledged lines take theirs away. Gives the oldest wait.
std::optional<int64_t> update_wait_marks(std::vector<WaitMark>& marks, uint64_t newest, uint64_t acked,
                                         uint64_t waiting, int64_t now_ms) {
  // Marks stand in rising line order, because one is added only for a higher line number, so
  // comparing with the last is enough to see that the log went back.
  if (!marks.empty() && newest < marks.back().line) marks.clear();
  if (waiting == 0) {
    marks.clear();
    return std::nullopt;
  }
  // An unchanged newest line adds no mark and so keeps its first time; otherwise each status would
  // make the wait look new.
  if (marks.empty() || marks.back().line < newest) marks.push_back({newest, now_ms});
  std::erase_if(marks, [&](const WaitMark& m) { return m.line <= acked; });
  // Keeps the first mark, which holds the oldest wait, and the newest kMaxWaitMarks - 1. With a
  // maximum of 50, a 51st mark removes just the second one.
  if (marks.size() > kMaxWaitMarks) marks.erase(marks.begin() + 1, marks.end() - (kMaxWaitMarks - 1));
  // Lines can wait while every mark is acknowledged; the wait then counts from now.
  return marks.empty() ? now_ms : marks.front().at;
}

}  // namespace

std::string age_bucket(int64_t ms) {
  struct Step {
    int64_t below;
    const char* name;
  };
  static constexpr Step kSteps[] = {{60'000, "lt1m"},        {300'000, "lt5m"},     {900'000, "lt15m"},
                                    {3'600'000, "lt1h"},     {21'600'000, "lt6h"},  {86'400'000, "lt1d"},
                                    {259'200'000, "lt3d"},   {604'800'000, "lt7d"}};
  // The first match wins, so the steps must stay in rising order. The bounds are exclusive: 60'000
  // is "lt5m", not "lt1m".
  for (const Step& s : kSteps) {
    if (ms < s.below) return s.name;
  }
  return "gt7d";
}

HealthFacts facts_from_status(const core::sync::SyncStatus& status, const std::optional<core::E2eStatus>& e2e,
                              std::optional<int64_t> last_synced, State& state, int64_t now_ms) {
  HealthFacts facts;
  facts.last_synced = last_synced;
  facts.oldest_wait = update_wait_marks(state.waits, status.own_n, status.acked, status.waiting, now_ms);
  facts.halt_text = status.halted;
  facts.waiting = status.waiting;
  facts.held = not_negative(status.inbox);
  facts.paused = status.pauses.mass_deletes.size() + (status.pauses.heal ? 1 : 0);
  facts.conflicts = not_negative(status.conflicts);
  facts.sync_on = status.enabled && status.base.has_value();
  // Stays empty without an encryption status, which the report shows by leaving the field out.
  if (e2e) facts.locked = e2e->on && !e2e->unlocked;
  return facts;
}

std::optional<HealthFacts> sync_health_facts(core::Engine& engine, State& state, int64_t now_ms) {
  auto status = engine.read_sync_status();
  // Returns before the state is touched, so the wait marks stay as they were.
  if (!status) return std::nullopt;
  const sync_client::Local local = sync_client::load_local(engine.app_data(), engine.device_id());
  auto e2e = engine.read_e2e_status();
  return facts_from_status(*status, e2e ? std::optional<core::E2eStatus>(std::move(*e2e)) : std::nullopt,
                           local.lastSyncedAt, state, now_ms);
}

json::Value health_kind_report(std::string_view install, const HealthFacts& facts, int64_t now_ms) {
  json::Value report = report_base(install, "health", now_ms);
  // The order of the tests decides the word: off, then halted, then upToDate, and "offline" when
  // none of them holds.
  std::string sync = "offline";
  if (!facts.sync_on) {
    sync = "off";
  } else if (facts.halt_text) {
    sync = "halted";
  } else if (facts.waiting == 0 || (facts.last_synced && now_ms - *facts.last_synced <= kUpToDateMs)) {
    sync = "upToDate";
  }
  report.set("sync", json::Value(sync));
  if (facts.sync_on) {
    std::string reason = "none";
    // Only the word before the first colon is passed on, so the detail after it never enters the
    // report. Without a colon, the whole text is looked up.
    if (facts.halt_text) reason = enum_or_other("reason", facts.halt_text->substr(0, facts.halt_text->find(':')));
    report.set("reason", json::Value(reason));
    const bool synced = facts.last_synced && *facts.last_synced > 0;
    report.set("round", json::Value(synced ? age_bucket(now_ms - *facts.last_synced) : std::string("never")));
  }
  report.set("waiting", json::Value(capped(facts.waiting, 1'000'000)));
  std::string oldest = "none";
  if (facts.waiting > 0) {
    const int64_t t = facts.oldest_wait.value_or(now_ms);
    // A mark time below 1 is no real time and gives "never".
    oldest = t >= 1 ? age_bucket(now_ms - t) : "never";
  }
  report.set("oldest", json::Value(oldest));
  report.set("held", json::Value(capped(facts.held, 1'000'000)));
  report.set("paused", json::Value(capped(facts.paused, 10'000)));
  report.set("conflicts", json::Value(capped(facts.conflicts, 100'000)));
  if (facts.locked) report.set("locked", json::Value(*facts.locked));
  return report;
}

void queue_health_report_with(bool desktop_app_here,
                              const std::function<std::optional<HealthFacts>(State&, int64_t)>& facts) {
  if (desktop_app_here) return;
  const std::optional<std::filesystem::path> path = health_path_if_allowed();
  if (!path) return;
  const int64_t now = health_now_ms();
  edit_health_state(*path, [&](State& state) {
    // Returning false here, before the facts are asked for, also means that the wait marks move
    // only when a report is due.
    if (state.off || now - state.health_at < kHealthReportEveryMs) return false;
    const std::optional<HealthFacts> found = facts(state, now);
    if (!found) return false;
    const std::string install = current_install_id(state, now);
    add_report(state, health_kind_report(install, *found, now), now);
    // Set only once a report is queued, so a run without a sync status does not use up the
    // interval.
    state.health_at = now;
    return true;
  });
}

void queue_health_report(core::Engine& engine) {
  queue_health_report_with(core::desktop_app_data_here(engine.app_data()), [&](State& state, int64_t now) {
    return sync_health_facts(engine, state, now);
  });
}

}  // namespace tw::health
