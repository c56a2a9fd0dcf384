// Whole-file exclusive locks between processes, standing in for the Windows byte-range locks
// the desktop app uses. A lock lives as long as the handle; the kernel drops it when the
// process ends in any way, which is what lets a newcomer tell a running owner from a dead one.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace tw::platform {

// An open file descriptor, closed when the handle goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading and writing.
std::expected<FileHandle, std::error_code> open_existing_read_write(const std::filesystem::path& path);
// Creates a file that must not exist yet, readable and writable by its owner only.
std::expected<FileHandle, std::error_code> create_new_read_write(const std::filesystem::path& path);

enum class TryLockResult { Acquired, HeldElsewhere, Failed };

// Takes an exclusive lock on the whole file without waiting.
TryLockResult try_lock_exclusive(const FileHandle& file);
// Takes an exclusive lock on the whole file, waiting for it.
std::expected<void, std::error_code> lock_exclusive(const FileHandle& file);

// The folder of the running executable (where files shipped beside it are found).
std::filesystem::path executable_dir();

}  // namespace tw::platform
