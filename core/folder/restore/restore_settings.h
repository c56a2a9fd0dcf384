// The settings and designs of a folder being restored: each setting the folder shows is the
// file Settings/<key>.json holding its JSON value, and a design's markup and style sheet sit
// beside its JSON file as Settings/Design/<name>.html and .css. They are read back here and
// written into the restored copy as one change group.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/restore_options.h"
#include "core/json/value.h"

namespace tw::core {
class Engine;
}

namespace tw::folder {

// One usable settings file: its key, the SHA-256 of the JSON file's raw bytes (as the manifest
// keeps it) and its value, a design's "html" and "css" members taken from the sibling files.
struct SettingsFile {
  std::string key;
  std::string sha256;
  json::Value value;
  bool operator==(const SettingsFile&) const = default;
};

// The settings files down to three folder levels under `Settings/`, in listing order. Files
// whose key is not valid or names a protected area, that cannot be read or do not parse are
// left out. Never fails.
std::vector<SettingsFile> read_settings_files(const FolderSource& source);

// A setting to write into the restored copy: key and JSON value.
using RestoredSetting = std::pair<std::string, json::Value>;

// Writes the settings, in order, as one change group of setSetting commands made as the user
// "restore" without a source label. An empty list writes nothing. A failed group writes nothing
// and adds "Settings: <message>" to the report's `files_skipped`; it never fails the restore.
void apply_restored_settings(core::Engine& engine, const std::vector<RestoredSetting>& settings,
                             RestoreReport& report);

}  // namespace tw::folder
