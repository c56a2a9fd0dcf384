/*
 * Picks the files in the visible folder that win over a restored database copy. The copy's
 * collections give a set of mirrored ids, each folder's `_collection.json` ties it to one of them,
 * and an entry file under such a folder is kept when its hash is not the one in the manifest.
 * Settings files go through the same hash test, with no collection to check. Whatever cannot be
 * read or tied is passed over without a word to the caller.
 */
#include "core/folder/restore/changed_files.h"

#include <fmt/format.h>
#include <unordered_set>

#include "core/folder/disk/file_ops.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {

namespace {

// Only these collections have plain entry files in the folder that stand for their entries.
bool mirrored_in_folder(const core::CollectionRow& collection) {
  return !collection.deleted_at && collection.ai == core::AiAccess::Any && !collection.hidden &&
         collection.folder == core::CollectionFolder::In;
}

// Whether the manifest recorded exactly these bytes at `path` when the folder wrote it.
bool unchanged_since_written(const ManifestIndex& index, std::string_view path, std::string_view sha256) {
  const FileRec* record = folder_index_record(index, path);
  return record != nullptr && record->sha256 == sha256;
}

}  // namespace

std::optional<std::string> collection_file_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = json::from_text<json::Value>(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* id = parsed->find("id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->as_string();
}

ChangedFiles changed_files_over_copy(const FolderSource& source, const FolderInfo& info,
                                     const core::AccountSnapshot& copy) {
  std::unordered_set<std::string> mirrored;
  for (const core::CollectionRow& collection : copy.collections) {
    if (mirrored_in_folder(collection)) mirrored.insert(collection.id);
  }
  ChangedFiles out;
  for (const CollectionFolderText& folder : list_collection_folders(source)) {
    const std::optional<std::string> id = collection_file_id(folder.text);
    // The id is looked up, not used up, so two folders that carry the same id both give their
    // files under it.
    if (!id || !mirrored.contains(*id)) continue;
    for (std::string& path : list_entry_files(source, folder.name)) {
      const std::optional<std::string> bytes = source.read_file(path);
      if (!bytes) continue;
      if (unchanged_since_written(info.manifest_index, path, core::sha256_hex(*bytes))) continue;
      out.entry_files.push_back({*id, std::move(path)});
    }
  }
  for (SettingsFile& file : read_settings_files(source)) {
    // The manifest is keyed by folder-relative path, so the path is rebuilt from the key and must
    // match the one the folder recorded.
    if (unchanged_since_written(info.manifest_index, fmt::format("Settings/{}.json", file.key), file.sha256)) continue;
    out.settings.emplace_back(std::move(file.key), std::move(file.value));
  }
  return out;
}

}  // namespace tw::folder
