#include "core/platform/read_only_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<void, std::error_code> make_read_only(const std::filesystem::path& file) {
  // Through a descriptor opened without following a link, so the mode changed is the mode of the
  // file that was looked at, never of a link's target swapped in between.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno());
  std::error_code failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = last_errno();
  } else if (!S_ISREG(st.st_mode)) {
    failure = std::make_error_code(std::errc::invalid_argument);
  } else if ((st.st_mode & 0222) != 0 && ::fchmod(fd, st.st_mode & 07555) != 0) {
    failure = last_errno();
  } else if (::fstat(fd, &st) != 0) {
    failure = last_errno();
  } else if ((st.st_mode & 0222) != 0) {
    failure = std::make_error_code(std::errc::operation_not_permitted);
  }
  ::close(fd);
  if (failure) return std::unexpected(failure);
  return {};
}

}  // namespace tw::platform
