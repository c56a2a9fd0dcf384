// The one source of time for every library: the wall clock in UTC milliseconds, a monotonic
// reading for deadlines, and waiting. The program reads system_clock(); a test hands a clock of
// its own (tw::testing::TestClock) to whatever takes one, so that no test sleeps. A function that
// takes a `Clock*` reads the computer's clock when it is null.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC, rounded down; 0 before 1970.
  virtual int64_t now_ms() const = 0;
  // A reading that never goes back, for deadlines and elapsed times; unrelated to now_ms.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Returns after `ms` milliseconds (at once when `ms` is not positive).
  virtual void sleep_ms(int64_t ms) = 0;
};

// The computer's clock. Never destroyed: a detached thread may still be sleeping on it while the
// process runs its exit handlers.
Clock& system_clock();

// `clock`, or the computer's clock when it is null.
inline Clock& clock_or_system(Clock* clock) { return clock ? *clock : system_clock(); }

// The computer's wall clock: system_clock().now_ms().
int64_t wall_clock_ms();

// A reading of now_ms() as a time point of the standard wall clock.
inline std::chrono::system_clock::time_point wall_time_point(int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace tw::platform
