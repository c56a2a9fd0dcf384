// How this process notices commits that other processes (the desktop app, other twk runs)
// made on the same data: the poll thread "tarnwick-poll" compares SQLite's data version of the
// writer connection every 250 ms.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "core/schema/error.h"

namespace tw::core {

struct EngineShared;
struct PollStop;

inline constexpr std::chrono::milliseconds kPollInterval{250};

// One poll: under the writer lock, whether another connection has committed since the last
// look; gives the number of changes delivered.
Result<size_t> poll_other_writes(EngineShared& shared);

// Starts "tarnwick-poll". The thread holds the engine's state only weakly: it ends when the
// state is gone or when `stop` is requested.
Result<std::thread> spawn_engine_poll_thread(std::weak_ptr<EngineShared> shared, std::shared_ptr<PollStop> stop);

}  // namespace tw::core
