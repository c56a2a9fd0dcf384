// twk mcp's live sync: one detached thread runs a round every 5 seconds (20 s budget) while the
// server answers on the main thread, both through the one engine. It reports on standard error
// only when its message changes, so a failure that repeats is printed once.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/twk/cloudsync/sync_around.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::chrono::seconds kLiveRoundInterval{5};
inline constexpr std::chrono::seconds kLiveRoundBudget{20};

// The live thread's message for an outcome: empty for Skipped and Synced.
std::string live_sync_message(const SyncOutcome& outcome);

// The loop's memory: prints `message` through `print` when it differs from the last one and is
// not empty; an empty message forgets the last, so the same problem after a good round shows again.
struct LiveReporter {
  std::string last;
  void report(const std::string& message, const std::function<void(const std::string&)>& print);
};

// The loop's body: forever (or `rounds` times when given), sleep the interval on `clock`, run
// `round`, report its message through `print`.
void live_sync_loop(sync_client::Clock& clock, const std::function<SyncOutcome()>& round,
                    const std::function<void(const std::string&)>& print, std::optional<uint64_t> rounds = {});

// Starts the detached live thread over the shared engine; it ends with the process.
void spawn_live_sync(std::shared_ptr<core::Engine> engine);

}  // namespace tw::cli
