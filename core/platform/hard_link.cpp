#include "core/platform/hard_link.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tw::platform {

std::expected<void, std::error_code> make_hard_link(const std::filesystem::path& existing,
                                                    const std::filesystem::path& link_path) {
  // linkat without AT_SYMLINK_FOLLOW: a link at `existing` is linked as itself, never its target.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link_path.c_str(), 0) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace tw::platform
