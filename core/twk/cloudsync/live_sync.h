// The live sync of twk mcp and of a plain twk sync: one thread runs a round every 5 seconds (20 s
// budget) while the program works on the main thread, both through the one engine. It reports on
// standard error only when its message changes, so a failure that repeats is printed once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/platform/clock.h"
#include "core/twk/cloudsync/sync_around.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::chrono::seconds kLiveRoundInterval{5};
inline constexpr std::chrono::seconds kLiveRoundBudget{20};

// The live thread's message for an outcome: empty for Skipped and Synced. `program` names the
// program that prints it ("twk mcp", "twk sync").
std::string live_sync_message(const SyncOutcome& outcome, std::string_view program = "twk mcp");

// The loop's memory: prints `message` through `print` when it differs from the last one and is
// not empty; an empty message forgets the last, so the same problem after a good round shows again.
struct LiveReporter {
  std::string last;
  void report(const std::string& message, const std::function<void(const std::string&)>& print);
};

// The loop's body: forever (or `rounds` times when given), sleep the interval on `clock`, run
// `round`, report its message through `print`.
void live_sync_loop(platform::Clock& clock, const std::function<SyncOutcome()>& round,
                    const std::function<void(const std::string&)>& print, std::optional<uint64_t> rounds = {});

// A live sync thread that its owner ends: the destructor (or stop) wakes it from its wait, lets
// a running round finish and joins it. `round` runs every `interval` after the previous one
// ended; `print` gets the reporter's lines.
class LiveSync {
 public:
  LiveSync(std::function<SyncOutcome()> round, std::function<void(const std::string&)> print,
           std::chrono::milliseconds interval = kLiveRoundInterval, std::string program = "twk mcp");
  ~LiveSync();
  LiveSync(const LiveSync&) = delete;
  LiveSync& operator=(const LiveSync&) = delete;
  void stop();

 private:
  void run(std::function<SyncOutcome()> round, std::function<void(const std::string&)> print,
           std::chrono::milliseconds interval, std::string program);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The live sync of twk mcp or a plain twk sync over its engine, printing on standard error as
// `program`. The owner ends it before it closes the engine.
std::unique_ptr<LiveSync> start_live_sync(std::shared_ptr<core::Engine> engine, std::string program = "twk sync",
                                          std::chrono::milliseconds interval = kLiveRoundInterval);

}  // namespace tw::cli
