#include "core/folder/inbound/full_scan.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/layout.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

struct ScanTopFolder {
  std::string_view name;
  int depth;
};

constexpr std::array<ScanTopFolder, 3> kScanTopFolders = {{
    {kCollectionsFolder, kCollectionsScanDepth},
    {kSettingsFolder, kSettingsScanDepth},
    {kChatsFolder, kChatsScanDepth},
}};

// Walks one folder whose own path is `rel` at `depth` below its top folder, keeping the files to
// read. False once a stop was asked for: the caller drops everything kept.
bool walk_scan_folder(const FolderWorker& worker, const fs::path& dir, const std::string& rel, int depth,
                      int max_depth, std::vector<std::string>& kept) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return true;  // a folder that cannot be listed is skipped; its files look missing
  // An error while advancing ends the listing of this folder (the iterator becomes the end).
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (worker.stop_request && worker.stop_request->requested()) return false;
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    const fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;  // links are never followed, nor kept
    std::string child = rel + "/" + entry.path().filename().string();
    if (fs::is_directory(status)) {
      if (depth + 1 < max_depth && !walk_scan_folder(worker, entry.path(), child, depth + 1, max_depth, kept))
        return false;
      continue;
    }
    if (is_folder_file_to_read(child)) kept.push_back(std::move(child));
  }
  return true;
}

const fs::path& root_of_scan(const FolderWorker& worker) {
  return worker.canonical_root.empty() ? worker.root : worker.canonical_root;
}

}  // namespace

std::optional<std::vector<std::string>> walk_files_to_read(const FolderWorker& worker) {
  const fs::path& root = root_of_scan(worker);
  std::vector<std::string> kept;
  for (const ScanTopFolder& top : kScanTopFolders) {
    const fs::path dir = root / top.name;
    std::error_code ec;
    // A top folder that is a link is left alone like any other link in the folder.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
    if (!walk_scan_folder(worker, dir, std::string(top.name), 0, top.depth, kept)) return std::nullopt;
  }
  return kept;
}

void scan_whole_folder(FolderWorker& worker, int64_t now_ms) {
  if (now_ms < 0) now_ms = 0;
  worker.last_full_scan_ms = now_ms;
  std::optional<std::vector<std::string>> kept = walk_files_to_read(worker);
  if (!kept) return;
  {
    // Every recorded file is judged, not only those of the walked folders, so that a sealed
    // copy, an attachment or AGENTS.md deleted while no watcher event arrived is found too. One
    // the walk does not read back is looked at (a stat, never an open) before it counts as
    // missing: a file still there in the missing-since map would keep the rounds judging it.
    const std::unordered_set<std::string_view> found(kept->begin(), kept->end());
    for (const auto& [path, record] : worker.manifest.files) {
      if (found.contains(path) || worker.missing_since.contains(path)) continue;
      const std::optional<fs::path> full = folder_join(root_of_scan(worker), path);
      if (full && file_stamp(*full)) continue;
      worker.missing_since.emplace(path, now_ms);
    }
  }
  worker.changed_paths.clear();
  take_in_changed_paths(worker, std::move(*kept), now_ms);
}

void set_read_only(bool& read_only, ProblemList& problems, bool on) {
  if (read_only == on) return;
  read_only = on;
  if (!on) clear_problems_with_prefix(problems, "ignored:");
}

}  // namespace tw::folder
