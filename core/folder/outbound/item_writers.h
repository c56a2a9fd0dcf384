// The item writers of the folder write pass: for one collection, entry, sealed attachment copy,
// setting or chat they decide which files the item has now, where they go and what happens to
// the files it had before, and hand every write and removal to the file writer. None of them
// fails: what goes wrong with a file is a problem on the worker's list, and the pass goes on.
//
// An item's old file that the person edited and that was not read yet is never written over:
// the writers ask the pass's unread-edit rule (`may_write_over`, `read_back_file`) first. The
// pass calls each writer once per id, in byte order of the ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

// ---- What an item's files are now (item -> paths and texts; nothing is written) ----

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
std::optional<std::vector<DueFile>> collection_files_due(const FolderModel& model, FolderNames& names,
                                                         std::string_view collection_id);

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
void write_sealed_attachment_item(FolderWorker& worker, std::string_view attachment_id, int64_t now_ms);

// Writes or removes the setting's file, or a design's three files.
void write_setting_item(FolderWorker& worker, std::string_view key, int64_t now_ms);

// Writes the chat's plain file, or its sealed copy when it is one of `sealed_chats` (the sealed
// chats of this pass), and removes the other. Chat files are never read back, so an edited one
// goes like any other.
void write_chat_item(FolderWorker& worker, std::string_view chat_id, const IdSet& sealed_chats, int64_t now_ms);

}  // namespace tw::folder
