/*
 * Puts new contents in a temporary file, renames that over the target and, for a flushed write,
 * syncs the folder last. The helper fill creates the temporary file and hands its descriptor to
 * write_all. Errors travel as codes taken from errno, so each is read before another system call
 * can change it.
 */
#include "core/platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> fill(const std::filesystem::path& temp, std::string_view contents,
                                          FileAccess access, Durability durability) {
  // A file left at the temporary name by an earlier run is replaced, never written through:
  // it may be a link that points elsewhere.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  // O_EXCL makes the open fail if anything has taken the name again since the unlink.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(last_error());
  auto written = write_all(fd, contents);
  if (written && durability == Durability::Flushed && ::fsync(fd) != 0) written = std::unexpected(last_error());
  // The descriptor is closed on every path, but a close error is reported only when no earlier
  // step failed, so the first error wins.
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  return written;
}

}  // namespace

void flush_folder(const std::filesystem::path& folder) {
  // A bare name such as "a.json" has an empty parent path, which stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // If 4 of 10 bytes were taken, the next round offers the remaining 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             const std::filesystem::path& temp,
                                                             std::string_view contents, FileAccess access,
                                                             Durability durability) {
  if (auto filled = fill(temp, contents, access, durability); !filled) {
    (void)::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because the unlink below may overwrite errno.
    const std::error_code ec = last_error();
    (void)::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  if (durability == Durability::Flushed) flush_folder(target.parent_path());
  return {};
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace tw::platform
