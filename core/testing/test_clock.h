// The clock tests set: its wall time is what the test says, and sleeping moves it (and the
// monotonic reading) forward and returns at once, so polls and deadlines run without waiting.
// A worker thread may read it while the test moves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/platform/clock.h"

namespace tw::testing {

class TestClock final : public platform::Clock {
 public:
  explicit TestClock(int64_t now_ms = 1'700'000'000'000) : now_(now_ms) {}
  int64_t now_ms() const override { return now_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ += look_step_));
  }
  void sleep_ms(int64_t ms) override {
    if (ms > 0) {
      advance(ms);
      slept_ += ms;
    }
    if (on_sleep) on_sleep(ms);
  }
  // Moves the wall time and the monotonic reading forward by `ms`.
  void advance(int64_t ms) {
    now_ += ms;
    steady_ += ms;
  }
  // Sets the wall time alone, backwards too; the monotonic reading stays.
  void set(int64_t now_ms) { now_ = now_ms; }
  // Makes every look at the monotonic reading move it forward by `ms` first, as a slow caller
  // would see it.
  void step_each_look(int64_t ms) { look_step_ = ms; }
  // The sum of all sleeps so far.
  int64_t slept_ms() const { return slept_.load(); }

  // Run after each sleep has moved the clock: a test may play another party there.
  std::function<void(int64_t ms)> on_sleep;

 private:
  std::atomic<int64_t> now_;
  mutable std::atomic<int64_t> steady_{0};
  std::atomic<int64_t> look_step_{0};
  std::atomic<int64_t> slept_{0};
};

}  // namespace tw::testing
