/*
 * Opens files as descriptors owned by a FileHandle and takes flock locks on them. Failed opens and
 * waiting locks hand back errno as an error code, while the try-lock folds its outcome into an
 * enum.
 */
#include "core/platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace tw::platform {
namespace {

std::error_code lock_errno() { return {errno, std::generic_category()}; }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this check a self-move would close the descriptor and then take -1 from itself.
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

int FileHandle::release() { return std::exchange(fd_, -1); }

void FileHandle::close() {
  // The field becomes -1 before the system call runs, so a second close, or the destructor after
  // one, does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<FileHandle, std::error_code> open_existing_read_write(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lock_errno());
  return FileHandle(fd);
}

std::expected<FileHandle, std::error_code> create_new_read_write(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(lock_errno());
  return FileHandle(fd);
}

TryLockResult try_lock_exclusive(const FileHandle& file) {
  for (;;) {
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return TryLockResult::Acquired;
    // A signal can interrupt the call before it has an answer, so it is asked again rather than
    // reported as Failed.
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? TryLockResult::HeldElsewhere : TryLockResult::Failed;
  }
}

std::expected<void, std::error_code> lock_exclusive(const FileHandle& file) {
  for (;;) {
    if (::flock(file.fd(), LOCK_EX) == 0) return {};
    if (errno != EINTR) return std::unexpected(lock_errno());
  }
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working directory; passing `ec` again keeps a failure there from throwing,
  // and the path is then empty.
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace tw::platform
