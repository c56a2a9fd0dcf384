#include "core/folder/worker/manifest_upkeep.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/file_writer.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// A file touched this recently may have been rewritten within the file system's time
// granularity with the same length, so its stamp alone proves nothing.
constexpr int64_t kStampTrustedAfterMs = 3'000;

// Whole components compared, a trailing separator of either ignored.
bool same_path_components(const fs::path& a, const fs::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  while (true) {
    while (ai != a.end() && ai->empty()) ++ai;
    while (bi != b.end() && bi->empty()) ++bi;
    if (ai == a.end() || bi == b.end()) return ai == a.end() && bi == b.end();
    if (*ai != *bi) return false;
    ++ai;
    ++bi;
  }
}

}  // namespace

FileState file_state(const FolderWorker& worker, std::string_view path, int64_t now_ms) {
  auto target = checked_folder_path(worker.canonical_root, path);
  if (!target) return FileState::Unknown;
  const FileRec* record = folder_index_record(worker.manifest, path);
  if (record == nullptr) return FileState::Unknown;
  const std::optional<FileStamp> stamp = folder_file_stamp(worker.canonical_root, path);  // nothing for a link or a folder
  if (!stamp) return FileState::Unknown;
  if (stamp->mtime_ms == record->mtime && stamp->len == record->len && now_ms - stamp->mtime_ms > kStampTrustedAfterMs) {
    return FileState::Unchanged;
  }
  auto bytes = read_folder_bytes(worker.canonical_root, path);
  if (!bytes) return FileState::Unchanged;
  return core::sha256_hex(*bytes) == record->sha256 ? FileState::Unchanged : FileState::Edited;
}

void remove_item_file(FolderWorker& worker, FileKind kind, std::string_view id) {
  worker.seal_cache.erase(std::string(id));
  const std::optional<std::string> path = folder_index_lookup(worker.manifest, kind, id);
  if (!path) return;
  if (batch_holds(worker, *path)) put_batch_in_place(worker);
  (void)folder_index_remove(worker.manifest, *path);
  worker.manifest_changed = true;
  auto target = checked_folder_path(worker.canonical_root, *path);
  if (!target) return;
  struct stat info {};
  if (::lstat(target->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return;  // not the worker's file
  (void)remove_folder_file(worker.canonical_root, *path, worker.retry_sleep);
  remove_empty_parent(worker, *target);
}

void remove_empty_parent(const FolderWorker& worker, const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty() || parent == file) return;
  if (same_path_components(parent, worker.canonical_root) || same_path_components(parent, worker.root)) return;
  std::optional<std::string> rel = relative_path_in(worker.canonical_root, parent);
  if (!rel) rel = relative_path_in(worker.root, parent);
  if (!rel || rel->empty()) return;
  (void)remove_empty_folder(worker.canonical_root, *rel);  // only an empty folder goes, never a link
}

bool save_manifest_now(FolderWorker& worker) {
  // The manifest records only files in place, so the open batch goes first.
  put_batch_in_place(worker);
  auto target = checked_folder_path(worker.canonical_root, kManifestPath);
  if (!target) return false;
  auto written = write_manifest(worker.manifest, *target, [&](const fs::path&, std::string_view bytes) {
    return write_folder_file(worker.canonical_root, kManifestPath, bytes);
  });
  if (!written) return false;
  worker.manifest_changed = false;
  return true;
}

}  // namespace tw::folder
