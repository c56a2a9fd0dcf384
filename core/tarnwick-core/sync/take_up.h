// The sync step of every write transaction: right after "BEGIN IMMEDIATE" and the log lines of
// other processes were read in, and before the write's own commands, old removals are stripped
// from History and the log lines no sync line covers yet become this device's next sync lines.
// Each job runs in a savepoint of its own, so a failure of either is undone alone and never
// fails the person's write: it is printed on standard error and the next write tries again.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/platform/clock.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
class E2eState;
}

namespace tw::core::sync {

inline constexpr std::string_view kStripSavepoint = "tw_sync_strip";
inline constexpr std::string_view kAbsorbSavepoint = "tw_sync_absorb";

// Takes the data of removed items out of History once the removal is at least 30 days older
// than `now_ms` (strip_purged_removals, apply/history_strip.h), leaving the count aside.
Result<void> strip_purged_from_history(Connection& conn, int64_t now_ms);

// What one take-up uses besides the connection; the defaults are the engine's own.
struct TakeUpServices {
  // The wall clock in UTC milliseconds (0 before 1970); the computer's when null.
  platform::Clock* clock = nullptr;
  // The strip of old removals.
  std::function<Result<void>(Connection&, int64_t now_ms)> strip;
  // Where the step's own failure lines go (one line each, without the line break).
  std::function<void(std::string_view line)> print_line;
};
// The computer's clock, strip_purged_from_history and standard error.
TakeUpServices default_take_up_services();

// Nothing on a folder without the sync tables; the strip without a "base"; the take-up only when
// the recorded "side" is the one open now. Failures of the strip and of absorbing are rolled back
// to their savepoints and printed ("tarnwick: sync could not strip old removals from History: …",
// "tarnwick: sync could not take up the log: …"); the errors returned are those of reading the
// tables and state, of the absorb savepoint and of either release, which the write path prints
// and goes on.
Result<void> take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t peer_id, E2eState& e2e,
                                  const TakeUpServices& services);
Result<void> take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t peer_id, E2eState& e2e);

}  // namespace tw::core::sync
