#include "core/folder/worker/write_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/platform/atomic_file.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

std::error_code last_errno() { return {errno, std::generic_category()}; }

}  // namespace

FileResult flush_files(const std::vector<fs::path>& files) {
  const size_t threads = std::min(kFlushThreads, files.size());
  std::atomic<size_t> next{0};
  std::mutex failed_mutex;
  std::error_code failed;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      std::error_code ec;
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        ec = last_errno();
      } else {
        if (::fdatasync(fd) != 0) ec = last_errno();
        ::close(fd);
      }
      if (ec) {
        const std::lock_guard lock(failed_mutex);
        if (!failed) failed = ec;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (failed) return std::unexpected(failed);
  return {};
}

std::expected<FileStamp, std::error_code> write_temp_unflushed(const fs::path& target, std::string_view bytes) {
  const fs::path temp = temp_sibling_path(target);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  // Tried first as if the folder were there and the name free, which it nearly always is.
  int fd = ::open(temp.c_str(), kFlags, 0666);
  if (fd < 0 && errno == ENOENT && !target.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    fd = ::open(temp.c_str(), kFlags, 0666);
  }
  if (fd < 0 && errno == EEXIST) {
    // A leftover at the temporary name may be a link pointing elsewhere: it is replaced, never
    // written through.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_errno());
    fd = ::open(temp.c_str(), kFlags, 0666);
  }
  if (fd < 0) return std::unexpected(last_errno());
  auto written = platform::write_all(fd, bytes);
  struct stat info {};
  if (written && ::fstat(fd, &info) != 0) written = std::unexpected(last_errno());
  if (::close(fd) != 0 && written) written = std::unexpected(last_errno());
  if (!written) {
    (void)::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  const int64_t mtime_ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileStamp{.mtime_ms = mtime_ms < 0 ? 0 : mtime_ms, .len = static_cast<uint64_t>(info.st_size)};
}

void flush_folders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) platform::flush_folder(folder);
}

std::vector<fs::path> folders_to_flush(const fs::path& root, const std::vector<QueuedWrite>& writes) {
  std::set<fs::path> folders;
  const size_t root_length = root.native().size();
  for (const QueuedWrite& write : writes) {
    // The targets are joined onto `root`, so walking up by whole names reaches it.
    for (fs::path folder = write.target.parent_path(); folder.native().size() >= root_length;
         folder = folder.parent_path()) {
      if (!folders.insert(folder).second) break;  // its ancestors are in already
      if (folder == root || folder == folder.parent_path()) break;
    }
  }
  return {folders.begin(), folders.end()};
}

}  // namespace tw::folder
