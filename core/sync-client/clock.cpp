#include <chrono>
#include <thread>

#include "core/sync-client/cloud_api.h"

namespace tw::sync_client {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<int64_t>(ms);
  }
  void sleep_ms(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: a detached thread (the live sync of twk mcp) may still be sleeping on it
  // while the process runs its exit handlers.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace tw::sync_client
