#include "core/twk/cloudsync/live_sync.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/tarnwick-core/engine.h"

namespace tw::cli {

std::string live_sync_message(const SyncOutcome& outcome) {
  switch (outcome.kind) {
    case SyncOutcome::Kind::Skipped:
    case SyncOutcome::Kind::Synced:
      return {};
    case SyncOutcome::Kind::Unreachable:
      return "twk mcp: offline; working on the copy on this computer";
    case SyncOutcome::Kind::NotSynced:
      return fmt::format("twk mcp: not synced. {}", outcome.text);
    // The live thread meets a command's round often; its changes go with its next round.
    case SyncOutcome::Kind::Busy:
      return {};
    case SyncOutcome::Kind::OutOfTime:
      return fmt::format("twk mcp: {}", out_of_time_text(outcome, "round"));
  }
  return {};
}

void LiveReporter::report(const std::string& message, const std::function<void(const std::string&)>& print) {
  if (message == last) return;
  if (!message.empty()) print(message);
  last = message;
}

void live_sync_loop(sync_client::Clock& clock, const std::function<SyncOutcome()>& round,
                    const std::function<void(const std::string&)>& print, std::optional<uint64_t> rounds) {
  LiveReporter reporter;
  for (uint64_t done = 0; !rounds || done < *rounds; ++done) {
    clock.sleep_ms(std::chrono::duration_cast<std::chrono::milliseconds>(kLiveRoundInterval).count());
    reporter.report(live_sync_message(round()), print);
  }
}

void spawn_live_sync(std::shared_ptr<core::Engine> engine) {
  auto body = [engine = std::move(engine)] {
    live_sync_loop(
        sync_client::system_clock(), [&] { return sync_before_command(*engine, kLiveRoundBudget); },
        [](const std::string& line) {
          fmt::print(stderr, "{}\n", line);
          std::fflush(stderr);
        });
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // Without its thread twk mcp would serve a copy that silently never syncs.
    fmt::print(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

}  // namespace tw::cli
