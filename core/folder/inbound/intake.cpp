#include "core/folder/inbound/intake.h"

#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/dispatch.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/file_presence.h"

namespace tw::folder {

namespace {

// The number of '/'-separated segments of a path ("a" has one).
size_t path_segment_count(std::string_view path) {
  size_t count = 1;
  for (const char c : path) count += c == '/' ? 1 : 0;
  return count;
}

bool stop_was_requested(const FolderWorker& worker) {
  return worker.stop_request != nullptr && worker.stop_request->requested();
}

}  // namespace

bool is_folder_file_to_read(std::string_view path) {
  const size_t last_slash = path.rfind('/');
  const std::string_view name = last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
  if (name.starts_with('.') || name.ends_with(".twk-tmp")) return false;
  const std::string_view top = path.substr(0, path.find('/'));
  const size_t segments = path_segment_count(path);
  if (top == "Chats") return segments >= 2 && name.ends_with(".md");
  if (top == "Collections") return segments == 3 && (name.ends_with(".md") || name == kCollectionFileName);
  if (top == "Settings") return segments >= 2 && (name.ends_with(".json") || design_file_key(path).has_value());
  return false;
}

void take_in_changed_paths(FolderWorker& worker, std::vector<std::string> paths, int64_t now_ms) {
  sort_changed_paths(paths);
  for (const std::string& path : paths) {
    if (stop_was_requested(worker)) return;
    if (!is_folder_file_to_read(path)) continue;
    const auto full = checked_folder_path(worker.canonical_root, path);
    if (!full) continue;
    const FileRec* record = folder_index_record(worker.manifest, path);
    const auto stamp = folder_file_stamp(worker.canonical_root, path);
    if (!stamp) {
      // Missing (or no longer a plain file): the round judges it once it stays away.
      if (record != nullptr) worker.missing_since.try_emplace(path, now_ms);
      continue;
    }
    worker.missing_since.erase(path);
    if (record != nullptr && record->mtime == stamp->mtime_ms && record->len == stamp->len &&
        now_ms - record->mtime > kSameStampReadWindowMs) {
      continue;
    }
    // A placeholder's bytes would be fetched from the cloud just to be compared; it is read
    // once the drive brings the file here.
    if (!platform::file_is_held_here(*full)) continue;
    (void)dispatch_changed_path(worker, path, now_ms);
    take_in_messages(worker);
  }
}

}  // namespace tw::folder
