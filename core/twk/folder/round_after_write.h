// After a command-line write that a cloud round synced, the visible folder is brought up to date
// at once: when nobody owns the folder, a short-lived worker over a second engine runs one round
// and lets go. A live owner learns of the write through its change feed and needs nothing.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/schema/error.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::chrono::seconds kRoundAfterWriteWait{20};

// Success when a live owner holds the folder, when the folder is not a directory, and whatever
// the round answers within `wait`; an error only when the second engine does not open or the
// worker does not start (the caller drops it).
Result<void> folder_round_once(core::Engine& engine, const std::filesystem::path& folder,
                               std::chrono::milliseconds wait = kRoundAfterWriteWait);

}  // namespace tw::cli
