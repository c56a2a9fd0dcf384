// The files of the visible folder that the export archive takes along, each with the path the
// archive names it by, leaving out the folder's own machinery: the AI database copy and the
// `.tarnwick` dot-folder at the top, and every symbolic link. Folders give no entries of their own.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"

namespace tw::core {

// One file to export: its path below the listed root with the pieces joined by '/' (pieces that
// are not valid UTF-8 are converted lossily), and the path to read it from.
struct ExportFile {
  std::string relative;
  std::filesystem::path full;

  bool operator==(const ExportFile&) const = default;
};

// Appends the files of `folder` and of every folder below it to `out`, in listing order, with
// their paths relative to `root` (the first call passes the visible folder as both). Files that
// are the same file as one of `leave_out` (the export's own side files) are never listed. Fails
// with the export's error when a folder cannot be read; `out` then holds what was found so far.
Result<void> list_export_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                               std::vector<ExportFile>& out, std::span<const std::filesystem::path> leave_out = {});

// Whether a relative path names an entry file: Markdown below "Collections/" that is not a
// collection's "_schema.md".
bool is_entry_file_path(std::string_view relative);

}  // namespace tw::core
