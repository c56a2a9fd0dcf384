// The folder write pass: the one operation that brings the visible folder in line with the
// folder model. It takes the pending work the model collected (leaving a fresh record, so that
// changes arriving meanwhile wait for the next pass), fixes links to moved entries, recomputes
// which chats and attachments must stay sealed, and works the collections, entries, sealed
// attachment copies, settings and chats in byte order of their ids. It never fails: a file that
// cannot be written is a problem on the worker's list, and the pass goes on with the next item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/model/folder_model.h"

namespace tw::folder {

struct FolderWorker;
struct FolderNames;

// The ordered work of one pass, each list sorted byte for byte and free of repeats.
struct WritePassLists {
  std::vector<std::string> collections;
  std::vector<std::string> entries;
  std::vector<std::string> attachments;  // sealed attachment copies
  std::vector<std::string> settings;
  std::vector<std::string> chats;
  bool operator==(const WritePassLists&) const = default;
};

// Claims the folder names of the collections the database copy keeps, then the places of the
// entries the folder shows, each by creation time, then id, so that names do not depend on the
// order in which items were first asked for.
void refresh_names(const FolderModel& model, FolderNames& names);

// Steps up to the writing: takes the pending work, renames links, recomputes the sealed sets
// (removing sealed copies no longer due and updating the model's leave-out set) and, on a full
// rewrite, refreshes names and adds every item and every manifest record. Exposed so that the
// lists can be checked apart from the writers.
WritePassLists plan_write_pass(FolderWorker& worker, int64_t now_ms);

// One whole pass. `now_ms` stamps the problems it notes.
void write_folder(FolderWorker& worker, int64_t now_ms);

// What became of an edited file handed to `read_back_file`.
enum class ReadBack {
  read,      // handed to the reader of its kind, which took it in or noted why not
  not_read,  // unchanged, gone, not a file that is read, or one only the app writes
};

// Reads an edited folder file back into the data through the changed-path dispatch (the entry,
// collection, settings and design readers); the readers note their own problems. `now_ms`
// stamps them.
ReadBack read_back_file(FolderWorker& worker, std::string_view path, int64_t now_ms);

// The rule for a file the manifest knows that is about to be written over or removed. Edited
// and the folder not read-only: read back (then the new log lines are taken in) and the item is
// not written in this pass. Edited and read-only: the edit is set aside as an "ignored"
// conflict copy and the item is written, unless no copy could be made: then the file is left as
// the person wrote it. Otherwise: written. True when the item may be written.
bool may_write_over(FolderWorker& worker, std::string_view path, std::string_view id, int64_t now_ms);

}  // namespace tw::folder
