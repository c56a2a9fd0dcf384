// Reads arbitrary bytes back as edited settings and design files: the input is cut at each
// "\n%%\n" into a settings file's text, then a design's JSON, markup and style sheet, which are
// put into a real folder beside a real engine whose account holds one setting and one design with
// their files' last written texts as bases. The readers must never crash, and what they leave
// must fit together: a file either has a problem under its path and the data keeps its value, or
// it is recorded with its bytes' digest, and a value that changed is the one the files hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/design_read.h"
#include "core/folder/inbound/read_common.h"
#include "core/folder/inbound/collection_read.h"
#include "core/folder/inbound/settings_read.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/json/tree.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "fuzz/scratch_files.h"

namespace {

using namespace tw;

constexpr int64_t kFuzzNow = 1760166000000;
constexpr std::string_view kFuzzDevice = "dev-fuzz";
constexpr std::string_view kPanelKey = "panel";
constexpr std::string_view kPanelPath = "Settings/panel.json";
constexpr std::string_view kDesignKey = "Design/Fz";
constexpr std::string_view kPanelValue = R"({"version":1,"width":200})";
constexpr std::string_view kDesignValue =
    R"({"contract":1,"css":"p { color: red; }\n","html":"<p>x</p>\n","kind":"skin","part":"feed.card",)"
    R"("place":{"kind":"theme"},"version":1})";

json::Value fuzz_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) std::abort();
  return tree->to_value(tree->root());
}

core::Actor fuzz_person() { return core::Actor::user(std::string(kFuzzDevice)); }

struct SettingsFuzzWorld {
  std::filesystem::path visible;
  std::optional<core::Engine> engine;
  folder::FolderWorker worker;

  SettingsFuzzWorld() {
    const std::filesystem::path scratch = scratch_folder("settings-file");
    ::setenv("XDG_DATA_HOME", (scratch / "xdg").c_str(), 1);
    visible = scratch / "Visible";
    std::filesystem::create_directories(visible / "Settings" / "Design");
    auto opened = core::Engine::open_at({scratch / "data", std::string(kFuzzDevice)});
    if (!opened) std::abort();
    engine.emplace(std::move(*opened));
    worker.config.folder = visible;
    worker.config.data_folder = scratch / "data";
    worker.root = visible;
    worker.canonical_root = std::filesystem::canonical(visible);
    worker.engine = &*engine;
    worker.actor = core::Actor::make(schema::ActorKind::Folder, "folder", std::string(kFuzzDevice));
    worker.retry_sleep = [](std::chrono::milliseconds) {};
    folder::listen_for_log_lines(worker);
    reset_setting(kPanelKey, kPanelValue);
    reset_setting(kDesignKey, kDesignValue);
    auto snapshot = core::host_snapshot(*engine, fuzz_person());
    if (!snapshot) std::abort();
    worker.model = folder::build_folder_model(std::move(*snapshot));
  }

  // Puts the setting back to its starting value when an earlier input changed it, so that every
  // input meets the same account.
  void reset_setting(std::string_view key, std::string_view value_text) {
    const json::Value value = fuzz_json(value_text);
    const auto found = worker.model.settings.find(std::string(key));
    if (found != worker.model.settings.end() && found->second.json == value) return;
    std::vector<core::Command> commands;
    commands.emplace_back(core::SetSetting{std::string(key), value});
    if (!core::apply_commands(*engine, fuzz_person(), std::nullopt, std::move(commands))) std::abort();
    folder::take_in_messages(worker);
  }

  // The manifest as the last write pass left it: every file of the two settings with its text as
  // written as the base; no problems, no pending work.
  void reset_folder_state() {
    // Each input starts with no conflict copies: the copies of earlier inputs, all made at the
    // same fixed time, would otherwise use up the names a copy may take.
    std::error_code ignored;
    std::filesystem::remove_all(visible / ".tarnwick" / "conflicts", ignored);
    worker.problems = {};
    worker.pending = {};
    worker.manifest = {};
    worker.refused_paths.clear();
    worker.read_only = false;
    auto record = [&](const std::string& path, folder::FileKind kind, std::string_view key, const std::string& text) {
      folder::folder_index_set(worker.manifest, path,
                               folder::FileRec{std::string(key), kind, std::string(64, '0'), 0, text.size(), text});
    };
    record(std::string(kPanelPath), folder::FileKind::Setting, kPanelKey,
           folder::setting_value_file_text(fuzz_json(kPanelValue)));
    for (const folder::DesignFile& file : folder::design_files(kDesignKey, fuzz_json(kDesignValue))) {
      record(file.path, file.kind, kDesignKey, file.text);
    }
  }

  const json::Value* setting(std::string_view key) const {
    const auto found = worker.model.settings.find(std::string(key));
    return found == worker.model.settings.end() ? nullptr : &found->second.json;
  }
};

std::vector<std::string_view> split_fuzz_input(std::string_view text) {
  constexpr std::string_view kCut = "\n%%\n";
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const size_t at = text.find(kCut);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + kCut.size());
  }
  parts.push_back(text);
  return parts;
}

// A file that was read either left a problem and the value as it was, or was recorded with the
// digest of its bytes.
void check_outcome(const folder::FolderWorker& worker, std::string_view path, const folder::FileReadState& state,
                   const json::Value& value_before, const json::Value* value_after) {
  const bool problem = folder::find_problem(worker.problems, "file:" + std::string(path)) != nullptr;
  const folder::FileRec* record = folder::folder_index_record(worker.manifest, path);
  const bool recorded = record != nullptr && record->sha256 == state.sha256;
  if (problem == recorded) std::abort();
  if (problem && (value_after == nullptr || !folder::json_values_equal(*value_after, value_before))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SettingsFuzzWorld world;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = split_fuzz_input(input);
  world.reset_setting(kPanelKey, kPanelValue);
  world.reset_setting(kDesignKey, kDesignValue);
  world.reset_folder_state();
  folder::FolderWorker& worker = world.worker;

  // The settings file.
  put_scratch_file(world.visible / "Settings" / "panel.json", parts[0]);
  if (auto state = folder::read_file_state(worker, worker.files_opened, kPanelPath)) {
    const json::Value before = *world.setting(kPanelKey);
    folder::read_settings_file(worker, kPanelPath, kPanelKey, *state, kFuzzNow);
    const json::Value* after = world.setting(kPanelKey);
    check_outcome(worker, kPanelPath, *state, before, after);
    auto parsed = json::Tree::parse(state->text);
    if (!folder::json_values_equal(*after, before) && (!parsed || !folder::json_values_equal(*after, parsed->to_value(parsed->root())))) {
      std::abort();
    }
  } else {
    std::abort();
  }

  // The design's three files; the style sheet is the one the person edited.
  const char* names[] = {"Fz.json", "Fz.html", "Fz.css"};
  for (size_t i = 0; i < 3; ++i) {
    const std::filesystem::path path = world.visible / "Settings" / "Design" / names[i];
    if (i + 1 < parts.size()) {
      put_scratch_file(path, parts[i + 1]);
    } else {
      std::filesystem::remove(path);
    }
  }
  const folder::SettingFileRead read = folder::read_setting_file(worker, kDesignKey);
  const bool has_json = parts.size() > 1;
  if (has_json != read.has_value()) std::abort();
  if (read && *read) {
    // Each piece whose file exists is that file's text without its header line.
    const char* members[] = {"html", "css"};
    const char* extensions[] = {"html", "css"};
    for (size_t i = 0; i < 2; ++i) {
      if (i + 2 >= parts.size()) continue;
      const json::Value* member = (**read).find(members[i]);
      const std::string want =
          folder::strip_design_header(extensions[i], folder::decode_file_text(parts[i + 2]).text);
      if (member == nullptr || !member->is_string() || member->as_string() != want) std::abort();
    }
  }
  if (parts.size() > 3) {
    const std::string css_path = folder::design_piece_path(kDesignKey, "css");
    if (auto state = folder::read_file_state(worker, worker.files_opened, css_path)) {
      const json::Value before = *world.setting(kDesignKey);
      folder::take_in_design_file(worker, css_path, kDesignKey, "css", *state, kFuzzNow);
      const json::Value* after = world.setting(kDesignKey);
      const bool problem = folder::find_problem(worker.problems, "file:" + css_path) != nullptr;
      if (problem && !folder::json_values_equal(*after, before)) std::abort();
      if (!folder::json_values_equal(*after, before) && (!read || !*read || !folder::json_values_equal(*after, **read))) {
        std::abort();
      }
    } else {
      std::abort();
    }
  }
  return 0;
}
