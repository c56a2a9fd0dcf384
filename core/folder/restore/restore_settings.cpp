/*
 * Reads a folder's settings files into keys and values, and writes chosen settings into an engine.
 * Reading turns each listed path into a key, drops those the key checks refuse, parses the text
 * and then lays a design's sibling pieces over the value. Writing sends all settings through a
 * single batch. The two halves share no state, and neither returns an error to its caller.
 */
#include "core/folder/restore/restore_settings.h"

#include <fmt/format.h>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/settings_files.h"
#include "core/json/codec.h"
#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {

namespace {

// The key a listed path holds: the part between "Settings/" and ".json".
std::optional<std::string_view> settings_path_key(std::string_view path) {
  constexpr std::string_view prefix = "Settings/";
  constexpr std::string_view suffix = ".json";
  // The size test keeps the subtraction below from wrapping. "Settings/AI/rules.json" has 22
  // characters, less 9 and 5, so the key is the 8 of "AI/rules". "Settings/.json" yields an empty
  // key, which the caller's checks turn down.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

// A design's markup and style sheet are edited as plain files beside its JSON file; their text,
// without the marker line the folder puts at their top, wins over the members of the JSON file.
void take_design_pieces(const FolderSource& source, std::string_view key, json::Value& value) {
  if (!design_name_of(key) || !value.is_object()) return;
  for (std::string_view extension : {"html", "css"}) {
    auto bytes = source.read_file(fmt::format("{}/{}.{}", kSettingsFolder, key, extension));
    // Without a sibling file the JSON file's own member stays.
    if (!bytes) continue;
    value.set(std::string(extension), json::Value(strip_design_header(extension, decode_file_text(*bytes).text)));
  }
}

}  // namespace

std::vector<SettingsFile> read_settings_files(const FolderSource& source) {
  std::vector<std::string> paths;
  list_files_below(source, kSettingsFolder, 1, paths);
  std::vector<SettingsFile> out;
  for (const std::string& path : paths) {
    const std::optional<std::string_view> key = settings_path_key(path);
    if (!key || !schema::is_valid_setting_key(*key) || schema::is_protected_setting_key(*key)) continue;
    const std::optional<std::string> bytes = source.read_file(path);
    if (!bytes) continue;
    FileText text = decode_file_text(*bytes);
    auto value = json::from_text<json::Value>(text.text);
    if (!value) continue;
    take_design_pieces(source, *key, *value);
    // The digest covers the JSON file alone, so an edit to a sibling .css or .html doesn't change
    // it. The key is copied because it is a view into path.
    out.push_back({std::string(*key), std::move(text.sha256), std::move(*value)});
  }
  return out;
}

void apply_restored_settings(core::Engine& engine, const std::vector<RestoredSetting>& settings,
                             RestoreReport& report) {
  if (settings.empty()) return;
  std::vector<core::Command> commands;
  commands.reserve(settings.size());
  for (const auto& [key, value] : settings) commands.emplace_back(core::SetSetting{key, value});
  auto applied = core::apply_commands(engine, core::Actor::user("restore"), std::nullopt, std::move(commands));
  if (!applied) report.files_skipped.push_back(fmt::format("{}: {}", kSettingsFolder, applied.error().message));
}

}  // namespace tw::folder
