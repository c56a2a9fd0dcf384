// Whether a remote change carries a clock beyond a limit. A device whose system clock runs far
// ahead writes clocks that would win every later merge, so its lines and snapshots wait until
// the clocks here catch up; the callers pick the limit (now plus 48 hours for lines) and decide
// what waiting means. Pure functions: no storage, no failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/model/sync_op.h"

namespace tw::core::sync {

// Whether clock `a` is strictly later than `b`. Clocks compare as byte strings (a proper prefix
// first, the empty text earliest); equal clocks are neither later.
bool clock_later(std::string_view a, std::string_view b);

// How far ahead of this device's time a remote clock may run before its change waits.
inline constexpr int64_t kFarClockMs = 172'800'000;

// True only when `clock` reads as a clock stamp whose milliseconds are strictly above `limit_ms`.
// An empty text, a text that is not a stamp, or a stamp exactly at the limit gives false.
bool clock_ahead(std::string_view clock, int64_t limit_ms);

// Whether an op carries a clock beyond the limit. A put: its row's "hlc" when that is a text,
// else any of its field clocks (keys are not looked at); a doc: its `inc`, else its `hlc`; del,
// answer and peer carry no clock of their own and give false.
bool op_clock_ahead(const SyncOp& op, int64_t limit_ms);

}  // namespace tw::core::sync
