/*
 * Reads the computer's wall and steady clocks and sleeps on the calling thread, all through one
 * shared object built on first use.
 */
#include "core/platform/clock.h"

#include <thread>

namespace tw::platform {
namespace {

class ComputerClock final : public Clock {
 public:
  int64_t now_ms() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the fraction toward zero: 1999 microseconds give 1, and -2500 give -2, which
    // the next line raises to 0.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
  }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_ms(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& system_clock() {
  static ComputerClock* const clock = new ComputerClock;
  return *clock;
}

int64_t wall_clock_ms() { return system_clock().now_ms(); }

}  // namespace tw::platform
