/*
 * Lists, copies, checks, links and renames trees of files when data moves to a new place. Two
 * recursive walks carry the copying side: one gathers the regular files of the app data folder
 * into a list that is then copied and checked file by file, the other copies a tree directly and
 * lets a caller's hook place a file instead. Both end in the same single-file copy, which refuses
 * to overwrite. A third walk swaps photos already in place for hard links. The copies report their
 * first error and leave what was already written, while the listing and the in-place linking pass
 * over what they cannot read.
 */
#include "core/tarnwick-core/locations/move_trees.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/tarnwick-core/locations/data_paths.h"

namespace tw::core {

namespace fs = std::filesystem;

namespace {

// These are matched as prefixes, so companions such as "main.sqlite-wal" and "locked.sqlite-shm"
// are covered without being listed.
constexpr std::array<std::string_view, 3> kMovedDatabaseNames = {"main.sqlite", "locked.sqlite", "vectors.sqlite"};
// Above this an "other" file is checked by its size only: reading a large log or model twice
// would cost more than the check is worth.
constexpr uint64_t kChecksumLimit = uint64_t{64} << 20;
// Serves both as the most bytes asked of the kernel per call and as the size of the buffer in the
// read and write fallback.
constexpr size_t kCopyBlock = size_t{1} << 20;
constexpr std::string_view kWritableFix = "Check the place is writable. Nothing was changed.";
constexpr std::string_view kDiskRoomFix = "Check the disk has room. Nothing was changed.";

// Expects a single path component. The database names match at the start and ".moving" at the end,
// so "mymain.sqlite" and a bare "moving" are both ordinary names.
bool names_database_or_staging(std::string_view name) {
  for (std::string_view db : kMovedDatabaseNames) {
    if (name.starts_with(db)) return true;
  }
  return name.ends_with(".moving");
}

// Without a '/' the search gives npos and the whole string comes back, so "desktop.json" is its
// own first component and "logs/a.log" gives "logs".
std::string_view first_component(std::string_view relative) { return relative.substr(0, relative.find('/')); }

// Decides both how a file is grouped and how strictly its copy is checked. The names returned here
// must match those in app_data_parts, or files would drop out of the totals.
std::string_view part_of(std::string_view relative) {
  const std::string_view first = first_component(relative);
  if (first == "Attachments") return "photos";
  if (first == "backups") return "backups";
  return "other";
}

// Call it directly after the failed system call, since a later call may overwrite errno.
std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

// Closes the descriptor on every way out of the copy. With copying deleted there is no implicit
// move either, so one object owns one descriptor and it is closed once.
struct OwnedDescriptor {
  int fd = -1;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  explicit OwnedDescriptor(int f) : fd(f) {}
  ~OwnedDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take fewer bytes than offered, so the pointer and the remaining size advance by what
// was taken. For 10 bytes of which 4 are taken, the next round offers the last 6. An interrupted
// write is tried again.
bool write_every_byte(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies one plain file to a new name (never over an existing one, never through a link at
// `from`), keeping its read, write and run bits; gives the bytes copied.
std::expected<uint64_t, std::error_code> copy_file_counting(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, even if it became
  // one after the caller looked at its type.
  const OwnedDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(errno_code());
  // The type and mode are read from the open descriptor, so they belong to the very file that is
  // copied and not to whatever the name points at by then.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(errno_code());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // O_EXCL turns an existing name into a "File exists" error instead of truncating it. The umask
  // still applies to the mode. A read-only source such as 0444 can be copied too, because the
  // descriptor that creates a file may write to it whatever its mode says.
  const OwnedDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (out.fd < 0) return std::unexpected(errno_code());
  uint64_t copied = 0;
  // The kernel copies without the bytes passing through here where it can; a file system that
  // cannot (or a pair on two of them, on older kernels) falls back to reading and writing.
  for (;;) {
    // With null offsets the kernel advances the position of both descriptors, so each round goes
    // on where the last one ended.
    const ssize_t moved = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, kCopyBlock, 0);
    if (moved > 0) {
      copied += static_cast<uint64_t>(moved);
      continue;
    }
    // Zero means the end of the source, which is also how an empty file finishes with 0 bytes
    // copied.
    if (moved == 0) return copied;
    if (errno == EINTR) continue;
    // Falling back is allowed only while nothing has been copied. Once bytes have moved, the same
    // codes count as real failures and are returned.
    if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return std::unexpected(errno_code());
  }
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t got = ::read(in.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_code());
    if (got == 0) return copied;
    if (!write_every_byte(out.fd, block.data(), static_cast<size_t>(got))) {
      // The error must not be a zero code: callers such as move_path test the code itself, and
      // zero would read as success.
      return std::unexpected(errno != 0 ? errno_code() : std::make_error_code(std::errc::io_error));
    }
    copied += static_cast<uint64_t>(got);
  }
}

// The names in a folder in byte order, so every copy and listing is the same on every run.
std::expected<std::vector<fs::directory_entry>, std::error_code> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    entries.push_back(*it);
  }
  // A failed increment can leave the iterator at the end, which stops the loop before its inner
  // check runs. Without this second check a partly read folder would pass for a complete one.
  if (ec) return std::unexpected(ec);
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  return entries;
}

// An empty prefix stands for the root and adds no slash: "" with "logs" gives "logs", and "logs"
// with "a.log" gives "logs/a.log".
std::string joined_relative(std::string_view prefix, const fs::path& name) {
  if (prefix.empty()) return name.string();
  std::string out(prefix);
  out += '/';
  out += name.string();
  return out;
}

// Walks depth first and appends to `out`. An entry whose status or size cannot be read is left out
// without an error.
void list_app_data_below(const fs::path& folder, const std::string& prefix, std::vector<AppDataFile>& out) {
  auto entries = sorted_entries(folder);
  if (!entries) return;
  for (const fs::directory_entry& entry : *entries) {
    const std::string relative = joined_relative(prefix, entry.path().filename());
    // Private names count at the top level only, hence the test on the prefix: "sessions" is
    // dropped with all below it, while "logs/sessions" is kept.
    if (prefix.empty() && is_app_data_private_name(relative)) continue;
    std::error_code ec;
    // The status of the entry itself is read, not that of a link's target, so a link is neither a
    // folder nor a regular file here and is dropped.
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      list_app_data_below(entry.path(), relative, out);
    } else if (fs::is_regular_file(st)) {
      // This size is the figure the later copy is held to, so a source that grows or shrinks after
      // the listing fails the check.
      const uintmax_t size = entry.file_size(ec);
      if (ec) continue;
      out.push_back({display_path(relative), entry.path(), size});
    }
  }
}

MoveError could_not_make(const fs::path& folder, const std::error_code& error) {
  return relocate_error(fmt::format("Could not make {}: {}.", display_path(folder), error.message()),
                        std::string(kWritableFix));
}

// Recursive part of copy_tree; `prefix` is the path of `from` below the root as the skip test and
// the hook see it. Folders are not counted in the result, and what was placed before an error
// stays in `to`.
std::expected<uint64_t, std::error_code> copy_tree_below(const fs::path& from, const fs::path& to,
                                                         const std::string& prefix, const TreeSkipTest& skip,
                                                         const TreeFileHook& hook) {
  std::error_code ec;
  // The folder is made before its entries are looked at, so an empty folder is copied too.
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec);
  auto entries = sorted_entries(from);
  if (!entries) return std::unexpected(entries.error());
  uint64_t placed = 0;
  for (const fs::directory_entry& entry : *entries) {
    const fs::path name = entry.path().filename();
    const std::string relative = joined_relative(prefix, name);
    // Skipping comes before the status is read, so a private entry that cannot be examined does
    // not end the copy.
    if (skip && skip(relative)) continue;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return std::unexpected(ec);
    const fs::path destination = to / name;
    if (fs::is_directory(st)) {
      auto below = copy_tree_below(entry.path(), destination, relative, skip, hook);
      if (!below) return below;
      placed += *below;
      continue;
    }
    // Links, sockets and pipes are not the person's files: a link may lead anywhere, and reading
    // a pipe would wait for ever.
    if (!fs::is_regular_file(st)) continue;
    bool hook_placed = false;
    if (hook) {
      auto offered = hook(entry.path(), destination, relative);
      if (!offered) return std::unexpected(offered.error());
      hook_placed = *offered;
    }
    // Without a hook, or when the hook declines, the file is copied here. Either way it counts
    // once in `placed`.
    if (!hook_placed) {
      auto copied = copy_file_counting(entry.path(), destination);
      if (!copied) return std::unexpected(copied.error());
    }
    ++placed;
  }
  return placed;
}

// Whether the path exists at all, a dangling link included.
bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Walks the stored side and looks up the twin at the same relative path, so files found only in
// the visible folder are not touched. A failure on one photo moves on to the next and leaves its
// twin as it was.
void link_photos_below(const fs::path& stored_folder, const fs::path& twin_folder, const std::string& link_suffix,
                       uint64_t& replaced) {
  auto entries = sorted_entries(stored_folder);
  if (!entries) return;
  for (const fs::directory_entry& entry : *entries) {
    std::error_code ec;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) continue;
    const fs::path twin = twin_folder / entry.path().filename();
    if (fs::is_directory(st)) {
      link_photos_below(entry.path(), twin, link_suffix, replaced);
      continue;
    }
    // The twin's own status is read, so a missing twin and one that is a symbolic link are both
    // passed over.
    if (!fs::is_regular_file(st) || !fs::is_regular_file(fs::symlink_status(twin, ec))) continue;
    // Two names of one file already (a link made before, or the same folder reached twice):
    // renaming one name over the other would do nothing and leave the temporary name behind.
    if (fs::equivalent(entry.path(), twin, ec) || ec) continue;
    if (!same_file_content(entry.path(), twin)) continue;
    fs::path temporary = twin;
    // The extension is replaced, not appended: "a.jpg" gives "a.tw-link-" and the process id.
    // "a.png" beside it gives the same name, which works because one photo is finished before the
    // next begins.
    temporary.replace_extension(link_suffix);
    // A hard link cannot be made over an existing name, so a leftover of an earlier run has to go
    // first.
    fs::remove(temporary, ec);
    if (!link_to_stored_file(entry.path(), temporary)) continue;
    // The temporary name lies in the twin's own folder, so the rename stays on one file system and
    // swaps the file in one step. The photo's name is at no moment missing.
    fs::rename(temporary, twin, ec);
    if (ec) {
      fs::remove(temporary, ec);
      continue;
    }
    ++replaced;
  }
}

}  // namespace

bool is_app_data_private_name(std::string_view relative) {
  const std::string_view name = first_component(relative);
  if (names_database_or_staging(name)) return true;
  if (name.starts_with("before-move-") || name.starts_with("goback-tmp-")) return true;
  // Compared whole, unlike the prefixes above, so "sessions.txt" and "owner.lock.old" are not
  // private.
  static constexpr std::array<std::string_view, 7> kExact = {"sessions",         "owner.lock",       "locked.key",
                                                             "status.json",      "automations.lock", "move-result.json",
                                                             "move-request.json"};
  return std::find(kExact.begin(), kExact.end(), name) != kExact.end();
}

bool is_folder_private_path(std::string_view relative) {
  // The trailing slash is part of the prefix, so ".tarnwick" itself is not private and the folder
  // is still made. For ".tarnwick/sessions/1.lock" the prefix is cut off and "sessions" is what
  // gets compared.
  static constexpr std::string_view kDot = ".tarnwick/";
  if (!relative.starts_with(kDot)) return false;
  const std::string_view name = first_component(relative.substr(kDot.size()));
  if (names_database_or_staging(name)) return true;
  static constexpr std::array<std::string_view, 5> kExact = {"sessions", "owner.lock", "locked.key", "status.json",
                                                             "automations.lock"};
  return std::find(kExact.begin(), kExact.end(), name) != kExact.end();
}

std::vector<AppDataFile> list_app_data_files(const fs::path& folder) {
  std::vector<AppDataFile> files;
  list_app_data_below(folder, "", files);
  // The walk's order is not yet byte order of the full strings: it visits folder "a" before file
  // "a.txt", giving "a/x" first, but '.' sorts before '/', so "a.txt" belongs in front.
  std::sort(files.begin(), files.end(),
            [](const AppDataFile& a, const AppDataFile& b) { return a.relative < b.relative; });
  return files;
}

std::vector<AppPart> app_data_parts(const std::vector<AppDataFile>& files) {
  // The array fixes the order of the report, whatever order the files come in.
  std::array<AppPart, 3> parts = {AppPart{"photos"}, AppPart{"backups"}, AppPart{"other"}};
  for (const AppDataFile& f : files) {
    const std::string_view name = part_of(f.relative);
    for (AppPart& p : parts) {
      if (p.part != name) continue;
      p.files += 1;
      p.bytes += f.size;
    }
  }
  std::vector<AppPart> out;
  for (AppPart& p : parts) {
    if (p.files > 0) out.push_back(std::move(p));
  }
  return out;
}

MoveError app_data_check_error(std::string_view detail) { return copy_size_check_error(detail); }

// Takes one listing of the source as the reference, copies and checks file by file, then lists the
// staging folder anew and compares the totals.
std::expected<std::vector<AppPart>, MoveError> copy_app_data(const fs::path& source, const fs::path& staging,
                                                             const AppDataCopyHook& after_each_copy) {
  const std::vector<AppDataFile> files = list_app_data_files(source);
  std::vector<AppPart> parts = app_data_parts(files);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(could_not_make(staging, ec));
  for (const AppDataFile& f : files) {
    // Built from the real path, because `relative` is made for display and may have lost bytes of
    // a name that is not UTF-8.
    const fs::path destination = staging / f.path.lexically_relative(source);
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(could_not_make(destination.parent_path(), ec));
    auto copied = copy_file_counting(f.path, destination);
    if (!copied) {
      return std::unexpected(relocate_error(fmt::format("Could not copy {}: {}.", f.relative, copied.error().message()),
                                            std::string(kDiskRoomFix)));
    }
    if (after_each_copy) after_each_copy(f, destination);
    // The size is read from the disk after the hook has run, so it also shows a change made since
    // the copy finished.
    const uintmax_t read_back = fs::file_size(destination, ec);
    if (ec || *copied != f.size || read_back != f.size) {
      // Reports whichever figure is wrong, the size on disk first. With 7 bytes listed and copied
      // but 6 on disk, the message says 6, not 7; an unreadable size is shown as 0.
      const uint64_t copy_size = ec ? 0 : read_back != f.size ? read_back : *copied;
      return std::unexpected(app_data_check_error(fmt::format("{} is {} bytes, not {}", f.relative, copy_size, f.size)));
    }
    const std::string_view part = part_of(f.relative);
    // Photos have no size limit here: they are compared by content however large they are.
    if (part == "backups" || (part == "other" && f.size >= kChecksumLimit)) continue;
    if (!same_file_content(f.path, destination)) {
      return std::unexpected(app_data_check_error(fmt::format("{} does not match its original", f.relative)));
    }
    for (AppPart& p : parts) {
      if (p.part == part) ++p.checksums;
    }
  }
  // Catches what the check of single files cannot, such as an extra file already lying in the
  // staging folder.
  const std::vector<AppPart> copied_parts = app_data_parts(list_app_data_files(staging));
  // The checksum counts are left out, since a fresh listing has them at 0 and would differ from
  // the counts gathered above.
  const auto same_count_and_size = [](const AppPart& a, const AppPart& b) {
    return a.part == b.part && a.files == b.files && a.bytes == b.bytes;
  };
  if (!std::equal(parts.begin(), parts.end(), copied_parts.begin(), copied_parts.end(), same_count_and_size)) {
    return std::unexpected(app_data_check_error("the files or their sizes differ"));
  }
  return parts;
}

std::expected<uint64_t, std::error_code> copy_tree(const fs::path& root, const fs::path& from, const fs::path& to,
                                                   const TreeSkipTest& skip, const TreeFileHook& hook) {
  // With root "/d" and from "/d/x" the prefix is "x" and a file is seen as "x/a.txt". When both
  // are the same folder the result is ".", which becomes the empty prefix.
  const fs::path below_root = from.lexically_relative(root);
  const std::string prefix = below_root.empty() || below_root == "." ? std::string() : below_root.generic_string();
  return copy_tree_below(from, to, prefix, skip, hook);
}

std::expected<FolderCopyCount, std::error_code> copy_folder_tree(const fs::path& visible_folder, const fs::path& target,
                                                                 const fs::path& photo_store, bool link_photos) {
  FolderCopyCount count;
  TreeFileHook hook;
  if (link_photos) {
    // Captures by reference, which holds because the hook is called only while copy_tree runs
    // below. A false result makes copy_tree copy the photo as an ordinary file.
    hook = [&](const fs::path& file, const fs::path& destination, std::string_view) -> std::expected<bool, std::error_code> {
      const bool linked = link_photo_if_same(visible_folder, photo_store, file, destination);
      if (linked) ++count.photos_linked;
      return linked;
    };
  }
  auto placed = copy_tree(visible_folder, visible_folder, target, is_folder_private_path, hook);
  if (!placed) return std::unexpected(placed.error());
  count.files = *placed;
  return count;
}

bool link_photo_if_same(const fs::path& visible_folder, const fs::path& photo_store, const fs::path& file,
                        const fs::path& destination) {
  return link_if_same_attachment(visible_folder, photo_store / "Attachments", file, destination);
}

// Any failed rename leads to the copy, not just one across file systems; if the cause was
// something else, the copy meets it and reports it.
std::expected<void, std::error_code> move_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  const fs::file_status st = fs::symlink_status(from, ec);
  if (ec) return std::unexpected(ec);
  // Has to be read before copying starts, since afterwards the copy itself would be found there.
  const bool destination_was_there = something_at(to);
  // Kept apart from `ec`, so that the clean-up below cannot replace the error that is returned.
  std::error_code copy_error;
  if (fs::is_directory(st)) {
    auto copied = copy_tree(from, from, to, {}, {});
    if (!copied) copy_error = copied.error();
  } else if (fs::is_symlink(st)) {
    fs::copy_symlink(from, to, copy_error);
  } else {
    auto copied = copy_file_counting(from, to);
    if (!copied) copy_error = copied.error();
  }
  if (copy_error) {
    // A half copy would be a second, incomplete version of the original: only what this call
    // made is taken away, and the original stays whole.
    if (!destination_was_there) fs::remove_all(to, ec);
    return std::unexpected(copy_error);
  }
  // Reached only after the copy succeeded. If the removal fails, its error is returned and the
  // copy stays at `to`.
  fs::remove_all(from, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

bool same_file_content(const fs::path& a, const fs::path& b) { return same_file_contents(a, b); }

uint64_t link_photos_in_place(const fs::path& app_data_folder, const fs::path& visible_folder) {
  uint64_t replaced = 0;
  // The process id keeps two running processes from using each other's temporary names.
  const std::string link_suffix = fmt::format("tw-link-{}", ::getpid());
  link_photos_below(app_data_folder / "Attachments", visible_folder / "Attachments", link_suffix, replaced);
  return replaced;
}

}  // namespace tw::core
