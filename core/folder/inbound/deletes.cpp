#include "core/folder/inbound/deletes.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/design_read.h"
#include "core/folder/inbound/settings_read.h"
#include "core/folder/model/visibility.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"
#include "core/schema/settings/setting_keys.h"

namespace tw::folder {
namespace {

constexpr std::string_view kCollectionsFolder = "Collections";

constexpr std::string_view kPausedMessage =
    "{} entry files were deleted from the folder at once. Tarnwick paused before moving {} entries to the Trash.";
constexpr std::string_view kPausedFix =
    "To keep them, put the files back (from the Recycle Bin, or undo the delete). To delete them, delete those "
    "entries in the app or with `twk entry delete <id>`. The pause ends by itself once each one is settled.";
constexpr std::string_view kReadOnlyDeleteMessage =
    "This file was deleted, but the folder is Read-only, so the entry stays.";
constexpr std::string_view kReadOnlyDeleteFix = "Its file is written again.";
constexpr std::string_view kUnlistedMessage =
    "The folder could not be read ({}), so every file in it looks deleted. No entry was moved to the Trash.";
constexpr std::string_view kUnlistedFix =
    "Check that the drive or cloud drive holding the folder is connected and that the folder is where it was. "
    "Files that are still missing once it can be read again are judged then.";

struct DeletedEntryFile {
  std::string entry_id;
  std::string path;
  FileRec record;  // put back in the files index while the delete is paused
};

const core::EntryRow* live_entry(const FolderModel& model, const std::string& id) {
  auto it = model.entries.find(id);
  if (it == model.entries.end() || it->second.deleted_at.has_value()) return nullptr;
  return &it->second;
}

// Adds the entry and every live entry below it (each once, whatever loops the parent links
// make) to `out`: what one deleteEntry with its children moves to the Trash.
void add_with_live_descendants(const FolderModel& model, const std::string& entry_id, IdSet& out) {
  if (!live_entry(model, entry_id) || !out.insert(entry_id).second) return;
  std::vector<std::string> stack{entry_id};
  while (!stack.empty()) {
    const std::string parent = std::move(stack.back());
    stack.pop_back();
    auto kids = model.children.find(parent);
    if (kids == model.children.end()) continue;
    for (const std::string& child : kids->second) {
      if (live_entry(model, child) && out.insert(child).second) stack.push_back(child);
    }
  }
}

// The folder name in "Collections/<folder>/...", or nothing for any other path.
std::optional<std::string_view> collection_folder_of(std::string_view path) {
  if (!path.starts_with(kCollectionsFolder) || path.size() <= kCollectionsFolder.size() ||
      path[kCollectionsFolder.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = path.substr(kCollectionsFolder.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return rest.substr(0, slash);
}

void forget_record(FolderWorker& worker, std::string_view path) {
  folder_index_remove(worker.manifest, path);
  worker.manifest_changed = true;
}

// Whether something (a file, a folder, a link) is at the path again.
bool something_at(const std::filesystem::path& full) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(full, ec);
  return !ec && std::filesystem::exists(status);
}

// A file the worker could not take in is gone for good: what it said can no longer be applied,
// so its problem goes, and the entry it held back from the write pass may have its file again
// (written as the app has it, when the entry is still in the folder).
void release_refused_file(FolderWorker& worker, const std::string& path) {
  const auto refused = worker.refused_paths.find(path);
  if (refused == worker.refused_paths.end()) return;
  worker.refused_paths.erase(refused);
  const std::string key = fmt::format("file:{}", path);
  std::optional<std::string> id;
  if (const FolderProblem* problem = find_problem(worker.problems, key)) id = problem->id;
  clear_problem(worker.problems, key);
  if (!id) return;
  // Another refused file may still hold the same entry back (its copy under a second name).
  for (const std::string& other : worker.refused_paths) {
    const FolderProblem* problem = find_problem(worker.problems, fmt::format("file:{}", other));
    if (problem != nullptr && problem->id == id) return;
  }
  if (worker.held_entries.erase(*id) > 0) worker.pending.entries.insert(*id);
}

void note_apply_failure(ProblemList& problems, std::string_view path, const EngineError& error, int64_t now_ms) {
  note_problem(problems, fmt::format("file:{}", path), ProblemKind::FixThese, path, std::nullopt, error.message,
               error.fix, now_ms);
}

// Why the folder cannot be judged now: the root, or its Collections folder while the manifest
// records files there, cannot be listed. Nothing when both list.
std::optional<std::string> unlisted_folder_reason(const FolderWorker& worker) {
  const std::filesystem::path& root = worker.canonical_root.empty() ? worker.root : worker.canonical_root;
  auto cannot_list = [](const std::filesystem::path& dir) -> std::optional<std::error_code> {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return ec;
    return std::nullopt;
  };
  if (auto ec = cannot_list(root)) return ec->message();
  const std::string prefix = fmt::format("{}/", kCollectionsFolder);
  auto first = worker.manifest.files.lower_bound(prefix);
  const bool records_there = first != worker.manifest.files.end() && first->first.starts_with(prefix);
  if (records_there) {
    if (auto ec = cannot_list(root / kCollectionsFolder)) return fmt::format("{}: {}", kCollectionsFolder, ec->message());
  }
  return std::nullopt;
}

void remove_setting_by_file(FolderWorker& worker, std::string_view path, const std::string& key, int64_t now_ms) {
  if (path != fmt::format("Settings/{}.json", key)) return;
  if (schema::is_protected_setting_key(key) || !schema::is_valid_setting_key(key)) return;
  if (worker.read_only) {
    worker.pending.settings.insert(key);
    return;
  }
  if (!worker.model.settings.contains(key)) return;
  std::vector<core::Command> commands;
  commands.emplace_back(core::SetSetting{.key = key, .json = std::nullopt});
  auto applied = apply_as_folder(worker, path, std::move(commands));
  if (!applied) note_apply_failure(worker.problems, path, applied.error(), now_ms);
}

// A design that lost its markup or style file is what its remaining files say: the part is gone
// from the design too, unless the files give nothing or give what is stored already.
void reread_design_without_part(FolderWorker& worker, std::string_view path, const std::string& key, int64_t now_ms) {
  const auto stored = worker.model.settings.find(key);
  if (stored == worker.model.settings.end()) return;
  SettingFileRead read = read_setting_file(worker, key);
  if (!read || !read->has_value()) return;
  if (same_json_value(design_compare_value(**read), design_compare_value(stored->second.json))) return;
  std::vector<core::Command> commands;
  commands.emplace_back(core::SetSetting{.key = key, .json = std::move(**read)});
  auto applied = apply_as_folder(worker, path, std::move(commands));
  if (!applied) note_apply_failure(worker.problems, path, applied.error(), now_ms);
}

// Acts on one deleted path by its record's kind; an entry file that really takes its entry away
// joins `deleted`.
void handle_deleted_path(FolderWorker& worker, const std::string& path, std::vector<DeletedEntryFile>& deleted,
                         int64_t now_ms) {
  worker.missing_since.erase(path);
  auto full = checked_folder_path(worker.canonical_root, path);
  if (full && !something_at(*full)) release_refused_file(worker, path);
  const FileRec* found = folder_index_record(worker.manifest, path);
  if (!found) return;
  const FileRec record = *found;
  if (!full) return;
  if (!path_fits_record(path, record.kind, record.id)) {
    forget_record(worker, path);
    return;
  }
  if (something_at(*full)) return;

  forget_record(worker, path);
  switch (record.kind) {
    case FileKind::Entry: {
      const core::EntryRow* entry = live_entry(worker.model, record.id);
      if (!entry) return;
      auto folder = collection_folder_of(path);
      std::optional<std::string> owner;
      if (folder) owner = folder_index_find_by_name(worker.names, *folder);
      if (owner && *owner == entry->collection_id && entry_in_folder(worker.model, record.id)) {
        deleted.push_back({record.id, path, record});
      } else {
        worker.pending.entries.insert(record.id);
      }
      return;
    }
    case FileKind::Setting:
      remove_setting_by_file(worker, path, record.id, now_ms);
      return;
    case FileKind::Chat:
      worker.pending.chats.insert(record.id);
      return;
    case FileKind::Agents:
    case FileKind::Attachment:
      return;
    case FileKind::DesignHtml:
    case FileKind::DesignCss:
      if (!worker.read_only) reread_design_without_part(worker, path, record.id, now_ms);
      worker.pending.settings.insert(record.id);
      return;
    case FileKind::Sealed:
      worker.seal_cache.erase(record.id);
      worker.pending.entries.insert(record.id);
      return;
    case FileKind::SealedChat:
      worker.seal_cache.erase(record.id);
      worker.pending.chats.insert(record.id);
      return;
    case FileKind::SealedFile:
      worker.pending.sealed_attachments.insert(record.id);
      return;
    case FileKind::Collection:
    case FileKind::Schema:
      worker.pending.collections.insert(record.id);
      return;
  }
}

// Whether deleting these entries now, beside what is paused already, looks like an accident.
// Each entry counts with the live entries below it, which its deleteEntry takes along.
bool deletes_must_pause(const FolderWorker& worker, const std::vector<DeletedEntryFile>& deleted) {
  if (!worker.paused_deletes.empty()) return true;
  IdSet going;
  for (const DeletedEntryFile& file : deleted) add_with_live_descendants(worker.model, file.entry_id, going);
  if (going.size() > kPausedDeletesMax) return true;

  std::unordered_map<std::string, size_t> going_per_collection;
  for (const std::string& id : going) ++going_per_collection[worker.model.entries.at(id).collection_id];
  std::unordered_map<std::string, size_t> live_per_collection;
  for (const auto& [collection, count] : going_per_collection) {
    if (count >= kPausedDeletesCollectionMin) live_per_collection.emplace(collection, 0);
  }
  if (live_per_collection.empty()) return false;
  for (const auto& [id, entry] : worker.model.entries) {
    if (entry.deleted_at.has_value()) continue;
    auto it = live_per_collection.find(entry.collection_id);
    if (it != live_per_collection.end()) ++it->second;
  }
  return std::ranges::any_of(live_per_collection, [&](const auto& item) {
    return 10 * going_per_collection.at(item.first) > item.second;
  });
}

void handle_deleted_entry_files(FolderWorker& worker, const std::vector<DeletedEntryFile>& deleted, int64_t now_ms) {
  if (deleted.empty()) return;
  if (worker.read_only) {
    for (const DeletedEntryFile& file : deleted) {
      note_problem(worker.problems, fmt::format("ignored:{}", file.path), ProblemKind::ReadOnlyIgnored, file.path,
                   file.entry_id, kReadOnlyDeleteMessage, kReadOnlyDeleteFix, now_ms);
      worker.pending.entries.insert(file.entry_id);
    }
    return;
  }
  if (deletes_must_pause(worker, deleted)) {
    // The files stay known while the deletes wait: the write pass then sees a file the person
    // removed (not one never written, to be written again), and a worker started later finds
    // them missing and pauses them again instead of bringing them back unasked.
    for (const DeletedEntryFile& file : deleted) {
      worker.paused_deletes[file.entry_id] = file.path;
      folder_index_set(worker.manifest, file.path, file.record);
    }
    worker.manifest_changed = true;
    note_paused_deletes(worker, worker.problems, now_ms);
    return;
  }
  std::vector<core::Command> commands;
  commands.reserve(deleted.size());
  for (const DeletedEntryFile& file : deleted) {
    commands.emplace_back(core::DeleteEntry{.id = file.entry_id, .with_children = true});
  }
  auto applied = apply_as_folder(worker, deleted.front().path, std::move(commands));
  if (!applied) note_apply_failure(worker.problems, deleted.front().path, applied.error(), now_ms);
  for (const DeletedEntryFile& file : deleted) folder_index_forget(worker.names, file.entry_id);
}

}  // namespace

std::vector<std::string> deleted_candidates(const FolderWorker& worker, int64_t now_ms, bool full) {
  std::vector<std::string> out;
  const int64_t delay = worker.config.settle_delay.count();
  for (const auto& [path, since] : worker.missing_since) {
    if (full || now_ms - since >= delay) out.push_back(path);
  }
  return out;
}

void handle_deleted_paths(FolderWorker& worker, const std::vector<std::string>& paths, int64_t now_ms) {
  if (paths.empty() && !find_problem(worker.problems, kUnlistedFolderProblemKey)) return;
  if (auto reason = unlisted_folder_reason(worker)) {
    note_problem(worker.problems, kUnlistedFolderProblemKey, ProblemKind::FixThese, std::nullopt, std::nullopt,
                 fmt::format(kUnlistedMessage, *reason), kUnlistedFix, now_ms);
    return;
  }
  clear_problem(worker.problems, kUnlistedFolderProblemKey);
  std::vector<DeletedEntryFile> deleted;
  for (const std::string& path : paths) handle_deleted_path(worker, path, deleted, now_ms);
  handle_deleted_entry_files(worker, deleted, now_ms);
}

void settle_refused_files(FolderWorker& worker) {
  std::vector<std::string> gone;
  for (const std::string& path : worker.refused_paths) {
    // A recorded file that went missing is the deleted-files step's to judge.
    if (worker.missing_since.contains(path) || folder_index_record(worker.manifest, path) != nullptr) continue;
    auto full = checked_folder_path(worker.canonical_root, path);
    if (full && !something_at(*full)) gone.push_back(path);
  }
  for (const std::string& path : gone) release_refused_file(worker, path);
}

void settle_paused_deletes(const FolderWorker& worker, std::map<std::string, std::string>& paused_deletes,
                           PendingWork& pending, ProblemList& problems, int64_t now_ms) {
  if (paused_deletes.empty()) return;
  const size_t before = paused_deletes.size();
  // The count and the note read the pause through the worker, which holds `paused_deletes`.
  const size_t entries_before = paused_delete_entry_count(worker);
  std::erase_if(paused_deletes, [&](const auto& item) {
    const auto& [entry_id, path] = item;
    if (!paused_delete_settled(worker.canonical_root, worker.model, entry_id, path)) return false;
    pending.entries.insert(entry_id);
    return true;
  });
  if (paused_deletes.empty()) {
    clear_problem(problems, kPausedDeletesProblemKey);
  } else if (paused_deletes.size() != before || paused_delete_entry_count(worker) != entries_before) {
    note_paused_deletes(worker, problems, now_ms);
  }
}

size_t paused_delete_entry_count(const FolderWorker& worker) {
  IdSet going;
  for (const auto& [entry_id, path] : worker.paused_deletes) add_with_live_descendants(worker.model, entry_id, going);
  return going.size();
}

void note_paused_deletes(const FolderWorker& worker, ProblemList& problems, int64_t now_ms) {
  note_problem(problems, kPausedDeletesProblemKey, ProblemKind::PausedDeletes, std::nullopt, std::nullopt,
               fmt::format(kPausedMessage, worker.paused_deletes.size(), paused_delete_entry_count(worker)), kPausedFix,
               now_ms);
}

}  // namespace tw::folder
