// Where cloud drives live, which the folder worker and the folder choice of sync both ask.
// Whether a folder lies in a cloud drive (OneDrive, Dropbox, Google Drive, iCloud Drive) or on
// a network drive, told from its path, a few environment variables and Dropbox's own settings
// file. The folder worker waits longer between its database copies inside a cloud drive and
// shows the place in its status; the folder choice keeps the database on this computer when the
// chosen folder lies in one. Nothing here fails or writes: a rule that cannot be checked (an
// unset variable, an unreadable file) is passed over.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/folder_place.h"

namespace tw::core {

// The place names, as callers show them.
inline constexpr std::string_view kOneDrivePlace = "OneDrive";
inline constexpr std::string_view kDropboxPlace = "Dropbox";
inline constexpr std::string_view kGoogleDrivePlace = "Google Drive";
inline constexpr std::string_view kICloudDrivePlace = "iCloud Drive";
inline constexpr std::string_view kNetworkDrivePlace = "a network drive";

// A variable's value, or nothing when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment as an EnvLookup.
EnvLookup process_env_lookup();

// The path made absolute (kept as given when empty or that fails), valid UTF-8, "\" as "/",
// lower-cased, without trailing "/".
std::string normalize_for_compare(const std::filesystem::path& path);
// Whether the normalised path equals the normalised folder or lies below it; false when the
// folder normalises to the empty text.
bool path_is_within(std::string_view normalized, const std::filesystem::path& folder);
// Whether the component is `lower_name`, or begins with it followed by " - " or " (".
bool component_matches(std::string_view component, std::string_view lower_name);

// The cloud drive holding the path: the OneDrive variables, Dropbox's info.json files
// (APPDATA, LOCALAPPDATA, then ~/.dropbox), the iCloud folders under the home folder, then the
// names of the path's components; nothing when none holds.
std::optional<std::string> detect_cloud_drive(const std::filesystem::path& path, const EnvLookup& lookup);
// Whether detect_cloud_drive names a drive (the process environment when `lookup` is empty).
bool in_cloud_drive(const std::filesystem::path& path, const EnvLookup& lookup = {});
// Whether the path lies on another computer's drive (the file system kind from `probe`, else
// statfs).
bool is_network_path(const std::filesystem::path& path, const platform::FileSystemTypeProbe& probe = {});
// The cloud drive's name, else "a network drive" when is_network_path, else nothing.
std::optional<std::string> folder_place_kind(const std::filesystem::path& path, const EnvLookup& lookup = {},
                                             const platform::FileSystemTypeProbe& probe = {});

}  // namespace tw::core
