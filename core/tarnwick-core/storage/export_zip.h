// Everything the person has in one zip archive: a consistent copy of main.sqlite, the locked
// database still encrypted with its own key (only when the engine holds that key), every file
// of the visible folder, and the stored attachment files under "folder/Attachments/", where the
// visible folder keeps its copies, whether or not there is a visible folder. The archive is built beside the target as "<name>.part" and moved onto
// the target only when it is complete, so an existing archive there is replaced whole or not at
// all, and no side file outlives a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {

class Engine;

inline constexpr std::string_view kExportMainEntry = "database/main.sqlite";
inline constexpr std::string_view kExportLockedEntry = "database/locked.sqlite";

// What an export wrote.
struct ExportReport {
  std::filesystem::path path;  // the target as the caller gave it
  uint64_t files = 0;          // archive entries: the databases and one per folder or attachment file
  uint64_t entry_files = 0;    // folder files that are entry files
  uint64_t bytes = 0;          // the finished archive's size, 0 when it cannot be read
  std::optional<std::filesystem::path> folder;  // the visible folder as the caller gave it

  bool operator==(const ExportReport&) const = default;
};

// The report as JSON with the keys path, files, entryFiles, bytes and folder (left out when none).
json::Value export_report_json(const ExportReport& report);

// Writes the archive at `target`. A target inside `folder`, also one reached through a symbolic
// link into it, is refused before anything is written (code invalid). A folder that is not on
// disk adds no files of its own but is still named in the report; the stored attachments come
// along either way, each once (the folder's copy of a path wins).
Result<ExportReport> export_to_zip(const Engine& engine, const std::optional<std::filesystem::path>& folder,
                                   const std::filesystem::path& target);

}  // namespace tw::core
