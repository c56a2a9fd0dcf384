#include "core/platform/rename_no_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tw::platform {

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Some file systems lack the flag; a new name that must not exist yet, then dropping the old
  // one, gives the same outcome.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (::unlink(from.c_str()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace tw::platform
