// A second name for an existing file (link(2)), standing in for the Windows program's hard
// links: both names then share one copy of the bytes on the disk, and a write through either
// name is seen through the other.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace tw::platform {

// Makes `link_path` a new name of the file `existing`. Fails when `link_path` exists, when the
// two lie on different file systems, or when `existing` is a folder; a link at `existing` is
// not followed (the new name names the link itself).
std::expected<void, std::error_code> make_hard_link(const std::filesystem::path& existing,
                                                    const std::filesystem::path& link_path);

}  // namespace tw::platform
