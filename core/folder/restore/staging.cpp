#include "core/folder/restore/staging.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_dates.h"
#include "core/folder/format/entry_sections.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/thread/folder_handle.h"
#include "core/folder/worker/folder_config.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/item_places.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// The value of the first front-matter item named `name`, any letter case; null when none.
const json::Value* front_matter_item(const FrontMatter& items, std::string_view name) {
  for (const FrontPair& item : items) {
    if (names_equal_in_lower_case(item.key, name)) return &item.value;
  }
  return nullptr;
}

// The last "/"-separated part of a folder-relative path; nothing for an empty one.
std::optional<std::string> staged_file_name(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The new entry a file stands for when its front matter names an id the data does not know;
// nothing for a file whose front matter does not read or names no id.
struct StagedEntryId {
  std::string id;
  FrontMatter front;
};
std::optional<StagedEntryId> staged_entry_id(const std::string& bytes) {
  const FileText decoded = decode_file_text(bytes);
  const std::optional<FrontMatterSplit> split = split_front_matter(decoded.text);
  if (!split) return std::nullopt;
  auto front = parse_front_matter(split->front_matter);
  if (!front) return std::nullopt;
  const json::Value* id = front_matter_item(*front, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string_view trimmed = schema::trim_unicode_space(id->as_string());
  if (trimmed.empty()) return std::nullopt;
  return StagedEntryId{std::string(trimmed), std::move(*front)};
}

core::Command new_staged_entry(const StagedEntryId& found, const std::string& collection_id, std::string_view rel) {
  core::CreateEntry create;
  create.id = found.id;
  create.collection_id = collection_id;
  const json::Value* title = front_matter_item(found.front, "title");
  std::optional<std::string> title_text = title != nullptr ? yaml_scalar_to_text(*title) : std::nullopt;
  if (title_text) {
    create.title = std::move(*title_text);
  } else {
    create.title = staged_entry_title(staged_file_name(rel).value_or(std::string(rel)), found.id);
  }
  if (const json::Value* date = front_matter_item(found.front, "date")) {
    if (std::optional<std::string> date_text = yaml_scalar_to_text(*date)) {
      if (auto read = parse_folder_date(*date_text, std::nullopt)) {
        create.date = core::EntryDate{read->ms, std::nullopt, std::nullopt, read->all_day};
      }
    }
  }
  create.skip_default_children = true;
  return core::Command{std::move(create)};
}

// The bytes staged for the import. The import titles a file without a "title" by its whole
// stem, while the folder names an entry's file after its title with a tail of the id's digits
// when titles clash ("Groceries 3f9a.md"). Such a file's staged copy gets the title without that
// tail written into its front matter, as the folder's own reader of edited files takes it and
// as a new entry made for the file above is titled; every other file is staged as it is.
std::string staged_import_bytes(const std::string& bytes, std::string_view file_name) {
  const std::optional<StagedEntryId> found = staged_entry_id(bytes);
  if (!found || front_matter_item(found->front, "title") != nullptr) return bytes;
  std::string_view stem = file_name;
  if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  const std::string title = staged_entry_title(file_name, found->id);
  if (title == stem) return bytes;
  const FileText decoded = decode_file_text(bytes);
  const std::optional<FrontMatterSplit> split = split_front_matter(decoded.text);
  if (!split) return bytes;
  const size_t at = static_cast<size_t>(split->front_matter.data() - decoded.text.data());
  std::string out = decoded.text.substr(0, at);
  out += "title: ";
  out += yaml_scalar(title, false);
  out += '\n';
  out.append(decoded.text, at, std::string::npos);
  return out;
}

core::Actor restore_actor() { return core::Actor::user(std::string(kRestoreActorName)); }

}  // namespace

std::optional<std::string> entry_file_id(const std::string& bytes) {
  std::optional<StagedEntryId> found = staged_entry_id(bytes);
  if (!found) return std::nullopt;
  return std::move(found->id);
}

std::string staged_entry_title(std::string_view file_name, std::string_view id) {
  std::string_view stem = file_name;
  while (stem.size() >= 3 && stem.substr(stem.size() - 3) == ".md") stem.remove_suffix(3);
  return strip_id_suffix(stem, id);
}

std::expected<void, std::string> stage_entry_files(const std::shared_ptr<core::Engine>& engine,
                                                   const FolderSource& folder, const fs::path& staging,
                                                   const std::vector<EntryFileToStage>& files,
                                                   const std::vector<core::Command>& extra, RestoreReport& report) {
  if (files.empty()) return {};
  const core::Actor actor = restore_actor();
  auto snapshot = core::host_snapshot(*engine, actor);
  if (!snapshot) return std::unexpected(snapshot.error().message);
  std::unordered_set<std::string> known;
  known.reserve(snapshot->entries.size() + files.size());
  for (const core::EntryRow& entry : snapshot->entries) known.insert(entry.id);

  // Entries the data does not know yet are made first, so that the import updates an entry with
  // the file's own id instead of making one with a fresh id.
  std::vector<core::Command> new_entries;
  for (const EntryFileToStage& file : files) {
    const std::optional<std::string> bytes = folder.read_file(file.path);
    if (!bytes) continue;
    std::optional<StagedEntryId> found = staged_entry_id(*bytes);
    if (!found) continue;
    if (!known.insert(found->id).second) continue;
    new_entries.push_back(new_staged_entry(*found, file.collection_id, file.path));
  }
  if (!new_entries.empty()) {
    auto made = core::apply_commands(*engine, actor, std::nullopt, std::move(new_entries));
    if (!made) return std::unexpected(fmt::format("the entry files could not be read ({}).", made.error().message));
  }

  std::vector<core::Command> kept_extra;
  for (const core::Command& command : extra) {
    const std::optional<std::string> entry_id = core::command_entry_id(command);
    if (entry_id && known.contains(*entry_id)) kept_extra.push_back(command);
  }
  if (!kept_extra.empty()) {
    auto linked = core::apply_commands(*engine, actor, std::nullopt, std::move(kept_extra));
    if (!linked) report.files_skipped.push_back(fmt::format("Attachments: {}", linked.error().message));
  }

  // One stage folder per collection, numbered in the byte order of the collection ids.
  std::map<std::string, std::vector<const EntryFileToStage*>> groups;
  for (const EntryFileToStage& file : files) groups[file.collection_id].push_back(&file);
  std::vector<std::pair<std::string, fs::path>> stages;
  size_t n = 0;
  for (const auto& [collection_id, group] : groups) {
    const fs::path stage = staging / "stage" / std::to_string(n++);
    std::error_code ec;
    fs::create_directories(stage, ec);
    if (ec) return std::unexpected(ec.message());
    for (const EntryFileToStage* file : group) {
      const std::optional<std::string> name = staged_file_name(file->path);
      if (!name || !folder_join(folder.root(), file->path)) continue;
      // Read through the folder's view, so that a link in the folder can never bring in a file
      // from elsewhere on the computer.
      const std::optional<std::string> bytes = folder.read_file(file->path);
      if (!bytes) return std::unexpected(fmt::format("could not read {} ({}).", file->path, "it is not a readable file in the folder"));
      if (auto wrote = write_file_atomic(stage / *name, staged_import_bytes(*bytes, *name)); !wrote) {
        return std::unexpected(fmt::format("could not read {} ({}).", file->path, wrote.error().message()));
      }
    }
    stages.emplace_back(collection_id, stage);
  }

  // No data folder: the private worker only answers the imports, so it makes no database copy in
  // its folder and keeps no attachment store; the restore copies attachment files itself.
  FolderConfig config = FolderConfig::make(staging / "out", std::nullopt, false);
  config.actor_name = std::string(kRestoreActorName);
  config.watch = false;
  config.live = false;
  auto handle = start_folder_thread(*engine, std::move(config));
  if (!handle) return std::unexpected(handle.error().text());
  for (const auto& [collection_id, stage] : stages) {
    auto answer = ask_folder_thread(*handle, ImportAsk{stage, collection_id, false});
    if (!answer) {
      report.files_skipped.push_back(answer.error().text());
      continue;
    }
    report.files_read += answer->created + answer->updated + answer->unchanged;
    for (const RowError& row : answer->errors) report.files_skipped.push_back(fmt::format("{}: {}", row.row, row.message));
  }
  stop_folder_worker(std::move(*handle));
  return {};
}

Result<void> set_items_place(core::Engine& engine, const core::Actor& actor, const std::vector<RestorePlace>& items) {
  // The place is the person's own choice of where an item lives; the caller was checked by the
  // restore that planned these items.
  (void)actor;
  for (const RestorePlace& item : items) {
    const std::string_view kind = item.kind == core::ItemKind::Collection ? "collection" : "entry";
    auto set = engine.write([&](core::Connection& conn) -> Result<void> {
      return core::set_item_place(conn, kind, item.id, std::string_view("device"), {});
    });
    if (!set) return set;
  }
  return {};
}

}  // namespace tw::folder
