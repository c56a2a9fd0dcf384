// The folder worker's step that keeps `tarnwick.sqlite` fresh, and the mirror of the data
// folder's end-to-end recovery file into the folder's `.tarnwick`, which the step makes first
// so that a folder copied to another computer carries what a restore needs.
//
// Both run on the folder thread. The main loop decides when (the copy is due and its wait has
// passed); this step only builds and files the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

struct FolderWorker;

// The key and texts of the problem a failed copy leaves until a copy succeeds.
inline constexpr std::string_view kCopyProblemKey = "copy";
inline constexpr std::string_view kCopyProblemFix = "Tarnwick tries again after the next change.";

// Mirrors the recovery file, then, when the data folder holds `main.sqlite`, clears the copy-due
// flag, notes `now_ms` as the last copy time and rebuilds `tarnwick.sqlite` at the folder root.
// Success clears the "copy" problem. A failure while the worker is being stopped leaves the
// copy due and notes nothing; any other failure notes the "copy" problem. Nothing when the
// copy was made or there was nothing to copy, else the failure text. With TW_DEBUG_QUIT set
// it prints the build's time on standard error.
std::optional<std::string> refresh_database_copy(FolderWorker& worker, int64_t now_ms);

// Brings `.tarnwick/e2e-recovery.json` in the folder in line with `e2e-recovery.json` in the
// data folder, byte for byte: written when it differs, removed when the source is gone, left
// alone when the folder's dot-folder is the data folder itself. Failures are silent; the next
// refresh tries again.
void mirror_recovery_file(FolderWorker& worker);

}  // namespace tw::folder
