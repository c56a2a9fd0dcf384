// Small questions the folder round, the write pass and the main loop ask while they work.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/model/folder_model.h"

namespace tw::folder {

// An empty record: six empty sets, both flags down.
PendingWork new_pending_work();

// Whether a paused delete has nothing left to wait for: a file is back at `relative_path` inside
// `folder_root`, or the model holds no entries, or not this entry, or holds it in the Trash.
bool paused_delete_settled(const std::filesystem::path& folder_root, const FolderModel& model,
                           std::string_view entry_id, std::string_view relative_path);

struct AttachmentHashMatch {
  std::string attachment_id;
  bool in_first = false;  // true: the hash is in the first set; false: in the second
  bool operator==(const AttachmentHashMatch&) const = default;
};

// The attachment's id when its sha256, lower-cased in ASCII, is in `first` (looked at first) or
// in `second`; nothing otherwise.
std::optional<AttachmentHashMatch> attachment_by_hash(const IdSet& first, const IdSet& second,
                                                      const core::AttachmentRow& attachment);

struct ImportRequestFile {
  std::filesystem::path path;
  std::string key;
  bool operator==(const ImportRequestFile&) const = default;
};

// A listing entry named "import-request-<key>.json" (the key may be empty) gives its path and
// key; any other name gives nothing.
std::optional<ImportRequestFile> import_request_file(const std::filesystem::directory_entry& entry);

}  // namespace tw::folder
