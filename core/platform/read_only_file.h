// Taking the write permission off a file for everyone, standing in for the Windows program's
// read-only attribute. A stored file is made read-only before a second name (a hard link) is
// given to it, so that an edit in place through one name cannot change the bytes behind the
// other.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace tw::platform {

// Makes the plain file at `file` read-only for everyone (a link at `file` is not followed) and
// succeeds only when its mode then really refuses writes. A file that is read-only already is
// left as it is.
std::expected<void, std::error_code> make_read_only(const std::filesystem::path& file);

}  // namespace tw::platform
