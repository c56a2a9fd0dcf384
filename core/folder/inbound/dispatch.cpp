/*
 * Takes one changed path from its checks to the reader of its kind, and puts a round's paths in
 * order beforehand. A path must pass the folder check, be held on this machine and be readable
 * before its digest is compared with the manifest's record; only bytes that differ are routed, by
 * the first part of the path and then by file name or ending. The readers and the stamp refresh
 * work on the same `FolderWorker`, so a record changed for one path is what the next one is
 * compared with.
 */
#include "core/folder/inbound/dispatch.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/collection_read.h"
#include "core/folder/inbound/design_read.h"
#include "core/folder/inbound/entry_read.h"
#include "core/folder/inbound/read_common.h"
#include "core/folder/inbound/settings_read.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/file_presence.h"

namespace tw::folder {

namespace {

constexpr std::string_view kEntryFileEnding = ".md";
constexpr std::string_view kSettingFileEnding = ".json";

// The result is a view into `path`, so it must not outlive it.
std::string_view dispatch_file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether the file's name, without ".md", is a cloud drive's copy of another file.
bool names_cloud_conflict_copy(std::string_view path) {
  std::string_view stem = dispatch_file_name(path);
  if (stem.ends_with(kEntryFileEnding)) stem.remove_suffix(kEntryFileEnding.size());
  return conflict_copy_of(stem).has_value();
}

// There is at least one part, even for an empty path, so the caller may read `parts[0]` unchecked.
// "Collections/Books/Dune.md" gives three parts, all views into `path`.
std::vector<std::string_view> dispatch_path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The same bytes as recorded: the record takes the new time and length, so that the intake
// passes the file over next time without opening it.
void refresh_record_stamp(FolderWorker& worker, std::string_view path, const FileRec& known, const FileStamp& stamp) {
  // With time and length already equal, the manifest is not marked as changed.
  if (known.mtime == stamp.mtime_ms && known.len == stamp.len) return;
  // Copied first because `known` refers to a record inside the manifest that `folder_index_set` is
  // about to change.
  FileRec record = known;
  record.mtime = stamp.mtime_ms;
  record.len = stamp.len;
  folder_index_set(worker.manifest, std::string(path), std::move(record));
  worker.manifest_changed = true;
}

Dispatched route_collections_file(FolderWorker& worker, std::string_view path, std::string_view folder,
                                  std::string_view name, const FileReadState& state, int64_t now_ms) {
  // Has to come before the ".md" test: "_schema.md" has that ending too and would be read as an
  // entry.
  if (name == kSchemaFileName) {
    rewrite_edited_generated_file(worker, worker.pending, path);
    return Dispatched::rewrite_asked;
  }
  if (name == kCollectionFileName) {
    read_collection_file(worker, path, folder, state, now_ms);
    return Dispatched::read;
  }
  // The reader's own result is dropped below: `read` says that the file was handed over, not that
  // it was accepted. A file named just ".md" goes on with an empty stem.
  if (!name.ends_with(kEntryFileEnding)) return Dispatched::dropped;
  (void)read_entry_file(worker, path, folder, name.substr(0, name.size() - kEntryFileEnding.size()), state, now_ms);
  return Dispatched::read;
}

Dispatched route_settings_file(FolderWorker& worker, std::string_view path, const FileReadState& state,
                               int64_t now_ms) {
  // Asked first because a design's JSON file also ends in ".json" and would otherwise be read as a
  // plain setting, without its markup and style sheet.
  if (const auto design = design_file_key(path)) {
    take_in_design_file(worker, path, design->key, design->extension, state, now_ms);
    return Dispatched::read;
  }
  if (!path.ends_with(kSettingFileEnding)) return Dispatched::dropped;
  const auto key = settings_file_key(path);
  if (!key) return Dispatched::dropped;
  read_settings_file(worker, path, *key, state, now_ms);
  return Dispatched::read;
}

}  // namespace

Dispatched dispatch_changed_path(FolderWorker& worker, std::string_view path, int64_t now_ms) {
  const auto full = checked_folder_path(worker.canonical_root, path);
  if (!full) return Dispatched::dropped;
  // Reading a placeholder would fetch it from the cloud; it comes back once it is here.
  if (!platform::file_is_held_here(*full)) return Dispatched::dropped;
  const auto state = read_file_state(worker, worker.files_opened, path);
  if (!state) return Dispatched::dropped;
  // Compared before routing, so a chat or `_schema.md` file with unchanged bytes is not asked to
  // be rewritten either.
  if (const FileRec* known = folder_index_record(worker.manifest, path); known && known->sha256 == state->sha256) {
    refresh_record_stamp(worker, path, *known, state->stamp);
    return Dispatched::stamp_refreshed;
  }
  const std::vector<std::string_view> parts = dispatch_path_parts(path);
  if (parts[0] == "Chats" && parts.size() >= 2) {
    rewrite_edited_generated_file(worker, worker.pending, path);
    return Dispatched::rewrite_asked;
  }
  // Exactly three parts: "Collections/x.md" has two and "Collections/Books/Notes/Dune.md" has
  // four, and both are dropped.
  if (parts[0] == "Collections" && parts.size() == 3) {
    return route_collections_file(worker, path, parts[1], parts[2], *state, now_ms);
  }
  // Deeper paths are let through, since design files sit one folder down, as in
  // "Settings/Design/Dusk.css".
  if (parts[0] == "Settings" && parts.size() >= 2) return route_settings_file(worker, path, *state, now_ms);
  return Dispatched::dropped;
}

void sort_changed_paths(std::vector<std::string>& paths) {
  // Each path's key is made once: telling a conflict copy by its name is not free.
  std::vector<std::tuple<bool, bool, std::string>> keyed;
  keyed.reserve(paths.size());
  for (std::string& path : paths) {
    // False sorts before true, so the flag is named for the files that come later.
    // "Books/_collection.json" gets (false, false) and "Books/Dune.md" gets (true, false), which
    // puts the collection file first although "D" comes before "_" in bytes.
    const bool not_collection_file = dispatch_file_name(path) != kCollectionFileName;
    const bool conflict_copy = names_cloud_conflict_copy(path);
    // The path is moved only after both flags are made from it.
    keyed.emplace_back(not_collection_file, conflict_copy, std::move(path));
  }
  std::ranges::sort(keyed);
  paths.clear();
  for (auto& [not_collection_file, conflict_copy, path] : keyed) {
    // Equal paths have equal flags and so stand side by side after the sort; comparing with the
    // last one kept is enough to drop repeats.
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
}

}  // namespace tw::folder
