#include "core/folder/worker/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/files_here.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/platform/hard_link.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {

namespace {

namespace fs = std::filesystem;

std::string lower_digest(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return out;
}

bool is_plain_file_here(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool nothing_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// Closes a descriptor when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all_to_fd(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Streams the bytes into the target's temporary sibling, flushes it and gives it the target's
// name with link(2), which never replaces what may have appeared there meanwhile; a copy cut
// short therefore never leaves a half file at the target that would later pass for an edit.
bool copy_attachment_bytes(const fs::path& source, const fs::path& target) {
  OwnedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return false;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path temp = temp_sibling_path(target);
  ::unlink(temp.c_str());  // a leftover temporary file (or a link planted there), never its target
  bool ok = false;
  {
    OwnedFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return false;
    std::array<char, 1 << 16> buffer{};
    ok = true;
    for (;;) {
      ssize_t r = ::read(in.fd, buffer.data(), buffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      if (!write_all_to_fd(out.fd, buffer.data(), static_cast<size_t>(r))) {
        ok = false;
        break;
      }
    }
    if (ok && ::fsync(out.fd) != 0) ok = false;
  }
  if (ok) ok = platform::make_hard_link(temp, target).has_value();
  ::unlink(temp.c_str());
  return ok;
}

// Makes the file read-only for everyone through a descriptor opened without following a link;
// true only when the mode it then has really refuses writes.
bool make_read_only(const fs::path& file) {
  OwnedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return false;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0222) != 0 && ::fchmod(fd.fd, 0444) != 0) return false;
  if (::fstat(fd.fd, &st) != 0) return false;
  return (st.st_mode & 0222) == 0;
}

// The plain path `rel` below `base` when it stays inside `base` through every link.
std::optional<fs::path> checked_below(const fs::path& base, std::string_view rel) {
  auto joined = folder_join(base, rel);
  if (!joined) return std::nullopt;
  auto canonical = canonical_folder_root(base);
  if (!canonical || !stays_inside_folder(*canonical, *joined)) return std::nullopt;
  return joined;
}

std::string attachments_rel(std::string_view attachment_path) {
  return std::string(kAttachmentsFolder) + "/" + std::string(attachment_path);
}

// The stored file's place in the store, "Attachments/<path>" below the source folder. The path
// must stay inside the store itself, which may be a link to another disk; while the store is
// gone, inside the source folder.
std::optional<fs::path> store_place(const fs::path& source_folder, std::string_view attachment_path) {
  const fs::path store = source_folder / kAttachmentsFolder;
  if (nothing_at(store)) return checked_below(source_folder, attachments_rel(attachment_path));
  return checked_below(store, attachment_path);
}

// Makes the missing parent folders of a path already checked to stay inside its folder.
bool make_parent_folders(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return !ec;
}

}  // namespace

std::expected<std::string, std::error_code> read_file_not_through_link(const fs::path& file) {
  OwnedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return platform::read_fd_to_end(fd.fd);
}

bool bytes_match_sha256(std::string_view bytes, std::string_view recorded) {
  return core::sha256_hex(bytes) == lower_digest(recorded);
}

std::optional<fs::path> attachment_source_folder(const FolderConfig& config) {
  if (config.app_data_folder) return config.app_data_folder;
  return config.data_folder;
}

PlacedCopy place_attachment_copy(const fs::path& source, const fs::path& target, bool copy_only) {
  if (!is_plain_file_here(source)) return PlacedCopy::Failed;
  if (!copy_only && make_read_only(source) && platform::make_hard_link(source, target)) return PlacedCopy::Linked;
  return copy_attachment_bytes(source, target) ? PlacedCopy::Copied : PlacedCopy::Failed;
}

std::optional<fs::path> stored_attachment_file(const fs::path& source_folder, std::string_view attachment_path) {
  if (auto p = store_place(source_folder, attachment_path); p && is_plain_file_here(*p)) return p;
  if (auto p = checked_below(source_folder, attachment_path); p && is_plain_file_here(*p)) return p;
  return std::nullopt;
}

void copy_attachment_plain(FolderWorker& worker, std::string_view attachment_id, const fs::path& source_folder) {
  const std::string id(attachment_id);
  if (!attachment_in_folder(worker.model, id)) {
    if (worker.model.leave_out.contains(id)) remove_away_attachment(worker, id);
    return;
  }
  remove_item_file(worker, FileKind::SealedFile, id);
  auto row = worker.model.attachments.find(id);
  if (row == worker.model.attachments.end()) return;
  if (worker.away.contains(lower_digest(row->second.sha256))) return;

  const std::string rel = attachments_rel(row->second.path);
  auto target = checked_folder_path(worker.canonical_root, rel);
  if (!target) return;
  const bool copy_only = worker.cloud_drive.has_value();
  if (nothing_at(*target)) {
    auto stored = stored_attachment_file(source_folder, row->second.path);
    if (!stored || !make_parent_folders(*target)) return;
    place_attachment_copy(*stored, *target, copy_only);
    return;
  }
  // A folder copy whose stored file went missing puts the stored file back, but only while it
  // is still exactly the attachment's bytes; a link or a folder at the target is never used.
  if (!is_plain_file_here(*target) || stored_attachment_file(source_folder, row->second.path)) return;
  auto stored_place = store_place(source_folder, row->second.path);
  if (!stored_place || !nothing_at(*stored_place)) return;
  auto bytes = read_folder_bytes(worker.canonical_root, rel);
  if (!bytes || !bytes_match_sha256(*bytes, row->second.sha256)) return;
  if (!make_parent_folders(*stored_place)) return;
  place_attachment_copy(*target, *stored_place, copy_only);
}

void write_attachment_sealed(FolderWorker& worker, std::string_view attachment_id, int64_t now_ms) {
  const std::string id(attachment_id);
  if (!worker.model.leave_out.contains(id)) return;
  remove_away_attachment(worker, id);
  auto source_folder = attachment_source_folder(worker.config);
  auto row = worker.model.attachments.find(id);
  if (!source_folder || !worker.config.sealer || row == worker.model.attachments.end()) return;

  const std::optional<std::string> current = folder_index_lookup(worker.manifest, FileKind::SealedFile, id);
  // A path that cannot be checked counts as free: the sealed-file writer then reports it.
  auto occupied = [&](const std::string& rel) {
    auto p = checked_folder_path(worker.canonical_root, rel);
    return p && !nothing_at(*p);
  };
  const auto candidates = sealed_attachment_candidates(row->second.path, id);
  const std::string chosen = pick_sealed_path(
      candidates, current, [&](std::string_view c) { return folder_index_record(worker.manifest, c) != nullptr; },
      [&](std::string_view c) { return occupied(std::string(c)); });
  // Reading and sealing a whole attachment is costly: a copy already in place stays.
  if (chosen == current && occupied(chosen)) return;
  auto stored = stored_attachment_file(*source_folder, row->second.path);
  if (!stored) return;
  auto bytes = read_file_not_through_link(*stored);
  if (!bytes) return;
  worker.seal_cache.erase(id);
  write_sealed_file(worker, FileKind::SealedFile, id, chosen, current, *bytes, now_ms);
}

void write_item_attachments(FolderWorker& worker, std::string_view entry_id, int64_t now_ms) {
  for (const std::string& id : entry_attachments(worker.model, entry_id)) write_attachment_sealed(worker, id, now_ms);
}

PictureNames folder_picture_names(const FolderWorker& worker) {
  const FolderModel* model = &worker.model;
  const ManifestIndex* manifest = &worker.manifest;
  // Built on the first question only: most texts link no picture.
  auto by_path = std::make_shared<std::optional<AttachmentsByPath>>();
  PictureNames names;
  names.path_for_attachment = [model, manifest](std::string_view id) -> std::optional<std::string> {
    const auto found = model->attachments.find(std::string(id));
    if (found == model->attachments.end() || found->second.deleted_at) return std::nullopt;
    if (attachment_in_folder(*model, id)) return std::string(kAttachmentsFolder) + "/" + found->second.path;
    return folder_index_lookup(*manifest, FileKind::SealedFile, id);
  };
  names.attachment_for_path = [model, manifest, by_path](std::string_view path) -> std::optional<AttachmentAtPath> {
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t' || path.front() == '\n' ||
                             path.front() == '\r')) {
      path.remove_prefix(1);
    }
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\n' || path.back() == '\r')) {
      path.remove_suffix(1);
    }
    if (const FileRec* record = folder_index_record(*manifest, path);
        record != nullptr && record->kind == FileKind::SealedFile) {
      const auto found = model->attachments.find(record->id);
      if (found == model->attachments.end() || found->second.deleted_at) return std::nullopt;
      return AttachmentAtPath{found->second.id, found->second.name};
    }
    if (!*by_path) {
      by_path->emplace();
      for (const auto& [id, row] : model->attachments) (*by_path)->add(row);
    }
    return (*by_path)->find(path);
  };
  return names;
}

}  // namespace tw::folder
