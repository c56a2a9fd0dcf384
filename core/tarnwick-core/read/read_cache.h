// The engine's read cache record, shared between the engine and the cache's loader thread.
// Writes and the change feed mark it stale; closing the engine stops it first.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::core {

class ReadCache {
 public:
  ReadCache() = default;
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;
  ~ReadCache();

  // Something changed: the content must be loaded again. Wakes every waiter.
  void mark_stale();
  // Stops the loader thread, when one was started, and waits for it to end.
  void stop();

  bool pending() const;
  bool stopped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::optional<std::thread> loader_;
};

}  // namespace tw::core
