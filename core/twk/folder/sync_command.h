// `twk sync`: keeps the visible folder and the database in step. When another live program owns
// the folder it is asked for a round through the folder's request file; otherwise this process
// takes the folder, runs its worker, and either keeps it (plain `twk sync`, until the process is
// ended) or runs one round and lets go (`--wait`). Also the worker configuration and the locked
// sealer that every folder command hands to a worker it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/tarnwick-core/locations/cloud_places.h"
#include "core/folder/worker/folder_config.h"
#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

// What one round of the worker did, as `twk sync --wait` reports it.
struct RoundReport {
  uint64_t applied = 0;   // files read back into the data
  uint64_t written = 0;   // files written
  uint64_t problems = 0;  // problems listed afterwards
  int64_t seq = 0;        // log position the folder has taken in
  bool operator==(const RoundReport&) const = default;
};

// {"applied", "written", "problems", "seq"}, each an integer.
json::Value round_report_json(const RoundReport& report);

// The seal and open of the engine's locked file, each holding its own reference to the engine;
// none when the locked file is not available or the check fails.
std::optional<folder::FolderSealer> locked_file_sealer(const std::shared_ptr<core::Engine>& engine);

// The configuration the folder commands start a worker with: the engine's data and app data
// folders, its device id as the actor's name, read-only taken from the folder's settings.json,
// the owner kind twk, and the copy period of a cloud drive when the folder lies in one (`lookup`
// empty: the process environment). Watch and live are off: one-shot work; a plain sync turns
// them on.
folder::FolderConfig command_folder_config(const std::filesystem::path& folder, const core::Engine& engine,
                                           const core::EnvLookup& lookup = {});

// The advice when this process could not start its own worker (the folder was taken meanwhile).
inline constexpr std::string_view kOwnWorkerFix = "Close the other program that syncs this folder, or wait for it.";

// How a folder command fails: code invalid, the folder error's text, the command's advice.
EngineError folder_command_error(const folder::FolderError& error, std::string_view fix);

// A timeout of 0 seconds waits one second; any other value is used as given.
uint64_t sync_timeout_seconds(uint64_t given);

// The handler of `twk sync [--wait] [--timeout N]`; prints its result. A plain sync that became
// the folder's owner does not return.
Result<void> cmd_sync_wait(bool wait, uint64_t timeout_seconds, bool json);

}  // namespace tw::cli
