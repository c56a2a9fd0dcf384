#include "core/folder/inbound/settings_read.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/worker_state.h"
#include "core/json/tree.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {

namespace {

constexpr std::string_view kSettingsFilePrefix = "Settings/";
constexpr std::string_view kSettingsFileSuffix = ".json";

// An integer-valued double that fits the integer's range, as that integer; the exact test keeps
// 2^53 + 1 and 2^53 apart, which a plain conversion to double would not.
bool float_equals_uint(double f, uint64_t u) {
  if (!(f >= 0.0) || f != std::floor(f) || f >= 18446744073709551616.0) return false;
  return static_cast<uint64_t>(f) == u;
}

bool float_equals_int(double f, int64_t i) {
  if (!(f >= -9223372036854775808.0) || f != std::floor(f) || f >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(f) == i;
}

bool same_numbers(const json::Value& a, const json::Value& b) {
  using Kind = json::Value::Kind;
  if (a.kind() == b.kind()) return a == b;
  if (a.kind() == Kind::Float) {
    return b.kind() == Kind::UInt ? float_equals_uint(a.as_float(), b.as_uint()) : float_equals_int(a.as_float(), b.as_int());
  }
  if (b.kind() == Kind::Float) return same_numbers(b, a);
  return false;  // a non-negative and a negative integer
}

}  // namespace

std::optional<std::string> settings_file_key(std::string_view path) {
  if (!path.starts_with(kSettingsFilePrefix) || !path.ends_with(kSettingsFileSuffix)) return std::nullopt;
  if (path.size() <= kSettingsFilePrefix.size() + kSettingsFileSuffix.size()) return std::nullopt;
  return std::string(path.substr(kSettingsFilePrefix.size(),
                                 path.size() - kSettingsFilePrefix.size() - kSettingsFileSuffix.size()));
}

bool same_json_value(const json::Value& a, const json::Value& b) {
  if (a.is_raw() || b.is_raw()) {
    json::Value expanded_a = a;
    json::Value expanded_b = b;
    json::expand_raw(expanded_a);
    json::expand_raw(expanded_b);
    if (expanded_a.is_raw() || expanded_b.is_raw()) return a == b;
    return same_json_value(expanded_a, expanded_b);
  }
  if (a.is_number() && b.is_number()) return same_numbers(a, b);
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const json::Array& left = a.as_array();
    const json::Array& right = b.as_array();
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      if (!same_json_value(left[i], right[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Members are held sorted by key, each key once, so equal objects line up member by member.
    const json::Object& left = a.as_object();
    const json::Object& right = b.as_object();
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
      if (left[i].first != right[i].first || !same_json_value(left[i].second, right[i].second)) return false;
    }
    return true;
  }
  return a == b;
}

void read_settings_file(FolderWorker& worker, std::string_view path, std::string_view key, const FileReadState& file,
                        int64_t now_ms) {
  if (!setting_in_folder(key)) {
    note_refused_file(worker, path, std::nullopt, ProblemKind::AppOnlyChange,
                      fmt::format(fmt::runtime(kAppOnlySettingMessage), key), kAppOnlySettingFix, now_ms);
    return;
  }
  auto tree = json::Tree::parse(file.text);
  if (!tree) {
    note_refused_file(worker, path, std::nullopt, ProblemKind::FixThese,
                      fmt::format(fmt::runtime(kSettingNotJsonMessage), tree.error().text()), kSettingNotJsonFix,
                      now_ms);
    return;
  }
  if (read_only_guard(worker, path, file, now_ms)) return;

  json::Value value = tree->to_value(tree->root());
  std::optional<json::Value> base;
  if (const FileRec* record = folder_index_record(worker.manifest, path); record != nullptr && !record->base.empty()) {
    if (auto base_tree = json::Tree::parse(record->base)) base = base_tree->to_value(base_tree->root());
  }
  const std::string setting_key(key);
  const auto current = worker.model.settings.find(setting_key);
  const bool has_current = current != worker.model.settings.end();

  bool apply = true;
  if (has_current && same_json_value(current->second.json, value)) {
    apply = false;
  } else if (has_current && !base) {
    // Both sides hold a version and nothing says which is newer: the person's text is kept as a
    // copy and the app's version is written over the file. Without the copy the person's text
    // would be lost, so the file then stays as it is and is tried again.
    if (!note_conflict(worker.problems, worker.canonical_root, path, key, "conflict", now_ms)) return;
    record_read_file(worker, path, key, FileKind::Setting, file, std::string());
    worker.pending.settings.insert(setting_key);
    return;
  } else if (base && same_json_value(*base, value)) {
    apply = false;  // the file is as last agreed: the difference is the app's
  }

  if (apply) {
    std::vector<core::Command> commands;
    commands.emplace_back(core::SetSetting{setting_key, std::move(value)});
    auto applied = apply_as_folder(worker, path, std::move(commands));
    if (!applied) {
      note_refused_file(worker, path, std::nullopt, ProblemKind::FixThese, applied.error(), now_ms);
      return;
    }
  }
  record_read_file(worker, path, key, FileKind::Setting, file, file.text);
  worker.pending.settings.insert(setting_key);
}

}  // namespace tw::folder
