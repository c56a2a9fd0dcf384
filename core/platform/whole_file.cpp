/*
 * Reads bytes into one string through a single loop: read_whole_file opens the path,
 * read_fd_to_end wraps the descriptor as a ChunkReader, and read_to_end appends chunks until a
 * read returns 0. A failed open or read comes back as the errno value of that moment.
 */
#include "core/platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

std::expected<std::string, std::error_code> read_to_end(const ChunkReader& read) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::expected<std::string, std::error_code> read_fd_to_end(int fd) {
  return read_to_end([fd](char* buffer, size_t n) { return ::read(fd, buffer, n); });
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // A directory opens for reading on Linux; its first read fails with EISDIR.
  auto text = read_fd_to_end(fd);
  ::close(fd);
  // The error code was stored before the close, which may itself change errno.
  return text;
}

}  // namespace tw::platform
