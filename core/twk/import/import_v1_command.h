// twk import-v1: a whole v1 database brought into a data folder that holds nothing yet. The file
// is copied into a private work folder, read, converted, applied through the engine's one write
// path as the import actor in change groups of 500 (a group that fails is replayed one command
// at a time, and the refusals are counted), its attachment bytes placed, and every v1 field value
// looked up again in what was made. The summary's "ok" says whether anything was lost. The
// untouched original under ".local/import" is never read, and no report is written there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr size_t kImportChunkSize = 500;

struct ImportApplyCounts {
  uint64_t applied = 0;
  // "<op> <error code>" -> commands refused, in byte order of the keys.
  std::map<std::string, uint64_t, std::less<>> refused;
};

// The key under which a refused command is counted: the "op" of the command's JSON value (the
// engine's one command writer), one space and the code's name, as "updateEntry invalid". A
// value without a text "op" gives the empty op, so the key is " invalid".
std::string refused_count_key(const json::Value& written, ErrorCode code);
std::string refused_count_key(const core::Command& command, ErrorCode code);

// Applies `commands` in their order, `chunk` at a time, each chunk one change group with the
// origin "import"; a chunk that fails is applied again one command per group. Never fails.
ImportApplyCounts apply_import_commands(core::Engine& engine, const core::Actor& actor,
                                        const std::vector<core::Command>& commands,
                                        size_t chunk = kImportChunkSize);

// Seconds shown with at most one decimal: tenths rounded half away from zero.
double tenths_of_seconds(double seconds);

// The whole command on an open engine: the refusals (the original under ".local/import", no
// regular file at `from`, a report path under ".local/import", a data folder that holds the
// person's data, a mode that may not write, a report path that cannot be written), all before
// anything is written; then the import and the summary object. The work folder is gone
// afterwards whatever the outcome.
Result<json::Value> cmd_import_v1(core::Engine& engine, const std::filesystem::path& from,
                                  const std::optional<std::filesystem::path>& report);

}  // namespace tw::cli
