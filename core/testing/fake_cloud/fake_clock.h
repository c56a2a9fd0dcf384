// Injected time for the cloud client's tests: sleeping moves the clock forward and returns at
// once, so polls and deadlines run without waiting.
#pragma once

#include <cstdint>

#include "core/sync-client/cloud_api.h"

namespace tw::testing {

class FakeClock final : public sync_client::Clock {
 public:
  explicit FakeClock(int64_t now_ms = 1'700'000'000'000) : now_(now_ms) {}
  int64_t now_ms() const override { return now_; }
  void sleep_ms(int64_t ms) override {
    if (ms > 0) now_ += ms;
    slept_ += ms > 0 ? ms : 0;
  }
  void advance(int64_t ms) { now_ += ms; }
  void set(int64_t now_ms) { now_ = now_ms; }
  // The sum of all sleeps so far.
  int64_t slept_ms() const { return slept_; }

 private:
  int64_t now_;
  int64_t slept_ = 0;
};

}  // namespace tw::testing
