/*
 * Does the flushing a batch needs: the temporary files' bytes, by several threads drawing from one
 * list, and the names in the folders around them. The list of folders is worked out from the
 * queued paths alone, without looking at the disk.
 */
#include "core/folder/worker/write_batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace tw::folder {

FileResult flush_temps(const HeldFolders& folders, const std::vector<std::string>& paths) {
  const size_t threads = std::min(kFlushThreads, paths.size());
  std::atomic<size_t> next{0};
  std::mutex failed_mutex;
  std::error_code failed;
  auto work = [&] {
    // Each fetch_add hands out a different index, so no path is flushed twice, and an error does
    // not end the loop.
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      if (FileResult flushed = flush_folder_temp(folders, paths[i]); !flushed) {
        const std::lock_guard lock(failed_mutex);
        if (!failed) failed = flushed.error();
      }
    }
  };
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread works too: a single path starts no extra thread.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (failed) return std::unexpected(failed);
  return {};
}

std::future<FileResult> start_flushing_temps(const HeldFolders& folders, std::vector<std::string> paths) {
  // The paths move into the task but the folders are held by reference, so they must outlive the
  // flush.
  return std::async(std::launch::async,
                    [&folders, paths = std::move(paths)] { return flush_temps(folders, paths); });
}

void flush_folders(HeldFolders& held, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) flush_folder_names(held, folder);
}

std::vector<std::string> folders_to_flush(const std::vector<QueuedWrite>& writes) {
  std::set<std::string> folders;
  for (const QueuedWrite& write : writes) {
    std::string_view path = write.path;
    for (;;) {
      const size_t slash = path.rfind('/');
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
      // After a/b/x.md has added a/b, a and the root, a/c/y.md adds a/c and stops at a.
      if (!folders.emplace(path).second) break;  // its ancestors are in already
      if (path.empty()) break;
    }
  }
  return {folders.begin(), folders.end()};
}

}  // namespace tw::folder
