// The folder's files that the person edited after the folder last wrote them, over a restored
// database copy: a file counts as edited when the SHA-256 of its bytes differs from the one the
// manifest recorded, or when the manifest has no record of it. Only those win over the copy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/restore_settings.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::folder {

// An edited entry file of a mirrored collection.
struct ChangedEntryFile {
  std::string collection_id;  // the "id" of the folder's `_collection.json`
  std::string path;           // "Collections/<folder>/<name>.md"
  bool operator==(const ChangedEntryFile&) const = default;
};

struct ChangedFiles {
  std::vector<ChangedEntryFile> entry_files;
  std::vector<RestoredSetting> settings;
};

// The collection a folder's `_collection.json` text ties it to: its string "id" when the text
// parses as a JSON object; nothing otherwise.
std::optional<std::string> collection_file_id(const std::optional<std::string>& text);

// The entry files of the copy's mirrored collections (live, AI access "any", not hidden, kept in
// the folder) and the settings files that were edited since the folder wrote them, in listing
// order. `copy` is the whole-account read of the database copy. Never fails: what cannot be
// listed, read or parsed is left out.
ChangedFiles changed_files_over_copy(const FolderSource& source, const FolderInfo& info,
                                     const core::AccountSnapshot& copy);

}  // namespace tw::folder
