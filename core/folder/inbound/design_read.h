// Reading a design back from the folder. A design ("Design/<name>") is written as up to three
// files side by side: its JSON, its markup (".html") and its style sheet (".css"), the two text
// files with our header line on top. When the person edits any of them, the whole design is read
// from its files, compared with the app's version and with the version the folder last wrote or
// took in, and either applied as one `setSetting` as the folder actor, left (nothing changed, or
// the app's version is the newer one), or set aside as a conflict copy. Runs on the folder thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/inbound/read_common.h"
#include "core/json/value.h"

namespace tw::folder {

struct FolderWorker;

// The problem texts a design file can leave under "file:" + path.
inline constexpr std::string_view kDesignWithoutJsonMessage = "`{}` has no `{}` beside it, so it is not a design yet.";
inline constexpr std::string_view kDesignWithoutJsonFix =
    "Create the design in the app (Settings → Designs), or add its .json file with kind, version, contract and "
    "place.";
inline constexpr std::string_view kDesignJsonInvalidMessage = "`{}.json` is not valid JSON: {}.";
inline constexpr std::string_view kDesignJsonNotObjectMessage = "`{}.json` must hold a JSON object.";
inline constexpr std::string_view kDesignFileFix = "Fix the file; nothing in it is read until then.";

// What a setting's files read as now: nothing when its JSON file cannot be read (missing, not a
// plain file inside the folder), the message of a JSON file that is not JSON or holds no object,
// or the object. For a design key the text of each ".html" and ".css" file beside it, without
// its header line, replaces the object's "html" and "css" member; a missing one leaves the
// member as the JSON file has it.
using SettingFileRead = std::optional<std::expected<json::Value, std::string>>;
SettingFileRead read_setting_file(const FolderWorker& worker, std::string_view key);

// The design as the folder last wrote or took it in, made from the bases the manifest keeps for
// its files; nothing when the JSON file has no record, an empty base, or a base that is not a
// JSON object.
std::optional<json::Value> design_base_value(const FolderWorker& worker, std::string_view key);

// Takes in an edited file of the design `key`: `path` is the file (folder-relative), `extension`
// "json", "html" or "css", `file` its read state. A key that is protected or not valid is left
// without a problem; a markup or style file without the design's JSON file, a JSON file that is
// not a JSON object, or a refusal of the engine notes "file:" + path; otherwise the design is
// applied, left or set aside as a conflict copy, and its files recorded as read with the key on
// the pending settings. `now_ms` stamps the problems and copies.
void take_in_design_file(FolderWorker& worker, std::string_view path, std::string_view key, std::string_view extension,
                         const FileReadState& file, int64_t now_ms);

// Records each file the setting has now (its JSON file, and a design's ".html" and ".css") as
// read, with its text as the base, or with the empty base when `in_conflict` (the app's version
// is then written over it and no merge may start from the person's text). Files that cannot be
// read are skipped.
void note_setting_files_read(FolderWorker& worker, std::string_view key, bool in_conflict);

}  // namespace tw::folder
