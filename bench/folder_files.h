// What the folder benchmarks' raw sides share: the files a worker's pass left, read back once,
// and the flush the raw loop that writes them again makes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tw::bench {

// Every plain file under `root`, folder-relative with '/' between names, with its bytes, in path
// order.
inline std::vector<std::pair<std::string, std::string>> files_under(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    out.emplace_back(f.path().lexically_relative(root).generic_string(),
                     std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::ranges::sort(out);
  return out;
}

// fsync of a file or a folder by its path; a path that does not open is passed over.
inline void fsync_path(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace tw::bench
