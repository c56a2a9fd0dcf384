// The links in an entry file's body read back into the app's links. A link names an item by
// where the folder shows it, so the lookup reads the worker's names index, its file records and
// the old names of entries that moved, in that order.
#include <optional>
#include <string>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/pictures.h"
#include "core/folder/inbound/value_commands.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/attachment_files.h"

namespace tw::folder {
namespace {

// The entry a link target names: its written place, else the file recorded at that path, else
// the name it had before it moved; the first that names one wins.
std::optional<std::string> entry_named_by_link(const FolderWorker& worker, std::string_view target) {
  if (auto id = folder_index_id_for_path(worker.names, target)) return id;
  const std::string path = "Collections/" + std::string(target) + ".md";
  if (const FileRec* record = folder_index_record(worker.manifest, path);
      record != nullptr && record->kind == FileKind::Entry) {
    return record->id;
  }
  if (const auto old = worker.link_rename_memory.find(lower_name(target)); old != worker.link_rename_memory.end()) {
    return old->second;
  }
  return std::nullopt;
}

std::optional<MentionTarget> mention_for_folder_link(const FolderWorker& worker, std::string_view target) {
  if (target.find('/') == std::string_view::npos) {
    if (auto id = folder_index_find_by_name(worker.names, target); id && collection_in_folder(worker.model, *id)) {
      const auto folder = worker.names.collection_folders.find(*id);
      std::string label = folder == worker.names.collection_folders.end() ? std::string(target) : folder->second;
      return MentionTarget{MentionKind::collection, std::move(*id), std::move(label)};
    }
  }
  std::optional<std::string> id = entry_named_by_link(worker, target);
  if (!id || !entry_in_folder(worker.model, *id)) return std::nullopt;
  std::string label;
  if (const auto place = folder_index_entry_place(worker.names, *id)) {
    label = place->stem;
  } else {
    const size_t slash = target.rfind('/');
    label = std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  return MentionTarget{MentionKind::entry, std::move(*id), std::move(label)};
}

}  // namespace

BodyLinks convert_body_links(const FolderWorker& worker, std::string_view body) {
  TextFromFolder links = mentions_from_folder(
      body, [&worker](std::string_view target) { return mention_for_folder_link(worker, target); });
  TextFromFolder pictures = pictures_from_folder(links.markdown, folder_picture_names(worker));
  BodyLinks out{std::move(pictures.markdown), std::move(links.unmatched)};
  out.unresolved.insert(out.unresolved.end(), std::make_move_iterator(pictures.unmatched.begin()),
                        std::make_move_iterator(pictures.unmatched.end()));
  return out;
}

}  // namespace tw::folder
