#include "core/platform/folder_place.h"

#include <sys/stat.h>
#include <sys/vfs.h>

namespace tw::platform {

std::optional<uint64_t> file_system_type(const std::filesystem::path& path) {
  // A folder that is not made yet will live on the file system of its nearest existing
  // ancestor, so that is the one asked.
  std::filesystem::path probe = path.empty() ? std::filesystem::path(".") : path;
  struct statfs info {};
  while (::statfs(probe.c_str(), &info) != 0) {
    const std::filesystem::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) return std::nullopt;
    probe = parent;
  }
  return static_cast<uint64_t>(info.f_type);
}

bool is_network_file_system_type(uint64_t type) {
  switch (type) {
    case kNfsFileSystem:
    case kSmbFileSystem:
    case kCifsFileSystem:
    case kSmb2FileSystem:
    case kAfsFileSystem:
    case kKernelAfsFileSystem:
      return true;
    default:
      return false;
  }
}

bool on_network_file_system(const std::filesystem::path& path, const FileSystemTypeProbe& probe) {
  const std::optional<uint64_t> type = probe ? probe(path) : file_system_type(path);
  return type && is_network_file_system_type(*type);
}

}  // namespace tw::platform
