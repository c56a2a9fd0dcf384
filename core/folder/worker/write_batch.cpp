#include "core/folder/worker/write_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/platform/atomic_file.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

std::error_code last_errno() { return {errno, std::generic_category()}; }

}  // namespace

FileResult write_temp_unflushed(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
  }
  const fs::path temp = temp_sibling_path(target);
  // A leftover at the temporary name may be a link pointing elsewhere: it is replaced, never
  // written through.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_errno());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(last_errno());
  auto written = platform::write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = std::unexpected(last_errno());
  if (!written) (void)::unlink(temp.c_str());
  return written;
}

FileResult flush_file_system(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno());
  FileResult result;
  if (::syncfs(fd) != 0) result = std::unexpected(last_errno());
  ::close(fd);
  return result;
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
