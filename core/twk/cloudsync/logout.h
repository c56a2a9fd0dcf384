// `twk logout`: takes this computer off the person's account and deletes its copy of the data,
// only once nothing can be lost: this device's changes reached the cloud, no attachment lives
// only in the cloud, and the desktop app does not use this data. It refuses, with nothing
// changed, when that cannot be assured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"

namespace tw::core {
struct DataLocation;
}

namespace tw::cli {

inline constexpr std::string_view kNotSignedInNothingChanged =
    "twk is not signed in on this computer, so nothing was changed. Your data here stays.";
inline constexpr std::string_view kSignedOutLine = "Signed out. This computer is off your account, and its copy is deleted.";

// Whether the cloud took this device off the account already: sync.json says removed, or the
// sync status is halted with exactly "removed" ("removedAhead" and other texts that only begin
// so are not: that device is still on the account).
bool device_already_removed(bool local_removed, const std::optional<std::string>& halted);

// The names in a data folder that twk and the engine make there (databases with their -wal and
// -shm files, sessions/, backups/, Attachments/, the sync state files): what a logout deletes
// in a folder the person named with TW_DATA_DIR, whose other files are the person's own.
bool made_by_twk(std::string_view name);

// Deletes `path` with all it holds when it exists; its text is added to `left` when that fails.
void remove_or_note(std::vector<std::string>& left, const std::filesystem::path& path);

// Deletes in `folder` only what made_by_twk names, then the folder itself when nothing is left;
// what could not be deleted is added to `left`. A missing folder is skipped.
void remove_twk_files_or_note(std::vector<std::string>& left, const std::filesystem::path& folder);

// The visible folder of the data location; none when TW_DATA_DIR named the data folder and
// TW_FOLDER is not set.
std::optional<std::filesystem::path> chosen_visible_folder(const core::DataLocation& location);

// The command (--yes, --json).
Result<void> cmd_logout(bool yes, bool json);

}  // namespace tw::cli
