/*
 * Works on files below a root folder through open folder descriptors, with a few helpers that take
 * whole paths instead. A relative path is checked for plainness, its parent folder is opened below
 * the root without following links, and the last name is then handled by calls relative to that
 * descriptor. Batched writes run in order: write the temporary sibling, flush it, rename it over
 * the target, flush the folder's names. Each operation either opens the root afresh or borrows
 * descriptors from HeldFolders, whose mutex-guarded map keeps them until confirm_places finds a
 * folder no longer in its place.
 */
#include "core/folder/disk/file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <utility>

#include "core/folder/format/yaml_scalars.h"  // valid_utf8_text
#include "core/platform/atomic_file.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// temp_name_for and temp_sibling_path both end with this, so the descriptor-based and path-based
// writers agree on the name. After a change, leftovers with the former suffix are no longer found
// and replaced.
constexpr std::string_view kTempSuffix = ".twk-tmp";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads errno when called, so it has to follow the failed system call directly. In a return
// statement it is evaluated before local HeldFd destructors call close, which could overwrite
// errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

class FolderPathCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "folder path"; }
  std::string message(int value) const override {
    switch (static_cast<FolderPathError>(value)) {
      case FolderPathError::NotPlain:
        return "the name is not a plain path inside the folder";
      case FolderPathError::LeavesFolder:
        return "the path leads through a link or out of the folder";
    }
    // Reached when an error_code carries a number that is not one of the enumerators, which the
    // type allows.
    return "unknown folder path error";
  }
};

// The wait grows with the attempt: 15 ms after the first, 30 ms after the second, 120 ms after the
// eighth, and those eight add up to 540 ms. A supplied sleep function receives the duration and
// replaces the real pause.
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
    // An empty error code ends the loop, so an attempt can count a harmless outcome as done by
    // returning one, as the removals do for ENOENT. Every other error is retried, even one that
    // waiting cannot cure.
    if (!last) return {};
    sleep_before_retry(sleep, n);
  }
  return std::unexpected(last);
}

// Whether `path` begins with every component of `root` (a trailing separator of either ignored).
bool starts_with_components(const fs::path& path, const fs::path& root, fs::path::iterator* rest) {
  // Comparing whole components rather than characters keeps /data/notes2 from counting as inside
  // /data/notes. Nothing is resolved here, so links and ".." are compared as written.
  auto pi = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // the empty name after a trailing separator
    if (pi == path.end() || *pi != part) return false;
    ++pi;
  }
  // Set on a match only; it then points at the first component below the root, or at the end when
  // both paths are the same.
  if (rest != nullptr) *rest = pi;
  return true;
}


// A descriptor this file opened, closed when it goes.
class HeldFd {
 public:
  explicit HeldFd(int fd = -1) : fd_(fd) {}
  HeldFd(HeldFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldFd& operator=(HeldFd&& other) noexcept {
    if (this != &other) {
      // The old descriptor is closed before the new one is taken over. In walk_folders this closes
      // the parent, which is fine there because the child is already open.
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who must close it from then on; the destructor then finds
  // -1 and does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Not owned: the hooks object must stay alive while it is set. The acquire loads pair with the
// release store in set_folder_walk_test_hooks, so a thread that sees the pointer also sees the
// filled-in object.
std::atomic<const FolderWalkTestHooks*> walk_test_hooks{nullptr};

// Gives a test the chance to change the disk between two steps of a walk. `held` is the relative
// path of the folder held at that moment, empty for the root.
void between_walk_steps(std::string_view held) {
  const FolderWalkTestHooks* hooks = walk_test_hooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->between_steps) hooks->between_steps(held);
}

// O_NOFOLLOW is left out because the root itself may be reached through a link; the steps below
// the root add it themselves. O_CLOEXEC keeps the descriptors out of programs started by exec.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::error_code path_error(FolderPathError e) { return make_error_code(e); }

// A plain relative path's parent folder, held open, and its last name.
struct HeldParent {
  // While this stays open, later calls reach the same folder even if it is renamed or another one
  // is put at its path.
  HeldFd folder;
  std::string name;
};

// The error of a failed openat of the folder `name` in `at`: a link there is a way out.
std::error_code folder_step_error(int at, const std::string& name) {
  // Saved first, because the fstatat below can overwrite errno.
  const int error = errno;
  if (error == ELOOP) return path_error(FolderPathError::LeavesFolder);
  if (error == ENOTDIR) {
    // O_DIRECTORY is checked before O_NOFOLLOW: a link to anything says "not a directory".
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      return path_error(FolderPathError::LeavesFolder);
    }
  }
  // Other errors pass unchanged: a regular file in a folder's place stays ENOTDIR, and a missing
  // folder stays ENOENT, which callers such as remove_folder_file look for.
  return {error, std::generic_category()};
}

// The folders of `dir_rel` below `root_fd`, one openat with O_NOFOLLOW at a time, each from the
// one held before; missing ones are made when `make` is set.
std::expected<HeldFd, std::error_code> walk_folders(int root_fd, std::string_view dir_rel, bool make) {
  // A duplicate, so the walk can close what it holds at each step while the caller keeps root_fd.
  // An empty dir_rel simply returns this duplicate.
  HeldFd held(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!held.valid()) return std::unexpected(errno_code());
  size_t start = 0;
  while (start < dir_rel.size()) {
    size_t slash = dir_rel.find('/', start);
    if (slash == std::string_view::npos) slash = dir_rel.size();
    // Reports the part already held. For "a/b/c" the loop starts at 0, 2 and 4, which gives "",
    // "a" and "a/b".
    between_walk_steps(dir_rel.substr(0, start == 0 ? 0 : start - 1));
    const std::string name(dir_rel.substr(start, slash - start));
    int fd = ::openat(held.get(), name.c_str(), kFolderOpenFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && make) {
      // EEXIST means someone else made the name in the meantime. That is no failure yet: the
      // second openat decides whether it is a real folder or a link. The mode 0777 is narrowed by
      // the process umask.
      if (::mkdirat(held.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno_code());
      fd = ::openat(held.get(), name.c_str(), kFolderOpenFlags | O_NOFOLLOW);
    }
    // folder_step_error reads errno, so no other system call may come between the failed openat
    // and this line.
    if (fd < 0) return std::unexpected(folder_step_error(held.get(), name));
    held = HeldFd(fd);
    // Steps over the slash. After the last component this is one past the size, which ends the
    // loop.
    start = slash + 1;
  }
  return held;
}

// The folder `dir_rel` below `root_fd` in one step, refusing any link and any way out; -1 with
// errno when that fails or the kernel lacks openat2 (ENOSYS).
int open_folder_beneath(int root_fd, const std::string& dir_rel) {
  // Zeroed because openat2 rejects a call with a nonzero mode when no file is being created.
  open_how how{};
  how.flags = kFolderOpenFlags;
  // RESOLVE_BENEATH refuses absolute paths and ".." that climb above root_fd; RESOLVE_NO_SYMLINKS
  // refuses a link at any component, not just the last one as O_NOFOLLOW does.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, dir_rel.c_str(), &how, sizeof how));
}

// The root folder opened by its path; a root that is gone or not a folder leads out.
std::expected<HeldFd, std::error_code> open_root_folder(const fs::path& root) {
  HeldFd root_fd(::open(root.c_str(), kFolderOpenFlags));
  if (!root_fd.valid()) {
    // Callers rely on this mapping: a missing root must not look like ENOENT, which
    // remove_folder_file would take as "already removed".
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(path_error(FolderPathError::LeavesFolder));
    return std::unexpected(errno_code());
  }
  return root_fd;
}

// The folder `dir_rel` (not empty) below `root_fd`, making missing folders when `make` is set.
// openat2 answers at once when the folders are there; any failure of it (no such call, a
// missing folder, a link) is settled by the walk, which tells them apart.
std::expected<HeldFd, std::error_code> open_folder_below(int root_fd, std::string_view dir_rel, bool make) {
  HeldFd folder;
  const FolderWalkTestHooks* hooks = walk_test_hooks.load(std::memory_order_acquire);
  // The component_walk hook skips the one-step open, so tests can exercise the walk on kernels
  // that have openat2 too.
  if (hooks == nullptr || !hooks->component_walk) folder = HeldFd(open_folder_beneath(root_fd, std::string(dir_rel)));
  if (folder.valid()) return folder;
  // Starts again from root_fd, so nothing from the failed one-step open carries over. Folders are
  // created here alone, since openat2 is called without any creating flag.
  return walk_folders(root_fd, dir_rel, make);
}

// `rel`'s folder part ("" at the root) and its last name.
std::pair<std::string_view, std::string_view> split_last_name(std::string_view rel) {
  // "a/b/c" gives {"a/b", "c"} and "c" gives {"", "c"}. Both parts are views into `rel` and must
  // not outlive it.
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// Opens the root and holds the parent folder of the plain path `rel` below it, making missing
// folders when `make` is set.
std::expected<HeldParent, std::error_code> hold_parent(const fs::path& root, std::string_view rel, bool make) {
  // Checked before anything is opened or made, so a refused name leaves no new folders behind.
  if (!is_plain_relative_path(rel)) return std::unexpected(path_error(FolderPathError::NotPlain));
  auto root_fd = open_root_folder(root);
  if (!root_fd) return std::unexpected(root_fd.error());
  const auto [dir_rel, name] = split_last_name(rel);
  HeldParent held{.folder = HeldFd(), .name = std::string(name)};
  if (dir_rel.empty()) {
    // The name sits directly in the root, so the root's own descriptor becomes the parent. In the
    // other branch the root is closed on return and only the parent stays open.
    held.folder = std::move(*root_fd);
  } else {
    auto opened = open_folder_below(root_fd->get(), dir_rel, make);
    if (!opened) return std::unexpected(opened.error());
    held.folder = std::move(*opened);
  }
  // The last point at which a test can change things before the caller acts on the last name.
  between_walk_steps(dir_rel);
  return held;
}

// The parent folder of the plain path `rel` as `folders` holds it, and the last name; the
// folder is not owned.
struct HeldName {
  int folder = -1;
  std::string name;
};

// Does the work of hold_parent with a borrowed descriptor: it belongs to `folders`, must not be
// closed by the caller, and ends when confirm_places drops it or `folders` is destroyed.
std::expected<HeldName, std::error_code> held_parent_in(HeldFolders& folders, std::string_view rel, bool make) {
  if (!is_plain_relative_path(rel)) return std::unexpected(path_error(FolderPathError::NotPlain));
  const auto [dir_rel, name] = split_last_name(rel);
  auto folder = folders.folder(dir_rel, make);
  if (!folder) return std::unexpected(folder.error());
  return HeldName{.folder = *folder, .name = std::string(name)};
}

// Any fstatat failure, such as a missing name, counts as "no link"; the operation that follows
// then reports its own error.
bool is_link_at_name(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool is_link_in(const HeldParent& held) { return is_link_at_name(held.folder.get(), held.name); }

// The answer for a link found at the last name of `rel`: LeavesFolder when it leads out of the
// folder (or nowhere), else ELOOP. It only picks the error; the link itself is never followed.
std::error_code last_name_link_error(const fs::path& root, std::string_view rel) {
  // `root` has to be canonical already, since stays_inside_folder compares it with a fully
  // resolved path. With a link inside `root`, even a link that stays in the folder would be
  // reported as leaving it.
  const std::optional<fs::path> joined = folder_join(root, rel);
  if (joined && stays_inside_folder(root, *joined)) return {ELOOP, std::generic_category()};
  return path_error(FolderPathError::LeavesFolder);
}

// "notes.md" becomes ".notes.md.twk-tmp". The same name gives the same result each time, which
// lets the write, flush, place and discard steps find the file without passing its name along. It
// also means that two writers of one name share one temporary file.
std::string temp_name_for(std::string_view name) {
  std::string temp(1, '.');
  temp += valid_utf8_text(name);
  temp += kTempSuffix;
  return temp;
}

// Gives a stamp for regular files only. The time is cut to whole milliseconds: 2 s and 345,678,901
// ns become 2345. Times before 1970 become 0.
std::optional<FileStamp> stamp_of(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  const int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileStamp{.mtime_ms = ms < 0 ? 0 : ms, .len = static_cast<uint64_t>(info.st_size)};
}

// The whole of the plain file open at `fd` (closed here).
std::expected<std::string, std::error_code> read_opened_file(HeldFd fd) {
  struct stat info {};
  // Asking the open descriptor, not the path, means the type checked belongs to the very file that
  // is read. If fstat itself fails, `info` is still zeroed and the answer is invalid_argument.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                 : std::make_error_code(std::errc::invalid_argument));
  }
  return platform::read_fd_to_end(fd.get());
}

// The temporary sibling `temp` in `folder`, made afresh (a leftover, a link planted there, goes
// first) and opened for writing. The name is tried first: after a clean pass nothing is there.
std::expected<HeldFd, std::error_code> fresh_temp_at(int folder, const std::string& temp) {
  // O_EXCL makes the open fail with EEXIST when anything has the name, a link included, so the
  // bytes go into a file created by this call.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  HeldFd out(::openat(folder, temp.c_str(), kFlags, 0666));
  if (!out.valid() && errno == EEXIST) {
    // ENOENT is fine here, since the leftover is gone either way. A folder at the name makes
    // unlinkat fail, and that error is returned.
    if (::unlinkat(folder, temp.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno_code());
    // Tried once more and no further; if the name is taken again in between, the caller gets
    // EEXIST.
    out = HeldFd(::openat(folder, temp.c_str(), kFlags, 0666));
  }
  if (!out.valid()) return std::unexpected(errno_code());
  return out;
}

std::expected<HeldFd, std::error_code> fresh_temp_in(const HeldParent& held, const std::string& temp) {
  return fresh_temp_at(held.folder.get(), temp);
}

// Writes the bytes to a fresh temporary sibling of `name` in `folder`, unflushed, and gives its
// stamp; on failure the temporary file is gone.
std::expected<FileStamp, std::error_code> write_temp_at(int folder, const std::string& name, std::string_view bytes) {
  const std::string temp = temp_name_for(name);
  auto out = fresh_temp_at(folder, temp);
  if (!out) return std::unexpected(out.error());
  FileResult written = platform::write_all(out->get(), bytes);
  struct stat info {};
  // The stamp is taken after the last write. A rename changes neither modification time nor
  // length, so it also describes the file once place_temp_at has moved it.
  if (written && ::fstat(out->get(), &info) != 0) written = std::unexpected(errno_code());
  std::optional<FileStamp> stamp = written ? stamp_of(info) : std::nullopt;
  if (written && !stamp) written = std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Write, fstat and file type failures all meet here, so there is one place that removes the
  // temporary file.
  if (!written) {
    (void)::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(written.error());
  }
  return *stamp;
}

FileResult fdatasync_temp_at(int folder, const std::string& name) {
  // write_temp_at closed its descriptor, so the file is opened again by name. Reading rights are
  // enough: fdatasync flushes the file's data, whichever descriptor wrote it.
  HeldFd temp(::openat(folder, temp_name_for(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!temp.valid()) return std::unexpected(errno_code());
  if (::fdatasync(temp.get()) != 0) return std::unexpected(errno_code());
  return {};
}

// Renames the temporary sibling of `name` over it, with tries; a link at the name that leads out
// of the folder is refused and left.
FileResult place_temp_at(int folder, const std::string& name, const fs::path& root, std::string_view rel,
                         const RetrySleep& sleep) {
  // A link that stays inside is not an obstacle: renameat replaces the link itself and leaves its
  // target alone.
  if (is_link_at_name(folder, name)) {
    if (const std::error_code ec = last_name_link_error(root, rel); ec == FolderPathError::LeavesFolder) {
      return std::unexpected(ec);
    }
  }
  const std::string temp = temp_name_for(name);
  // After the last failed try the temporary file stays where it is; removing it is up to the
  // caller, through discard_folder_temp.
  return retry_file_operation(sleep, [&]() -> std::error_code {
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) == 0) return {};
    return errno_code();
  });
}

// The bytes of the plain file `name` in `folder`, never through a link at the name.
std::expected<std::string, std::error_code> read_bytes_at(int folder, const std::string& name, const fs::path& root,
                                                          std::string_view rel) {
  // Not blocking on the open: a pipe planted at the name must not stop the worker.
  HeldFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    // With O_NOFOLLOW, ELOOP here means that the last name is a link. Even one that stays inside
    // the folder is not read; it is reported as ELOOP.
    if (errno == ELOOP) return std::unexpected(last_name_link_error(root, rel));
    return std::unexpected(errno_code());
  }
  return read_opened_file(std::move(fd));
}

FileResult write_in_held_parent(const HeldParent& held, std::string_view bytes) {
  const std::string temp = temp_name_for(held.name);
  FileResult written;
  {
    // The inner block closes the temporary file before the rename below.
    auto out = fresh_temp_in(held, temp);
    if (!out) return std::unexpected(out.error());
    written = platform::write_all(out->get(), bytes);
    // The bytes must reach the disk before the rename. Otherwise a power cut could leave the final
    // name pointing at an empty or partial file.
    if (written && ::fsync(out->get()) != 0) written = std::unexpected(errno_code());
  }
  if (written && ::renameat(held.folder.get(), temp.c_str(), held.folder.get(), held.name.c_str()) != 0) {
    written = std::unexpected(errno_code());
  }
  // A failed write, flush or rename leaves the former file at the name untouched, and the
  // half-made sibling is removed.
  if (!written) {
    (void)::unlinkat(held.folder.get(), temp.c_str(), 0);
    return written;
  }
  (void)::fsync(held.folder.get());  // the new name survives a power cut
  return {};
}
}  // namespace

const std::error_category& folder_path_category() {
  // Error categories compare by address, so there must be exactly one object; with several, tests
  // such as ec == FolderPathError::LeavesFolder would fail.
  static const FolderPathCategory category;
  return category;
}

std::error_code make_error_code(FolderPathError e) { return {static_cast<int>(e), folder_path_category()}; }

fs::path temp_sibling_path(const fs::path& target) {
  const fs::path folder = target.parent_path();
  // A target such as "dir/" has no last name, so the result is "dir/.twk-tmp".
  if (!target.has_filename()) return folder / std::string(kTempSuffix);
  std::string name(1, '.');
  name += valid_utf8_text(target.filename().native());
  name += kTempSuffix;
  return folder / name;
}

FileResult write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  // A bare file name has an empty parent and lands in the current folder, so there is nothing to
  // create.
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
  }
  return platform::replace_file_atomically(target, temp_sibling_path(target), bytes, platform::FileAccess::Shared);
}

// Leaves the first half of the bytes in the temporary sibling and never renames it, the state an
// interrupted write leaves behind. Five bytes give two. Errors are dropped and the target is not
// touched.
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
    // A file that is already gone counts as removed, so calling this twice succeeds both times.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return errno_code();
  });
}

std::optional<fs::path> folder_join(const fs::path& root, std::string_view rel) {
  // Must come first: the loop only splits at slashes and would join a ".." like any other name.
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

// The reverse of folder_join: root /r and path /r/a/b give "a/b". The root itself gives an empty
// string, while a path outside gives no value.
std::optional<std::string> relative_path_in(const fs::path& root, const fs::path& path) {
  fs::path::iterator rest;
  if (!starts_with_components(path, root, &rest)) return std::nullopt;
  std::string out;
  for (; rest != path.end(); ++rest) {
    const std::string& part = rest->native();
    if (part.empty()) continue;  // a trailing separator
    // The prefix was compared as text, so a later ".." could still climb out of the root; such
    // paths are refused instead of being resolved.
    if (part == "." || part == ".." || part == "/") return std::nullopt;
    if (!out.empty()) out += '/';
    out += valid_utf8_text(part);
  }
  return out;
}

bool stays_inside_folder(const fs::path& canonical_root, const fs::path& path) {
  fs::path existing = path;
  struct stat info {};
  // canonical needs an existing path, so this climbs to the nearest ancestor that exists: for
  // /r/new/x.txt with no folder "new", /r is judged. lstat also finds a dangling link, which
  // canonical then fails on, so the answer is false.
  while (::lstat(existing.c_str(), &info) != 0) {
    const fs::path parent = existing.parent_path();
    // Nothing is left to climb to, as with a relative path of which no part exists.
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
  // lstat looks at a link itself, and stamp_of takes regular files only, so a link has no stamp
  // even when its target is a file.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

FileText decode_file_text(std::string_view bytes) {
  // The digest covers the bytes as given, before the byte order mark and carriage returns are
  // dropped. It therefore matches the file on disk, not necessarily a hash of `text`.
  FileText out{.text = valid_utf8_text(bytes), .sha256 = core::sha256_hex(bytes)};
  if (out.text.starts_with(kByteOrderMark)) out.text.erase(0, kByteOrderMark.size());
  if (out.text.find('\r') != std::string::npos) {
    std::string joined;
    joined.reserve(out.text.size());
    for (size_t i = 0; i < out.text.size(); ++i) {
      // Drops a carriage return only right before a line feed: "a\r\nb\rc" becomes "a\nb\rc". A
      // lone one, or one at the very end, stays.
      if (out.text[i] == '\r' && i + 1 < out.text.size() && out.text[i + 1] == '\n') continue;
      joined += out.text[i];
    }
    out.text = std::move(joined);
  }
  return out;
}

std::expected<fs::path, std::error_code> canonical_folder_root(const fs::path& root) {
  std::error_code ec;
  // Fails when the folder does not exist. The result has no links or dots, which is the form
  // stays_inside_folder needs for its root.
  fs::path resolved = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec);
  return resolved;
}

std::expected<fs::path, std::error_code> checked_folder_path(const fs::path& root, std::string_view rel) {
  std::optional<fs::path> joined = folder_join(root, rel);
  if (!joined) return std::unexpected(make_error_code(FolderPathError::NotPlain));
  // The file need not exist; then its nearest existing ancestor is judged. A plain name whose
  // folder is a link to the outside fails here.
  if (!stays_inside_folder(root, *joined)) return std::unexpected(make_error_code(FolderPathError::LeavesFolder));
  return std::move(*joined);
}

bool folder_path_leads_inside(const fs::path& root, std::string_view rel) {
  auto held = hold_parent(root, rel, false);
  if (!held) {
    // Only the two path errors mean "outside". A folder that does not exist yet, or cannot be
    // opened for another reason, still counts as inside, and make is false, so asking creates
    // nothing.
    return held.error() != FolderPathError::LeavesFolder && held.error() != FolderPathError::NotPlain;
  }
  if (is_link_in(*held)) return last_name_link_error(root, rel) != FolderPathError::LeavesFolder;
  return true;
}

FileResult write_folder_file(const fs::path& root, std::string_view rel, std::string_view bytes) {
  // Missing parent folders are created here, and they stay even if the write below fails.
  auto held = hold_parent(root, rel, true);
  if (!held) return std::unexpected(held.error());
  if (is_link_in(*held)) {
    // A link that stays inside is replaced by the file like any other name; one leading out is
    // refused, so the person sees that the file was not written.
    if (const std::error_code ec = last_name_link_error(root, rel); ec == FolderPathError::LeavesFolder) {
      return std::unexpected(ec);
    }
  }
  return write_in_held_parent(*held, bytes);
}

void write_torn_folder_temp(const fs::path& root, std::string_view rel, std::string_view bytes) {
  auto held = hold_parent(root, rel, true);
  if (!held) return;
  auto out = fresh_temp_in(*held, temp_name_for(held->name));
  if (out) (void)platform::write_all(out->get(), bytes.substr(0, bytes.size() / 2));
}

// First step of a batched write. The bytes are not flushed and the target is unchanged until
// flush_folder_temp and place_folder_temp have run; flush_folder_names then makes the new name
// last.
std::expected<FileStamp, std::error_code> write_folder_temp(const fs::path& root, std::string_view rel,
                                                             std::string_view bytes) {
  auto held = hold_parent(root, rel, true);
  if (!held) return std::unexpected(held.error());
  if (is_link_in(*held)) {
    if (const std::error_code ec = last_name_link_error(root, rel); ec == FolderPathError::LeavesFolder) {
      return std::unexpected(ec);
    }
  }
  return write_temp_at(held->folder.get(), held->name, bytes);
}

FileResult flush_folder_temp(const fs::path& root, std::string_view rel) {
  // Nothing is created: the folder and its temporary file must be there from write_folder_temp, or
  // an error comes back.
  auto held = hold_parent(root, rel, false);
  if (!held) return std::unexpected(held.error());
  return fdatasync_temp_at(held->folder.get(), held->name);
}

FileResult place_folder_temp(const fs::path& root, std::string_view rel, const RetrySleep& sleep) {
  auto held = hold_parent(root, rel, false);
  if (!held) return std::unexpected(held.error());
  return place_temp_at(held->folder.get(), held->name, root, rel, sleep);
}

void discard_folder_temp(const fs::path& root, std::string_view rel) {
  auto held = hold_parent(root, rel, false);
  // All failures are ignored, so this can be called whether or not a temporary file was left.
  if (held) (void)::unlinkat(held->folder.get(), temp_name_for(held->name).c_str(), 0);
}

void flush_folder_names(const fs::path& root, std::string_view dir_rel) {
  // The root has no name below itself to split off, so it is opened directly. Syncing a folder is
  // what makes renames within it last through a power cut.
  if (dir_rel.empty()) {
    HeldFd folder(::open(root.c_str(), kFolderOpenFlags));
    if (folder.valid()) (void)::fsync(folder.get());
    return;
  }
  // The folder is held as the parent of a name inside it; the name itself is never looked at.
  auto held = hold_parent(root, std::string(dir_rel) + "/names", false);
  if (held) (void)::fsync(held->folder.get());
}

HeldFolders::HeldFolders(fs::path root) : root_(std::move(root)) {}

HeldFolders::~HeldFolders() {
  for (const auto& [rel, fd] : folders_) {
    // Entries that confirm_places gave up hold -1 and are already closed.
    if (fd >= 0) ::close(fd);
  }
}

// Only looks up and never opens. It gives -1 both for a folder that was not opened before and for
// one that confirm_places gave up.
int HeldFolders::held(std::string_view dir_rel) const {
  const std::lock_guard lock(mutex_);
  const auto found = folders_.find(dir_rel);
  return found == folders_.end() ? -1 : found->second;
}

// Returns a borrowed descriptor, opened at first use and kept under its relative path, with the
// root under the empty string. It stays usable until confirm_places drops it or the object is
// destroyed, so confirm_places must not run while another thread still works with one.
std::expected<int, std::error_code> HeldFolders::folder(std::string_view dir_rel, bool make) {
  int fd = -1;
  std::unique_lock lock(mutex_);
  if (!folders_.contains(std::string_view())) {
    // Opened at first use, and tried again while it fails: the pass may make the folder itself.
    auto root_fd = open_root_folder(root_);
    if (!root_fd) return std::unexpected(root_fd.error());
    folders_.emplace(std::string(), root_fd->release());
  }
  if (const auto found = folders_.find(dir_rel); found != folders_.end()) {
    fd = found->second;
    // A folder given up earlier stays refused for the life of this object; opening it again could
    // mix two different folders in one pass.
    if (fd < 0) return std::unexpected(path_error(FolderPathError::LeavesFolder));
  } else {
    const int root_fd = folders_.at(std::string());
    if (root_fd < 0) return std::unexpected(path_error(FolderPathError::LeavesFolder));
    // Runs with the mutex held, so two threads asking for the same folder cannot both open it and
    // lose one descriptor.
    auto opened = open_folder_below(root_fd, dir_rel, make);
    if (!opened) return std::unexpected(opened.error());  // not kept: the folder may be made later
    fd = opened->release();
    folders_.emplace(std::string(dir_rel), fd);
  }
  // Released before the hook runs, so the hook and other threads can use this object in the
  // meantime.
  lock.unlock();
  between_walk_steps(dir_rel);
  return fd;
}

// Opens every held folder again by its path from a freshly opened root and gives up those that are
// no longer the same one. Callers of folder() then get LeavesFolder instead of working in a folder
// that was moved away. If the root cannot be opened, all are given up.
void HeldFolders::confirm_places() {
  const std::lock_guard lock(mutex_);
  auto fresh_root = open_root_folder(root_);
  for (auto& [rel, fd] : folders_) {
    if (fd < 0) continue;
    bool same = false;
    if (fresh_root) {
      // The root entry gets a duplicate, so `found` can close its descriptor while fresh_root
      // stays open for the remaining entries.
      std::expected<HeldFd, std::error_code> found =
          rel.empty() ? std::expected<HeldFd, std::error_code>(HeldFd(::fcntl(fresh_root->get(), F_DUPFD_CLOEXEC, 0)))
                      : open_folder_below(fresh_root->get(), rel, false);
      struct stat now {};
      struct stat held_info {};
      // Device and inode together identify a folder. The held descriptor keeps its inode in use,
      // so a new folder at the path cannot have been given the same number.
      same = found && found->valid() && ::fstat(found->get(), &now) == 0 && ::fstat(fd, &held_info) == 0 &&
             now.st_dev == held_info.st_dev && now.st_ino == held_info.st_ino;
    }
    if (!same) {
      ::close(fd);
      // Marked rather than erased: with the entry gone, folder() would quietly open whatever is at
      // the path now.
      fd = -1;
    }
  }
}

bool folder_path_leads_inside(HeldFolders& folders, std::string_view rel) {
  auto held = held_parent_in(folders, rel, false);
  if (!held) return held.error() != FolderPathError::LeavesFolder && held.error() != FolderPathError::NotPlain;
  if (is_link_at_name(held->folder, held->name)) {
    return last_name_link_error(folders.root(), rel) != FolderPathError::LeavesFolder;
  }
  return true;
}

std::expected<std::string, std::error_code> read_folder_bytes(HeldFolders& folders, std::string_view rel) {
  auto held = held_parent_in(folders, rel, false);
  if (!held) return std::unexpected(held.error());
  return read_bytes_at(held->folder, held->name, folders.root(), rel);
}

// Anything at the name counts, including a folder or a dangling link. A parent that cannot be
// opened gives false.
bool folder_name_taken(HeldFolders& folders, std::string_view rel) {
  auto held = held_parent_in(folders, rel, false);
  if (!held) return false;
  struct stat info {};
  return ::fstatat(held->folder, held->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<FileStamp, std::error_code> write_folder_temp(HeldFolders& folders, std::string_view rel,
                                                             std::string_view bytes) {
  // Folders made here remain in `folders`, which is what the later flush_folder_temp depends on.
  auto held = held_parent_in(folders, rel, true);
  if (!held) return std::unexpected(held.error());
  if (is_link_at_name(held->folder, held->name)) {
    if (const std::error_code ec = last_name_link_error(folders.root(), rel); ec == FolderPathError::LeavesFolder) {
      return std::unexpected(ec);
    }
  }
  return write_temp_at(held->folder, held->name, bytes);
}

// Takes `folders` as const and opens no folder, so the parent must already be held from
// write_folder_temp. One that was never opened, or was given up, is answered with LeavesFolder.
FileResult flush_folder_temp(const HeldFolders& folders, std::string_view rel) {
  if (!is_plain_relative_path(rel)) return std::unexpected(path_error(FolderPathError::NotPlain));
  const auto [dir_rel, name] = split_last_name(rel);
  const int folder = folders.held(dir_rel);
  if (folder < 0) return std::unexpected(path_error(FolderPathError::LeavesFolder));
  return fdatasync_temp_at(folder, std::string(name));
}

FileResult place_folder_temp(HeldFolders& folders, std::string_view rel, const RetrySleep& sleep) {
  // If confirm_places gave up this folder after the write, the rename is refused here and the
  // target stays as it was.
  auto held = held_parent_in(folders, rel, false);
  if (!held) return std::unexpected(held.error());
  return place_temp_at(held->folder, held->name, folders.root(), rel, sleep);
}

void discard_folder_temp(HeldFolders& folders, std::string_view rel) {
  if (auto held = held_parent_in(folders, rel, false)) (void)::unlinkat(held->folder, temp_name_for(held->name).c_str(), 0);
}

void flush_folder_names(HeldFolders& folders, std::string_view dir_rel) {
  if (auto folder = folders.folder(dir_rel, false)) (void)::fsync(*folder);
}

std::expected<std::string, std::error_code> read_folder_bytes(const fs::path& root, std::string_view rel) {
  auto held = hold_parent(root, rel, false);
  if (!held) return std::unexpected(held.error());
  return read_bytes_at(held->folder.get(), held->name, root, rel);
}

std::expected<std::string, std::error_code> read_plain_file_bytes(const fs::path& path, bool follow_link) {
  // Not blocking on the open: a pipe planted at the name must not stop the worker.
  HeldFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return std::unexpected(errno_code());
  return read_opened_file(std::move(fd));
}

std::expected<FileText, std::error_code> read_folder_file(const fs::path& root, std::string_view rel) {
  auto bytes = read_folder_bytes(root, rel);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_file_text(*bytes);
}

std::optional<FileStamp> folder_file_stamp(const fs::path& root, std::string_view rel) {
  auto held = hold_parent(root, rel, false);
  if (!held) return std::nullopt;
  struct stat info {};
  if (::fstatat(held->folder.get(), held->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return stamp_of(info);
}

FileResult remove_folder_file(const fs::path& root, std::string_view rel, const RetrySleep& sleep) {
  auto held = hold_parent(root, rel, false);
  if (!held) {
    // Only a missing folder below the root ends up here. A missing root arrives as LeavesFolder
    // and is reported as an error.
    if (held.error() == std::errc::no_such_file_or_directory) return {};  // its folder is gone: so is the file
    return std::unexpected(held.error());
  }
  if (is_link_in(*held)) {
    if (const std::error_code ec = last_name_link_error(root, rel); ec == FolderPathError::LeavesFolder) {
      return std::unexpected(ec);
    }
  }
  return retry_file_operation(sleep, [&]() -> std::error_code {
    // Removes a link itself, not its target. Without AT_REMOVEDIR a folder at the name is not
    // removed, and that error is returned after the retries.
    if (::unlinkat(held->folder.get(), held->name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return errno_code();
  });
}

FileResult rename_folder_file(const fs::path& root, std::string_view from_rel, std::string_view to_rel,
                              const RetrySleep& sleep) {
  // Both names are checked before either folder is opened, so a bad target is refused without
  // touching the disk.
  if (!is_plain_relative_path(from_rel) || !is_plain_relative_path(to_rel)) {
    return std::unexpected(path_error(FolderPathError::NotPlain));
  }
  auto from = hold_parent(root, from_rel, false);
  if (!from) return std::unexpected(from.error());
  if (is_link_in(*from) && last_name_link_error(root, from_rel) == FolderPathError::LeavesFolder) {
    return std::unexpected(path_error(FolderPathError::LeavesFolder));
  }
  // The source folder was opened first, so a missing one fails before any target folders are
  // created.
  auto to = hold_parent(root, to_rel, true);
  if (!to) return std::unexpected(to.error());
  if (is_link_in(*to) && last_name_link_error(root, to_rel) == FolderPathError::LeavesFolder) {
    return std::unexpected(path_error(FolderPathError::LeavesFolder));
  }
  // An existing file at the target name is replaced, and both folders stay held throughout, so
  // each retry acts on the same two.
  FileResult renamed = retry_file_operation(sleep, [&]() -> std::error_code {
    if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) == 0) return {};
    return errno_code();
  });
  // The name leaves one folder and enters another, so both are flushed. A failed flush is ignored
  // because the rename has already happened.
  if (renamed) {
    (void)::fsync(to->folder.get());
    (void)::fsync(from->folder.get());
  }
  return renamed;
}

FileResult remove_empty_folder(const fs::path& root, std::string_view rel) {
  auto held = hold_parent(root, rel, false);
  if (!held) return std::unexpected(held.error());
  // AT_REMOVEDIR refuses a folder that still has entries, so its contents are never deleted, and a
  // link at the name is refused as not being a folder. There is no retry.
  if (::unlinkat(held->folder.get(), held->name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno_code());
  return {};
}

// Lists one level, in the order readdir gives, which is not sorted.
std::expected<std::vector<FolderEntry>, std::error_code> list_folder_entries(const fs::path& root,
                                                                             std::string_view rel) {
  HeldFd folder;
  if (rel.empty()) {
    folder = HeldFd(::open(root.c_str(), kFolderOpenFlags));
    if (!folder.valid()) return std::unexpected(errno == ENOENT ? path_error(FolderPathError::LeavesFolder) : errno_code());
  } else {
    auto held = hold_parent(root, rel, false);
    if (!held) return std::unexpected(held.error());
    // hold_parent leaves the last name unchecked, so O_NOFOLLOW is needed again here to refuse a
    // link in place of the listed folder.
    folder = HeldFd(::openat(held->folder.get(), held->name.c_str(), kFolderOpenFlags | O_NOFOLLOW));
    if (!folder.valid()) return std::unexpected(folder_step_error(held->folder.get(), held->name));
  }
  DIR* listing = ::fdopendir(folder.get());
  // On failure fdopendir has not taken the descriptor, so `folder` still closes it; that is why
  // release comes only after this test.
  if (listing == nullptr) return std::unexpected(errno_code());
  const int at = folder.get();
  (void)folder.release();  // closedir closes it
  std::vector<FolderEntry> out;
  int read_error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the fstatat below may have set it.
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (item == nullptr) {
      read_error = errno;
      break;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(at, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // Links, pipes, sockets and devices are left out, because info describes the entry itself and
    // not what a link points to.
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) out.push_back({std::string(name), S_ISDIR(info.st_mode)});
  }
  ::closedir(listing);
  // A listing that broke off is reported as an error, so a caller never mistakes part of a folder
  // for all of it.
  if (read_error != 0) return std::unexpected(std::error_code(read_error, std::generic_category()));
  return out;
}

// Passing null switches the hooks off. The previous object must outlive any walk that has already
// loaded its pointer.
void set_folder_walk_test_hooks(const FolderWalkTestHooks* hooks) {
  walk_test_hooks.store(hooks, std::memory_order_release);
}

}  // namespace tw::folder
