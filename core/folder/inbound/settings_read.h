// Reading an edited settings file back: `Settings/<key>.json` holds one setting's whole value,
// and a change the person made there becomes one `setSetting` batch as the folder actor, unless
// the key is one only the app may change, the text is not JSON, the folder is Read-only, or the
// app changed the setting too and nothing tells which version is newer (then the file's text is
// kept as a conflict copy and the app's version written back). Design files are read by
// `take_in_design_file` (design_read.h); everything here runs on the folder thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/inbound/read_common.h"
#include "core/json/value.h"

namespace tw::folder {

struct FolderWorker;

// The problem texts a settings file can leave under "file:" + path.
inline constexpr std::string_view kAppOnlySettingMessage =
    "Settings \"{}\" holds AI, privacy or security choices; it is changed in the app only.";
inline constexpr std::string_view kAppOnlySettingFix = "Delete this file and change the setting in the app.";
inline constexpr std::string_view kSettingNotJsonMessage = "This is not valid JSON: {}.";
inline constexpr std::string_view kSettingNotJsonFix = "Fix the JSON; nothing in it is read until then.";

// The setting key of a settings file path: "Settings/a/b.json" gives "a/b". Nothing for a path
// outside "Settings/" or without the ".json" ending, or one that leaves no key.
std::optional<std::string> settings_file_key(std::string_view path);

// Whether two JSON values are the same value: `json_values_equal`, under the name the settings
// readers and the deleted-files step call it by.
bool same_json_value(const json::Value& a, const json::Value& b);

// What reading a setting's file decides from its three versions, compared as values
// (`json_values_equal`: key order and 1 against 1.0 never count): the app's
// (none when the app has no such setting), the base the folder last wrote or read (none when
// lost or unreadable) and the file's.
enum class SettingFileDecision : uint8_t {
  keep,      // the file holds the app's value, or is as last agreed and the app's value is newer
  conflict,  // both hold a version and nothing tells which is newer
  apply,     // the file is the newer word: its value goes into the data
};
SettingFileDecision decide_setting_file(const json::Value* app, const json::Value* base, const json::Value& file);

// Applies `setSetting` of `key` to `value` as the folder, labelled with the file's `path`; a
// refusal becomes the path's "file:" problem with the engine's message and fix, and false.
bool apply_setting_from_file(FolderWorker& worker, std::string_view path, std::string_view key, json::Value value,
                             int64_t now_ms);

// Reads the settings file at `path` (folder-relative) for the setting `key`, `file` being its
// read state. Its outcomes: a problem under "file:" + path (an app-only key, not JSON, refused by
// the engine); a conflict copy when the app and the file both hold a version and there is no base;
// or the file recorded as read and the key put on the pending settings, after applying the
// file's value when it is the newer word. `now_ms` stamps the problems.
void read_settings_file(FolderWorker& worker, std::string_view path, std::string_view key, const FileReadState& file,
                        int64_t now_ms);

}  // namespace tw::folder
