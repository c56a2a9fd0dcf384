#include "core/folder/disk/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "core/folder/format/yaml_scalars.h"  // valid_utf8_text
#include "core/platform/atomic_file.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempSuffix = ".twk-tmp";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::error_code errno_code() { return {errno, std::generic_category()}; }

class FolderPathCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "folder path"; }
  std::string message(int value) const override {
    switch (static_cast<FolderPathError>(value)) {
      case FolderPathError::NotPlain:
        return "the name is not a plain path inside the folder";
      case FolderPathError::LeavesFolder:
        return "the path leads out of the folder";
    }
    return "unknown folder path error";
  }
};

void sleep_before_retry(const RetrySleep& sleep, int attempt) {
  const std::chrono::milliseconds wait(15 * attempt);
  if (sleep) {
    sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

// Runs `attempt` up to kFileTries times, waiting after every failure (the last one too, so a
// failing operation has always given the other program the whole 540 ms to let go).
template <typename Attempt>
FileResult retry_file_operation(const RetrySleep& sleep, Attempt attempt) {
  std::error_code last;
  for (int n = 1; n <= kFileTries; ++n) {
    last = attempt();
    if (!last) return {};
    sleep_before_retry(sleep, n);
  }
  return std::unexpected(last);
}

// Whether `path` begins with every component of `root` (a trailing separator of either ignored).
bool starts_with_components(const fs::path& path, const fs::path& root, fs::path::iterator* rest) {
  auto pi = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // the empty name after a trailing separator
    if (pi == path.end() || *pi != part) return false;
    ++pi;
  }
  if (rest != nullptr) *rest = pi;
  return true;
}

}  // namespace

const std::error_category& folder_path_category() {
  static const FolderPathCategory category;
  return category;
}

std::error_code make_error_code(FolderPathError e) { return {static_cast<int>(e), folder_path_category()}; }

fs::path temp_sibling_path(const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (!target.has_filename()) return folder / std::string(kTempSuffix);
  std::string name(1, '.');
  name += valid_utf8_text(target.filename().native());
  name += kTempSuffix;
  return folder / name;
}

FileResult write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
  }
  return platform::replace_file_atomically(target, temp_sibling_path(target), bytes, platform::FileAccess::Shared);
}

void write_torn_temp(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
  }
  const fs::path temp = temp_sibling_path(target);
  // Replaced like any other leftover, so a link planted there is never written through.
  (void)::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  (void)platform::write_all(fd, bytes.substr(0, bytes.size() / 2));
  ::close(fd);
}

FileResult rename_with_retry(const fs::path& from, const fs::path& to, const RetrySleep& sleep) {
  return retry_file_operation(sleep, [&]() -> std::error_code {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return errno_code();
  });
}

FileResult remove_file_with_retry(const fs::path& path, const RetrySleep& sleep) {
  return retry_file_operation(sleep, [&]() -> std::error_code {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return errno_code();
  });
}

std::optional<fs::path> folder_join(const fs::path& root, std::string_view rel) {
  if (!is_plain_relative_path(rel)) return std::nullopt;
  fs::path joined = root;
  size_t start = 0;
  while (true) {
    const size_t slash = rel.find('/', start);
    joined /= std::string(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joined;
}

std::optional<std::string> relative_path_in(const fs::path& root, const fs::path& path) {
  fs::path::iterator rest;
  if (!starts_with_components(path, root, &rest)) return std::nullopt;
  std::string out;
  for (; rest != path.end(); ++rest) {
    const std::string& part = rest->native();
    if (part.empty()) continue;  // a trailing separator
    if (part == "." || part == ".." || part == "/") return std::nullopt;
    if (!out.empty()) out += '/';
    out += valid_utf8_text(part);
  }
  return out;
}

bool stays_inside_folder(const fs::path& canonical_root, const fs::path& path) {
  fs::path existing = path;
  struct stat info {};
  while (::lstat(existing.c_str(), &info) != 0) {
    const fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) return false;
    existing = parent;
  }
  std::error_code ec;
  const fs::path resolved = fs::canonical(existing, ec);
  if (ec) return false;
  return starts_with_components(resolved, canonical_root, nullptr);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileStamp{.mtime_ms = ms < 0 ? 0 : ms, .len = static_cast<uint64_t>(info.st_size)};
}

FileText decode_file_text(std::string_view bytes) {
  FileText out{.text = valid_utf8_text(bytes), .sha256 = core::sha256_hex(bytes)};
  if (out.text.starts_with(kByteOrderMark)) out.text.erase(0, kByteOrderMark.size());
  if (out.text.find('\r') != std::string::npos) {
    std::string joined;
    joined.reserve(out.text.size());
    for (size_t i = 0; i < out.text.size(); ++i) {
      if (out.text[i] == '\r' && i + 1 < out.text.size() && out.text[i + 1] == '\n') continue;
      joined += out.text[i];
    }
    out.text = std::move(joined);
  }
  return out;
}

std::expected<fs::path, std::error_code> canonical_folder_root(const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec);
  return resolved;
}

std::expected<fs::path, std::error_code> checked_folder_path(const fs::path& root, std::string_view rel) {
  std::optional<fs::path> joined = folder_join(root, rel);
  if (!joined) return std::unexpected(make_error_code(FolderPathError::NotPlain));
  if (!stays_inside_folder(root, *joined)) return std::unexpected(make_error_code(FolderPathError::LeavesFolder));
  return std::move(*joined);
}

FileResult write_folder_file(const fs::path& root, std::string_view rel, std::string_view bytes) {
  auto target = checked_folder_path(root, rel);
  if (!target) return std::unexpected(target.error());
  return write_file_atomic(*target, bytes);
}

std::expected<std::string, std::error_code> read_folder_bytes(const fs::path& root, std::string_view rel) {
  auto path = checked_folder_path(root, rel);
  if (!path) return std::unexpected(path.error());
  return read_plain_file_bytes(*path, false);
}

std::expected<std::string, std::error_code> read_plain_file_bytes(const fs::path& path, bool follow_link) {
  // Not blocking on the open: a pipe planted at the name must not stop the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(errno_code());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::error_code ec = S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                     : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return std::unexpected(ec);
  }
  auto bytes = platform::read_fd_to_end(fd);
  ::close(fd);
  return bytes;
}

std::expected<FileText, std::error_code> read_folder_file(const fs::path& root, std::string_view rel) {
  auto bytes = read_folder_bytes(root, rel);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_file_text(*bytes);
}

std::optional<FileStamp> folder_file_stamp(const fs::path& root, std::string_view rel) {
  auto path = checked_folder_path(root, rel);
  if (!path) return std::nullopt;
  return file_stamp(*path);
}

FileResult remove_folder_file(const fs::path& root, std::string_view rel, const RetrySleep& sleep) {
  auto path = checked_folder_path(root, rel);
  if (!path) return std::unexpected(path.error());
  return remove_file_with_retry(*path, sleep);
}

FileResult rename_folder_file(const fs::path& root, std::string_view from_rel, std::string_view to_rel,
                              const RetrySleep& sleep) {
  auto from = checked_folder_path(root, from_rel);
  if (!from) return std::unexpected(from.error());
  auto to = checked_folder_path(root, to_rel);
  if (!to) return std::unexpected(to.error());
  std::error_code ec;
  fs::create_directories(to->parent_path(), ec);
  if (ec) return std::unexpected(ec);
  return rename_with_retry(*from, *to, sleep);
}

}  // namespace tw::folder
