// Renaming a file only when nothing has the new name yet, standing in for the Windows program's
// MoveFileW, which never replaces an existing file (POSIX rename(2) silently does).
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace tw::platform {

// Gives `from` the name `to`; fails with EEXIST, changing nothing, when `to` exists. On a file
// system without a no-replace rename, a hard link and an unlink do the same.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace tw::platform
