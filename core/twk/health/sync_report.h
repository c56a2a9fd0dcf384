// The health report of the sync state: whether sync is on, halted or behind, why it halted, how
// long ago it last synced, how many lines wait and for how long, and a few counts, all capped to
// the allow-list's bounds. Made at most every 30 minutes, after a command's sync, and never when
// the desktop app uses the same data folder (it reports for itself).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/twk/health/health_state.h"

namespace tw::core {
class Engine;
namespace sync {
struct SyncStatus;
}
struct E2eStatus;
}  // namespace tw::core

namespace tw::health {

inline constexpr int64_t kHealthReportEveryMs = 1'800'000;

struct HealthFacts {
  std::optional<int64_t> last_synced;
  std::optional<int64_t> oldest_wait;
  std::optional<std::string> halt_text;
  uint64_t waiting = 0;
  uint64_t held = 0;
  uint64_t paused = 0;
  uint64_t conflicts = 0;
  bool sync_on = false;
  std::optional<bool> locked;
  bool operator==(const HealthFacts&) const = default;
};

// "lt1m" ... "gt7d" for a difference in ms; a negative one is "lt1m".
std::string age_bucket(int64_t ms);

// The facts of a status read elsewhere (the engine, or a test's own); updates the wait marks.
HealthFacts facts_from_status(const core::sync::SyncStatus& status, const std::optional<core::E2eStatus>& e2e,
                              std::optional<int64_t> last_synced, State& state, int64_t now_ms);
// The facts of this engine, or none when it has no sync status.
std::optional<HealthFacts> sync_health_facts(core::Engine& engine, State& state, int64_t now_ms);
// report_base of kind "health" with the sync fields.
json::Value health_kind_report(std::string_view install, const HealthFacts& facts, int64_t now_ms);

// Queues a health report of this engine when one is due; never fails, never prints.
void queue_health_report(core::Engine& engine);
// The same steps after the engine's facts were had; the seam the tests feed.
void queue_health_report_with(bool desktop_app_here,
                              const std::function<std::optional<HealthFacts>(State&, int64_t)>& facts);

}  // namespace tw::health
