// Files for the fuzz programs whose readers take a path rather than bytes: one private folder per
// process (made on first use, removed when the process ends normally), in memory where the
// machine has /dev/shm since the writers flush every file they replace, and the plain file
// operations the checks need. Anything failing here is the machine's fault, not the reader's, so
// it stops the program.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// `name` inside the process's scratch folder, made as a folder of mode 0700 on first use.
inline std::filesystem::path scratch_folder(std::string_view name) {
  struct Root {
    std::filesystem::path path;
    Root() {
      std::error_code ec;
      const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
      std::string pattern = (base / "twk-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Root root;
  std::filesystem::path folder = root.path / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
  return folder;
}

// Replaces the file at `path` with `bytes`, mode 0600: the readers refuse files others may write.
inline void put_scratch_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

// The whole file, or nothing when there is none.
inline std::optional<std::string> scratch_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    std::abort();
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}
