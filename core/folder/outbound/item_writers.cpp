#include "core/folder/outbound/item_writers.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/chat_file.h"
#include "core/folder/format/collection_file.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/schema_file.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/folder/worker/problems.h"

namespace tw::folder {

namespace {

constexpr std::string_view kTrashedButEditedMessage =
    "This entry left the folder in the app (Trash, or made private), but its file has edits that were not read.";
constexpr std::string_view kTrashedButEditedFix = "Restore the entry in the app and copy the text over, or delete this file.";

// The three files a design key may have, in the order they are looked at and written.
constexpr std::array<std::pair<FileKind, std::string_view>, 3> kDesignFileKinds = {{
    {FileKind::Setting, "json"},
    {FileKind::DesignHtml, "html"},
    {FileKind::DesignCss, "css"},
}};

// Whether any file (or folder, or link) is at the folder-relative path: a name the worker must
// not take for a new file. A path that is not plain or leads out of the folder counts as taken.
bool item_path_taken(const FolderWorker& worker, std::string_view rel) {
  if (batch_holds(worker, rel)) return true;
  if (worker.batch != nullptr) return folder_name_taken(*worker.batch->folders, rel) || !is_plain_relative_path(rel);
  const auto full = folder_join(worker.root, rel);
  if (!full) return true;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(*full, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The sealed path for an item among its candidates: its old sealed path when that is one of
// them, else the first the manifest does not know and where no file is.
std::string choose_sealed_path(const FolderWorker& worker, std::span<const std::string> candidates,
                               const std::optional<std::string>& old_path) {
  return pick_sealed_path(
      candidates, old_path ? std::optional<std::string_view>(*old_path) : std::nullopt,
      [&](std::string_view path) { return folder_index_record(worker.manifest, path) != nullptr; },
      [&](std::string_view path) { return item_path_taken(worker, path); });
}

// Whether the collection keeps its folder and its two files: kept in the database copy (held,
// open to AI, not Hidden, not placed out) and not in the Trash.
bool collection_has_files(const FolderModel& model, std::string_view collection_id) {
  if (!collection_in_database_copy(model, collection_id)) return false;
  const auto found = model.collections.find(std::string(collection_id));
  return found != model.collections.end() && !found->second.deleted_at;
}

bool differ_only_in_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Moves an entry's file to its new name by a rename, so that the file is not deleted and made
// anew; the record (with its merge base) moves with it either way, so an unchanged text is not
// written again and a later merge still has its base.
void move_entry_file(FolderWorker& worker, const std::string& old_path, const std::string& new_path) {
  if (batch_holds(worker, old_path) || batch_holds(worker, new_path)) put_batch_in_place(worker);
  const auto from = folder_join(worker.root, old_path);
  const auto to = folder_join(worker.root, new_path);
  // Only a plain file is moved: a link the person put at the old name stays where it is.
  if (from && to && folder_file_stamp(worker.canonical_root, old_path) &&
      rename_folder_file(worker.canonical_root, old_path, new_path, worker.retry_sleep)) {
    remove_empty_parent(worker, *from);
  }
  if (auto record = folder_index_remove(worker.manifest, old_path)) {
    folder_index_set(worker.manifest, new_path, std::move(*record));
  }
  worker.manifest_changed = true;
}

// Takes a chat's plain file away whether or not the person edited it (chat files are never read
// back). Its seal-cache line is kept: the chat's sealed copy may still rely on it.
void remove_plain_chat_file(FolderWorker& worker, const std::string& path, bool tidy_parent) {
  if (batch_holds(worker, path)) put_batch_in_place(worker);
  if (const auto full = folder_join(worker.root, path);
      full && remove_folder_file(worker.canonical_root, path, worker.retry_sleep) && tidy_parent) {
    remove_empty_parent(worker, *full);
  }
  folder_index_remove(worker.manifest, path);
  worker.manifest_changed = true;
}

void write_due_files(FolderWorker& worker, const std::vector<DueFile>& files, int64_t now_ms) {
  for (const DueFile& file : files) {
    write_folder_file(worker, file.path, file.text, file.kind, file.id, file.keep_base, now_ms);
  }
}

void write_sealed_entry_copy(FolderWorker& worker, std::string_view entry_id, int64_t now_ms) {
  const std::string id(entry_id);
  if (!worker.config.sealer || !entry_held_back(worker.model, id)) {
    remove_item_file(worker, FileKind::Sealed, id);
    return;
  }
  write_item_attachments(worker, id, now_ms);
  const auto entry = worker.model.entries.find(id);
  if (entry == worker.model.entries.end()) return;
  const auto folder = collection_folder_name(worker.names, worker.model, entry->second.collection_id);
  if (!folder) return;
  const auto old_path = folder_index_lookup(worker.manifest, FileKind::Sealed, id);
  const auto candidates = sealed_entry_candidates(*folder, entry->second.date_start, id);
  const std::string path = choose_sealed_path(worker, candidates, old_path);
  const auto text = render_entry_file(worker.model, worker.names, id, folder_picture_names(worker), true);
  if (!text) return;
  write_sealed_file(worker, FileKind::Sealed, id, path,
                    old_path ? std::optional<std::string_view>(*old_path) : std::nullopt, *text, now_ms);
}

void write_plain_entry_file(FolderWorker& worker, const std::string& id, int64_t now_ms) {
  const auto old_path = folder_index_lookup(worker.manifest, FileKind::Entry, id);
  if (!entry_in_folder(worker.model, id)) {
    folder_index_forget(worker.names, id);
    if (!old_path) return;
    if (file_state(worker, *old_path, now_ms) == FileState::Edited) {
      // The edit was never read: the file stays for the person, the manifest lets it go.
      folder_index_remove(worker.manifest, *old_path);
      worker.manifest_changed = true;
      note_problem(worker.problems, "file:" + *old_path, ProblemKind::TrashedButEdited, *old_path, id,
                   kTrashedButEditedMessage, kTrashedButEditedFix, now_ms);
    } else {
      remove_folder_file(worker, *old_path);
    }
    return;
  }
  if (worker.held_entries.contains(id)) return;
  const auto new_path = entry_file_path(worker.names, worker.model, id);
  if (!new_path) return;

  bool write_now = false;
  if (old_path) {
    const FileState state = file_state(worker, *old_path, now_ms);
    if (state == FileState::Edited) {
      if (!may_write_over(worker, *old_path, id, now_ms)) return;
    } else if (state == FileState::Unknown && !item_path_taken(worker, *old_path)) {
      // The person removed the file; what that means is the round's question.
      worker.missing_since.try_emplace(*old_path, now_ms);
      return;
    }
    write_now = *old_path == *new_path;
  }
  if (!write_now && folder_index_record(worker.manifest, *new_path) == nullptr && item_path_taken(worker, *new_path) &&
      !(old_path && differ_only_in_ascii_case(*old_path, *new_path))) {
    // A file the folder does not know already has the entry's new name: it is the person's.
    if (!worker.read_only && read_back_file(worker, *new_path, now_ms) == ReadBack::read) take_in_messages(worker);
    if (folder_index_record(worker.manifest, *new_path) != nullptr || item_path_taken(worker, *new_path)) {
      worker.pending.entries.insert(id);
      folder_index_forget(worker.names, id);
      return;
    }
  }

  if (const auto source = attachment_source_folder(worker.config)) {
    for (const std::string& attachment_id : entry_attachments(worker.model, id)) {
      copy_attachment_plain(worker, attachment_id, *source);
    }
  }
  write_item_attachments(worker, id, now_ms);
  const auto text = render_entry_file(worker.model, worker.names, id, folder_picture_names(worker), false);
  if (!text) return;
  if (old_path && *old_path != *new_path) move_entry_file(worker, *old_path, *new_path);
  write_folder_file(worker, *new_path, *text, FileKind::Entry, id, true, now_ms);
}

void write_design_item(FolderWorker& worker, const std::string& key, int64_t now_ms) {
  for (const auto& [kind, extension] : kDesignFileKinds) {
    const std::string path = kind == FileKind::Setting ? setting_file_path(key) : design_piece_path(key, extension);
    const auto known = folder_index_lookup(worker.manifest, kind, key);
    if (!known || *known != path) continue;
    // Read-only sets the edit aside and goes on; otherwise the key waits for the read-back.
    if (!may_write_over(worker, path, key, now_ms)) return;
  }
  const auto due = setting_files_due(worker.model, key);
  if (due) write_due_files(worker, *due, now_ms);
  for (const auto& [kind, extension] : kDesignFileKinds) {
    bool still_due = false;
    if (due) {
      for (const DueFile& file : *due) still_due = still_due || file.kind == kind;
    }
    if (still_due) continue;
    // A file that is not exactly as written is the person's now: it stays.
    if (const auto known = folder_index_lookup(worker.manifest, kind, key)) remove_written_file(worker, *known);
  }
}

}  // namespace

std::optional<std::vector<DueFile>> collection_files_due(const FolderModel& model, FolderNames& names,
                                                         std::string_view collection_id) {
  if (!collection_has_files(model, collection_id)) return std::nullopt;
  const auto folder = collection_folder_name(names, model, collection_id);
  if (!folder) return std::nullopt;
  std::vector<DueFile> files;
  const std::string id(collection_id);
  if (auto text = render_collection_file(model, id)) {
    files.push_back({collection_file_path(*folder), std::move(*text), FileKind::Collection, id, true});
  }
  if (auto text = write_schema_md(model, id)) {
    files.push_back({schema_file_path(*folder), std::move(*text), FileKind::Schema, id, false});
  }
  return files;
}

std::optional<std::vector<DueFile>> setting_files_due(const FolderModel& model, std::string_view key) {
  if (!setting_in_folder(key)) return std::nullopt;
  const auto found = model.settings.find(std::string(key));
  if (found == model.settings.end()) return std::nullopt;
  std::vector<DueFile> files;
  if (is_design_key(key)) {
    for (DesignFile& file : design_files(key, found->second.json)) {
      files.push_back({std::move(file.path), std::move(file.text), file.kind, std::string(key), true});
    }
    return files;
  }
  files.push_back(
      {setting_file_path(key), setting_value_file_text(found->second.json), FileKind::Setting, std::string(key), true});
  return files;
}

std::optional<DueFile> chat_file_due(const FolderModel& model, std::string_view chat_id) {
  auto path = chat_file_path(model, chat_id);
  if (!path) return std::nullopt;
  auto text = chat_file_text(model, chat_id);
  if (!text) return std::nullopt;
  return DueFile{std::move(*path), std::move(*text), FileKind::Chat, std::string(chat_id), false};
}

void write_collection_item(FolderWorker& worker, std::string_view collection_id, int64_t now_ms) {
  const std::string id(collection_id);
  const auto old_collection = folder_index_lookup(worker.manifest, FileKind::Collection, id);
  const auto old_schema = folder_index_lookup(worker.manifest, FileKind::Schema, id);
  if (!collection_has_files(worker.model, id)) {
    if (old_collection) remove_folder_file(worker, *old_collection);
    if (old_schema) remove_folder_file(worker, *old_schema);
    return;
  }
  const auto due = collection_files_due(worker.model, worker.names, id);
  if (!due) return;
  const auto folder = collection_folder_name(worker.names, worker.model, id);
  const std::string new_collection = collection_file_path(*folder);
  const std::string new_schema = schema_file_path(*folder);
  if (old_collection) {
    if (!may_write_over(worker, *old_collection, id, now_ms)) return;
    if (*old_collection != new_collection) remove_folder_file(worker, *old_collection);
  }
  // `_schema.md` is never read back, so its edits are not looked for.
  if (old_schema && *old_schema != new_schema) remove_folder_file(worker, *old_schema);
  write_due_files(worker, *due, now_ms);
  if (const auto source = attachment_source_folder(worker.config)) {
    for (const std::string& attachment_id : collection_description_attachments(worker.model, id)) {
      copy_attachment_plain(worker, attachment_id, *source);
    }
  }
}

void write_entry_item(FolderWorker& worker, std::string_view entry_id, int64_t now_ms) {
  const std::string id(entry_id);
  write_sealed_entry_copy(worker, id, now_ms);
  write_plain_entry_file(worker, id, now_ms);
}

void write_sealed_attachment_item(FolderWorker& worker, std::string_view attachment_id, int64_t now_ms) {
  write_attachment_sealed(worker, attachment_id, now_ms);
}

void write_setting_item(FolderWorker& worker, std::string_view key, int64_t now_ms) {
  const std::string setting_key(key);
  if (is_design_key(setting_key)) {
    write_design_item(worker, setting_key, now_ms);
    return;
  }
  const auto old_path = folder_index_lookup(worker.manifest, FileKind::Setting, setting_key);
  const auto due = setting_files_due(worker.model, setting_key);
  if (!due) {
    if (old_path) remove_folder_file(worker, *old_path);
    return;
  }
  if (old_path && !may_write_over(worker, *old_path, setting_key, now_ms)) return;
  write_due_files(worker, *due, now_ms);
}

namespace {

// Two chats of one day and title whose ids end in the same four digits would share one file,
// and the later write would take the other's file away: the chat that finds its path recorded
// for another chat takes a longer id tail instead, as entries do.
std::string free_chat_path(const FolderWorker& worker, std::string path, std::string_view chat_id) {
  auto taken_by_another = [&](const std::string& candidate) {
    const FileRec* rec = folder_index_record(worker.manifest, candidate);
    return rec != nullptr && rec->id != chat_id;
  };
  auto tail_of = [&](size_t digits) {
    std::string tail(1, ' ');
    tail += id_hex_tail(chat_id, digits);
    tail += ".md";
    return tail;
  };
  const std::string short_tail = tail_of(4);
  if (!taken_by_another(path) || !path.ends_with(short_tail)) return path;
  const std::string stem = path.substr(0, path.size() - short_tail.size());
  for (size_t digits : {8, 12, 32}) {
    std::string longer = stem;
    longer += tail_of(digits);
    if (!taken_by_another(longer)) return longer;
  }
  return path;
}

}  // namespace

void write_chat_item(FolderWorker& worker, std::string_view chat_id, const IdSet& sealed_chats, int64_t now_ms) {
  const std::string id(chat_id);
  // Chats are never read back: a plain chat file goes even when the person edited it.
  const auto old_path = folder_index_lookup(worker.manifest, FileKind::Chat, id);
  if (sealed_chats.contains(id)) {
    if (old_path) remove_plain_chat_file(worker, *old_path, true);
    const auto chat = worker.model.chats.find(id);
    const bool shown = chat != worker.model.chats.end() && !chat->second.deleted_at && !chat->second.incognito;
    if (!shown || !worker.config.sealer) {
      remove_item_file(worker, FileKind::SealedChat, id);
      return;
    }
    const auto old_sealed = folder_index_lookup(worker.manifest, FileKind::SealedChat, id);
    const auto candidates = sealed_chat_candidates(chat->second.created_at, id);
    const std::string path = choose_sealed_path(worker, candidates, old_sealed);
    if (const auto text = sealed_chat_text(worker.model, id)) {
      write_sealed_file(worker, FileKind::SealedChat, id, path,
                        old_sealed ? std::optional<std::string_view>(*old_sealed) : std::nullopt, *text, now_ms);
    }
    return;
  }
  remove_item_file(worker, FileKind::SealedChat, id);
  auto due = chat_file_due(worker.model, id);
  if (due) due->path = free_chat_path(worker, std::move(due->path), id);
  if (old_path && (!due || due->path != *old_path)) remove_plain_chat_file(worker, *old_path, false);
  if (due) write_folder_file(worker, due->path, due->text, FileKind::Chat, id, false, now_ms);
}

}  // namespace tw::folder
