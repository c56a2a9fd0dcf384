// `twk export --zip <path>`: everything the person has in one zip archive (the databases and the
// visible folder's files), with a summary of what was written.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/export_zip.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

// The account's visible folder when it is on disk, else none. When another live program owns the
// folder it is asked for one sync round first, waiting at most `wait`, so that the folder's files
// are current; whatever the round's outcome, the folder is exported as it is then.
std::optional<std::filesystem::path> request_owner_sync(std::chrono::nanoseconds wait = std::chrono::seconds(30));

// {"bytes", "entryFiles", "files", "folder" (null when none was copied), "path"}; fails when a
// path is not valid UTF-8 ("path contains invalid UTF-8 characters").
Result<json::Value> export_summary_json(const core::ExportReport& report);

// Exports with the open engine, closes it, and prints the summary (as JSON under --json).
Result<void> cmd_export(core::Engine& engine, const std::filesystem::path& zip, bool json);

}  // namespace tw::cli
