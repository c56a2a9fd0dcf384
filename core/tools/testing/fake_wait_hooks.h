// The approval wait's hooks for tests: a clock that moves only when the wait sleeps, a sleep that
// can also act as the person (on_sleep), a fixed filing time, and the printed lines kept. The
// hooks point back at this value, so it is neither copied nor moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/tools/approval/approval_wait.h"

namespace tw::tools::test_support {

struct FakeWait {
  ApprovalWaitHooks hooks;
  std::chrono::milliseconds elapsed{0};
  int sleeps = 0;
  std::string printed;
  std::function<void()> on_sleep;

  FakeWait() {
    hooks.now = [this] { return std::chrono::steady_clock::time_point(elapsed); };
    hooks.sleep = [this](std::chrono::milliseconds d) {
      elapsed += d;
      ++sleeps;
      if (on_sleep) on_sleep();
    };
    hooks.wall_ms = [] { return int64_t{1791691200000}; };
    hooks.print = [this](std::string_view line) { printed += line; };
  }
  FakeWait(const FakeWait&) = delete;
  FakeWait& operator=(const FakeWait&) = delete;
};

}  // namespace tw::tools::test_support
