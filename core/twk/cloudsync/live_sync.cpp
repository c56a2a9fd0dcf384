/*
 * Runs sync rounds at an interval and prints what a person needs to know about them. Each round's
 * outcome becomes a message, which may be empty, and LiveReporter passes it on only when it is
 * new. live_sync_loop does this on a given clock, while LiveSync does it on its own thread,
 * waiting on a condition variable so that stop can cut the wait short. start_live_sync ties the
 * thread to an engine and standard error.
 */
#include "core/twk/cloudsync/live_sync.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/platform/clock.h"
#include "core/tarnwick-core/engine.h"

namespace tw::cli {

std::string live_sync_message(const SyncOutcome& outcome, std::string_view program) {
  switch (outcome.kind) {
    case SyncOutcome::Kind::Skipped:
    case SyncOutcome::Kind::Synced:
      return {};
    case SyncOutcome::Kind::Unreachable:
      return fmt::format("{}: offline; working on the copy on this computer", program);
    case SyncOutcome::Kind::NotSynced:
      return fmt::format("{}: not synced. {}", program, outcome.text);
    // The live thread meets a command's round often; its changes go with its next round.
    case SyncOutcome::Kind::Busy:
      return {};
    case SyncOutcome::Kind::OutOfTime:
      return fmt::format("{}: {}", program, out_of_time_text(outcome, "round"));
  }
  return {};
}

void LiveReporter::report(const std::string& message, const std::function<void(const std::string&)>& print) {
  if (message == last) return;
  if (!message.empty()) print(message);
  // An empty message is remembered too, so a Busy round between two equal failures makes the
  // second one print again, just as a good round does.
  last = message;
}

void live_sync_loop(platform::Clock& clock, const std::function<SyncOutcome()>& round,
                    const std::function<void(const std::string&)>& print, std::optional<uint64_t> rounds) {
  LiveReporter reporter;
  for (uint64_t done = 0; !rounds || done < *rounds; ++done) {
    clock.sleep_ms(std::chrono::duration_cast<std::chrono::milliseconds>(kLiveRoundInterval).count());
    reporter.report(live_sync_message(round()), print);
  }
}

LiveSync::LiveSync(std::function<SyncOutcome()> round, std::function<void(const std::string&)> print,
                   std::chrono::milliseconds interval, std::string program) {
  try {
    // The members that run uses are already constructed here, since the thread starts in the
    // constructor's body.
    thread_ = std::thread(&LiveSync::run, this, std::move(round), std::move(print), interval, std::move(program));
  } catch (const std::system_error&) {
    // Without its thread the program would keep a copy that silently never syncs.
    fmt::print(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

LiveSync::~LiveSync() { stop(); }

void LiveSync::stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // of the flag and its wait. The join below stays outside the lock.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LiveSync::run(std::function<SyncOutcome()> round, std::function<void(const std::string&)> print,
                   std::chrono::milliseconds interval, std::string program) {
  LiveReporter reporter;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // True means stop, false means the interval has passed. The lock ends with this block, so
      // stop can set the flag while a round runs and then waits in join for that round.
      if (wake_.wait_for(lock, interval, [&] { return stopping_; })) return;
    }
    reporter.report(live_sync_message(round(), program), print);
  }
}

std::unique_ptr<LiveSync> start_live_sync(std::shared_ptr<core::Engine> engine, std::string program,
                                          std::chrono::milliseconds interval) {
  return std::make_unique<LiveSync>(
      [engine = std::move(engine)] { return sync_before_command(*engine, kLiveRoundBudget); },
      [](const std::string& line) {
        fmt::print(stderr, "{}\n", line);
        std::fflush(stderr);
      },
      interval, std::move(program));
}

}  // namespace tw::cli
