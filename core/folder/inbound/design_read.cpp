#include "core/folder/inbound/design_read.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/settings_read.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/worker_state.h"
#include "core/json/tree.h"
#include "core/platform/utf8.h"

namespace tw::folder {

namespace {

// The members of a design that live in files of their own, and those files' kinds.
struct DesignCompanion {
  std::string_view member;
  std::string_view extension;
  FileKind kind;
};
constexpr std::array<DesignCompanion, 2> kDesignCompanions = {{
    {"html", "html", FileKind::DesignHtml},
    {"css", "css", FileKind::DesignCss},
}};

// A text as it stands between the backticks of a message.
std::string quoted_in_message(std::string_view text) {
  const std::string span = code_span(text);
  return span.substr(1, span.size() - 2);
}

// The files a setting key has, in order: its JSON file, then a design's markup and style sheet.
std::vector<std::pair<std::string, FileKind>> setting_key_files(std::string_view key) {
  std::vector<std::pair<std::string, FileKind>> files = {{setting_file_path(key), FileKind::Setting}};
  if (is_design_key(key)) {
    for (const DesignCompanion& companion : kDesignCompanions) {
      files.emplace_back(design_piece_path(key, companion.extension), companion.kind);
    }
  }
  return files;
}

std::optional<json::Value> json_object_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::nullopt;
  json::Value value = tree->to_value(tree->root());
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Keeps aside, byte for byte, each file of the design whose bytes are not all UTF-8, except
// `copied` (already kept whole); false when a copy could not be made.
bool keep_undecoded_design_files(FolderWorker& worker, std::string_view key, std::optional<std::string_view> copied,
                                 int64_t now_ms) {
  for (const auto& [file_path, kind] : setting_key_files(key)) {
    if (copied && *copied == file_path) continue;
    const auto bytes = read_folder_bytes(worker.canonical_root, file_path);
    if (!bytes || platform::is_valid_utf8(*bytes)) continue;
    if (!keep_original_bytes(worker, worker.problems, worker.refused_paths, worker.held_entries, file_path, key,
                             now_ms))
      return false;
  }
  return true;
}

}  // namespace

SettingFileRead read_setting_file(const FolderWorker& worker, std::string_view key) {
  auto json_file = read_folder_file(worker.canonical_root, setting_file_path(key));
  if (!json_file) return std::nullopt;
  auto tree = json::Tree::parse(json_file->text);
  if (!tree) {
    return std::unexpected(
        fmt::format(fmt::runtime(kDesignJsonInvalidMessage), quoted_in_message(key), tree.error().text()));
  }
  json::Value value = tree->to_value(tree->root());
  if (!value.is_object()) {
    return std::unexpected(fmt::format(fmt::runtime(kDesignJsonNotObjectMessage), quoted_in_message(key)));
  }
  if (is_design_key(key)) {
    for (const DesignCompanion& companion : kDesignCompanions) {
      auto piece = read_folder_file(worker.canonical_root, design_piece_path(key, companion.extension));
      if (!piece) continue;
      value.set(std::string(companion.member), strip_design_header(companion.extension, piece->text));
    }
  }
  return value;
}

std::optional<json::Value> design_base_value(const FolderWorker& worker, std::string_view key) {
  const FileRec* record = folder_index_record(worker.manifest, setting_file_path(key));
  if (record == nullptr || record->base.empty()) return std::nullopt;
  auto value = json_object_of(record->base);
  if (!value) return std::nullopt;
  if (is_design_key(key)) {
    for (const DesignCompanion& companion : kDesignCompanions) {
      const FileRec* piece = folder_index_record(worker.manifest, design_piece_path(key, companion.extension));
      if (piece == nullptr) continue;
      value->set(std::string(companion.member), strip_design_header(companion.extension, piece->base));
    }
  }
  return value;
}

void note_setting_files_read(FolderWorker& worker, std::string_view key, bool in_conflict) {
  for (const auto& [path, kind] : setting_key_files(key)) {
    const auto state = read_file_state(worker, worker.files_opened, path);
    if (!state) continue;
    record_read_file(worker, path, key, kind, *state, in_conflict ? std::string() : state->text);
  }
}

void take_in_design_file(FolderWorker& worker, std::string_view path, std::string_view key, std::string_view extension,
                         const FileReadState& file, int64_t now_ms) {
  if (!setting_in_folder(key)) return;
  const std::string json_path = setting_file_path(key);
  if (extension != "json" && !file_exists_in_folder(worker, json_path)) {
    note_refused_file(
        worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt, ProblemKind::FixThese,
        fmt::format(fmt::runtime(kDesignWithoutJsonMessage), quoted_in_message(path), quoted_in_message(json_path)),
        kDesignWithoutJsonFix, now_ms);
    return;
  }
  if (read_only_guard(worker, path, file, now_ms)) return;

  SettingFileRead read = read_setting_file(worker, key);
  if (!read) return;
  if (!read->has_value()) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                      ProblemKind::FixThese, read->error(), kDesignFileFix, now_ms);
    return;
  }
  json::Value& design = **read;
  const auto current = worker.model.settings.find(std::string(key));
  std::optional<json::Value> app_version;
  if (current != worker.model.settings.end()) app_version = design_compare_value(current->second.json);
  std::optional<json::Value> base_version = design_base_value(worker, key);
  if (base_version) base_version = design_compare_value(*base_version);
  const SettingFileDecision decision = decide_setting_file(app_version ? &*app_version : nullptr,
                                                           base_version ? &*base_version : nullptr,
                                                           design_compare_value(design));
  if (decision == SettingFileDecision::conflict) {
    // The edited file is kept as a copy, and the app's design is written over the files.
    // Without the copy the person's text would be lost, so the files then stay as they are.
    if (!note_conflict(worker.problems, worker.canonical_root, path, key, "conflict", now_ms)) return;
    if (!keep_undecoded_design_files(worker, key, path, now_ms)) return;
    note_setting_files_read(worker, key, true);
    worker.pending.settings.emplace(key);
    return;
  }
  // Every file of the design is written again from the data after this reading.
  if (!keep_undecoded_design_files(worker, key, std::nullopt, now_ms)) return;
  if (decision == SettingFileDecision::apply && !apply_setting_from_file(worker, path, key, std::move(design), now_ms)) {
    return;
  }
  // A problem one of the design's files left is settled by this reading of the whole design.
  for (const auto& [file_path, kind] : setting_key_files(key)) {
    clear_problem(worker.problems, "file:" + file_path);
    worker.refused_paths.erase(file_path);
  }
  note_setting_files_read(worker, key, false);
  worker.pending.settings.emplace(key);
}

}  // namespace tw::folder
