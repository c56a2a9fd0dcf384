// The item writers of the folder write pass: for one collection, entry, sealed attachment copy,
// setting or chat they decide which files the item has now, where they go and what happens to
// the files it had before, and hand every write and removal to the file writer. None of them
// fails: what goes wrong with a file is a problem on the worker's list, and the pass goes on.
//
// An item's old file that the person edited and that was not read yet is never written over:
// outside Read-only it is handed to the reader of edited files and the item waits; in Read-only
// its text is set aside as an "ignored" conflict copy first. The pass calls each writer once per
// id, in byte order of the ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

// ---- Reading edited files back ----

// What became of an edited file handed to the reader.
enum class ReadBack : uint8_t {
  Read,        // its changes reached the data; the item is scheduled again by their log lines
  LeftUnread,  // nothing was read; the file and its item stay exactly as they are
};

// Reads one edited folder file back into the data. The reader of edited files is not part of
// this library yet, so for now every file is LeftUnread: the callers then neither read nor write
// the file or its item, and an edit that was not read is never lost.
ReadBack read_back_file(FolderWorker& worker, std::string_view path);

// What the unread-edit rule decided for an item's old file.
enum class EditGuard : uint8_t {
  Write,      // not edited, or (Read-only) the edit was set aside: write the item
  LeaveItem,  // edited and handed to the reader: leave the item for a later pass
};

// The rule every item writer applies to the old file the manifest knows for an item: an edited
// file outside Read-only is read back and the item left; in Read-only the edit is set aside as a
// conflict copy with the word "ignored" and the item is written.
EditGuard guard_unread_edit(FolderWorker& worker, std::string_view path, std::string_view item_id, int64_t now_ms);

// ---- What an item's files are now (pure decisions: item -> path and text) ----

// One file an item should have: where, its text, the kind and key the manifest records, and
// whether the written text is kept as the base of a later merge.
struct DueFile {
  std::string path;
  std::string text;
  FileKind kind = FileKind::Entry;
  std::string id;
  bool keep_base = false;
  bool operator==(const DueFile&) const = default;
};

// The collection's `_collection.json` and `_schema.md` (in that order; a file whose render gives
// nothing is left out), or nothing when the collection has no folder files (not kept in the
// database copy, not held, in the Trash, or no folder name free). Claims the folder name.
std::optional<std::vector<DueFile>> collection_files_due(FolderWorker& worker, std::string_view collection_id);

// The setting's files: one JSON file, or for a design key its JSON, HTML and CSS files (those it
// has a piece for); nothing when the setting is gone, protected or not valid.
std::optional<std::vector<DueFile>> setting_files_due(const FolderModel& model, std::string_view key);

// The plain chat file, or nothing for a chat that is gone, in the Trash or incognito.
std::optional<DueFile> chat_file_due(const FolderModel& model, std::string_view chat_id);

// ---- The writers, one item each ----

// Writes, moves or removes the collection's `_collection.json` and `_schema.md`, and puts the
// plain copies of the attachments its description links into the folder.
void write_collection_item(FolderWorker& worker, std::string_view collection_id, int64_t now_ms);

// Writes or removes the entry's sealed copy, then writes, moves or removes its plain file. A
// file removed by the person is noted in the missing-since map with `now_ms`; an entry whose new
// name is held by a file the folder does not know goes back into the worker's pending entries.
void write_entry_item(FolderWorker& worker, std::string_view entry_id, int64_t now_ms);

// Writes the sealed copy of one left-out attachment.
void write_sealed_attachment_item(FolderWorker& worker, std::string_view attachment_id);

// Writes or removes the setting's file, or a design's three files.
void write_setting_item(FolderWorker& worker, std::string_view key, int64_t now_ms);

// Writes the chat's plain file, or its sealed copy when it is one of `sealed_chats` (the sealed
// chats of this pass), and removes the other. Chat files are never read back, so an edited one
// goes like any other.
void write_chat_item(FolderWorker& worker, std::string_view chat_id, const IdSet& sealed_chats);

}  // namespace tw::folder
