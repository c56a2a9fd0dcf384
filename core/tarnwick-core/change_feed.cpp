#include "core/tarnwick-core/change_feed.h"

#include <pthread.h>

#include <fmt/format.h>
#include <system_error>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage_error.h"

namespace tw::core {
namespace {

void change_thread_loop(std::weak_ptr<EngineShared> weak, std::shared_ptr<PollStop> stop) {
  pthread_setname_np(pthread_self(), "tarnwick-poll");
  for (;;) {
    {
      std::unique_lock lock(stop->mu);
      if (stop->cv.wait_for(lock, kPollInterval, [&] { return stop->stop; })) return;
    }
    std::shared_ptr<EngineShared> shared = weak.lock();
    if (!shared) return;
    // A failed poll is dropped without a message; the next one tries again.
    (void)poll_other_writes(*shared);
  }
}

}  // namespace

Result<size_t> poll_other_writes(EngineShared& shared) {
  std::lock_guard lock(shared.writer.mu);
  auto st = prepare_sql_cached(shared.writer.conn, "PRAGMA data_version");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  auto version = mapped(query_row(*st, {}, column<int64_t>(0)));
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version == shared.writer.data_version) return 0;
  // Another connection committed. No listener can subscribe to this engine yet, so there is
  // nobody to hand the new log lines to; the version is noted so the next poll stays quiet.
  shared.writer.data_version = *version;
  return 0;
}

Result<std::thread> spawn_engine_poll_thread(std::weak_ptr<EngineShared> shared, std::shared_ptr<PollStop> stop) {
  try {
    return std::thread(change_thread_loop, std::move(shared), std::move(stop));
  } catch (const std::system_error& e) {
    return std::unexpected(
        EngineError::make(ErrorCode::Internal, fmt::format("Could not start the change thread: {}.", e.what()),
                          std::string(kBugFix)));
  }
}

}  // namespace tw::core
