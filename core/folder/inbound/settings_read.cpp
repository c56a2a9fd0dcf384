/*
 * Turns an edited settings file into a change of the app's data, or into a problem that says why
 * not. A read passes its gates in order: a key the folder may set, text that parses, a folder that
 * is not Read-only. Past them the app's value, the recorded base and the file's value are weighed
 * against each other. A settled read, a conflict included, ends by recording the file and queuing
 * its key for the write pass; a refusal returns before both.
 */
#include "core/folder/inbound/settings_read.h"

#include <fmt/format.h>

#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/inbound/collection_read.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/worker_state.h"
#include "core/json/tree.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {

namespace {

constexpr std::string_view kSettingsFilePrefix = "Settings/";
constexpr std::string_view kSettingsFileSuffix = ".json";

}  // namespace

std::optional<std::string> settings_file_key(std::string_view path) {
  if (!path.starts_with(kSettingsFilePrefix) || !path.ends_with(kSettingsFileSuffix)) return std::nullopt;
  // Prefix and suffix come to 9 + 5 characters, so "Settings/.json" with its 14 passes the line
  // above but holds no key; "Settings/x.json" with 15 is the shortest kind that does.
  if (path.size() <= kSettingsFilePrefix.size() + kSettingsFileSuffix.size()) return std::nullopt;
  return std::string(path.substr(kSettingsFilePrefix.size(),
                                 path.size() - kSettingsFilePrefix.size() - kSettingsFileSuffix.size()));
}

bool same_json_value(const json::Value& a, const json::Value& b) { return json_values_equal(a, b); }

SettingFileDecision decide_setting_file(const json::Value* app, const json::Value* base, const json::Value& file) {
  // Tested first, so that a lost base makes no conflict when both sides already agree.
  if (app != nullptr && json_values_equal(*app, file)) return SettingFileDecision::keep;
  if (app != nullptr && base == nullptr) return SettingFileDecision::conflict;
  // The file still says what the base says, so the difference lies with the app. With base 200,
  // app 250 and file 200 the app's value stays; with file 300 the last line applies 300 over the
  // app's 250.
  if (base != nullptr && json_values_equal(*base, file)) return SettingFileDecision::keep;
  return SettingFileDecision::apply;
}

bool apply_setting_from_file(FolderWorker& worker, std::string_view path, std::string_view key, json::Value value,
                             int64_t now_ms) {
  std::vector<core::Command> commands;
  commands.emplace_back(core::SetSetting{std::string(key), std::move(value)});
  auto applied = apply_as_folder(worker, path, std::move(commands));
  if (!applied)
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                      ProblemKind::FixThese, applied.error(), now_ms);
  return applied.has_value();
}

void read_settings_file(FolderWorker& worker, std::string_view path, std::string_view key, const FileReadState& file,
                        int64_t now_ms) {
  // Checked before the parse, so an app-only key is refused as such even when its text is broken
  // JSON.
  if (!setting_in_folder(key)) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                      ProblemKind::AppOnlyChange, fmt::format(fmt::runtime(kAppOnlySettingMessage), key),
                      kAppOnlySettingFix, now_ms);
    return;
  }
  auto tree = json::Tree::parse(file.text);
  if (!tree) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                      ProblemKind::FixThese, fmt::format(fmt::runtime(kSettingNotJsonMessage), tree.error().text()),
                      kSettingNotJsonFix, now_ms);
    return;
  }
  if (read_only_guard(worker, path, file, now_ms)) return;

  json::Value value = tree->to_value(tree->root());
  std::optional<json::Value> base;
  if (const FileRec* record = folder_index_record(worker.manifest, path); record != nullptr && !record->base.empty()) {
    // A base that is empty or no longer parses counts as none, which turns a differing app value
    // into a conflict.
    if (auto base_tree = json::Tree::parse(record->base)) base = base_tree->to_value(base_tree->root());
  }
  const auto current = worker.model.settings.find(std::string(key));
  const json::Value* app = current == worker.model.settings.end() ? nullptr : &current->second.json;
  const SettingFileDecision decision = decide_setting_file(app, base ? &*base : nullptr, value);
  if (decision == SettingFileDecision::conflict) {
    // The person's text is kept as a copy and the app's version is written over the file.
    // Without the copy the person's text would be lost, so the file then stays as it is.
    if (!note_conflict(worker.problems, worker.canonical_root, path, key, "conflict", now_ms)) return;
    // The empty base keeps the file's text from passing as an agreed version in a later
    // comparison.
    record_read_file(worker, path, key, FileKind::Setting, file, std::string());
    worker.pending.settings.emplace(key);
    return;
  }
  // The file is taken in and then written again from the data, so bytes that did not decode
  // must be kept before anything changes.
  if (file.bad_utf8 &&
      !keep_original_bytes(worker, worker.problems, worker.refused_paths, worker.held_entries, path, key, now_ms))
    return;
  // A refused batch returns before the record is made, so the file is not noted as read.
  if (decision == SettingFileDecision::apply && !apply_setting_from_file(worker, path, key, std::move(value), now_ms)) {
    return;
  }
  record_read_file(worker, path, key, FileKind::Setting, file, file.text);
  worker.pending.settings.emplace(key);
}

}  // namespace tw::folder
