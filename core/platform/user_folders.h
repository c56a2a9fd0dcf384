// The per-user folders and the computer's name, found from the environment the way the
// Windows program finds them, with the Linux equivalents where a Windows variable is unset.
// Every function reads the environment afresh on each call and never fails: a folder that
// cannot be found from the environment falls back to a path relative to the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// The home folder: USERPROFILE when set and not empty, else HOME when set and not empty, else
// the relative path ".".
std::filesystem::path home_folder();

// The per-user roaming application data folder (Windows: APPDATA). When APPDATA is set and not
// empty, that; else XDG_DATA_HOME when set to an absolute path; else a base joined with
// ".local/share", the base being HOME when set, else USERPROFILE when set, else "." (here a
// variable set to the empty text counts as set, so an empty HOME gives a relative folder).
std::filesystem::path roaming_app_data_folder();

// The per-user local application data folder (Windows: LOCALAPPDATA), when set and not empty.
// Linux has no counterpart to the per-package copies kept under it, so there is no fallback.
std::optional<std::filesystem::path> local_app_data_folder();

// The computer's name: COMPUTERNAME when set and valid UTF-8 (even when empty), else HOSTNAME
// under the same rule, else the kernel's host name when it is valid UTF-8 and not empty; nothing
// when none gives a value. Returned as given, without trimming.
std::optional<std::string> computer_name();

}  // namespace tw::platform
