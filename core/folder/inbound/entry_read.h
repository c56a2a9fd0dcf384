// Reading an entry file back: a person (or an agent) edited, renamed, moved or added a Markdown
// file under "Collections/<folder>/", and the worker turns what they changed into one batch of
// commands applied as the folder actor. Each front-matter key and each document section is
// compared three ways: the file, the text the file and the data last agreed on (its base, kept in
// the manifest) and the entry as the app would write it now. Only what the file changed is taken;
// where both sides changed one key the later edit wins.
//
// The whole file is checked before anything is applied: a file that cannot be read whole (bad
// front matter, an unknown key, a value its property cannot take, an entry the folder must not
// change) leaves the data as it was, keeps the person's text and its old manifest record, and
// notes one problem under its path, so it is read again once it changes. A file whose changes
// cannot be merged is kept byte for byte as a conflict copy before the app's version is written
// over it. Runs on the folder thread; time is passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/inbound/read_common.h"
#include "core/folder/model/folder_model.h"
#include "core/json/value.h"

namespace tw::folder {

struct FolderWorker;

// One changed entry file as the dispatcher hands it over.
struct EntryFileInput {
  std::string_view path;    // folder-relative, "Collections/<folder>/<stem>.md"
  std::string_view folder;  // the collection folder name (the second path component)
  std::string_view stem;    // the file name without ".md"
  std::string_view text;    // decoded: bad UTF-8 as U+FFFD, no byte-order mark, "\n" line ends
  std::string_view sha256;  // of the raw bytes, 64 lower-case hex digits
  FileStamp stamp;          // modification time (ms since 1970) and length in bytes
};

// What became of the file.
enum class EntryReadOutcome : uint8_t {
  read,       // taken in (possibly with nothing to change); recorded as read, the entry written again
  conflict,   // not merged: the file kept as a conflict copy, recorded with no base, the app's version written
  refused,    // a problem under the file's path; nothing of it applied, its record left as it was
  read_only,  // the folder is Read-only: handed to the Read-only guard, nothing read
};

// A file moved or renamed away from its entry's file that could not be read where it went: the
// move is undone rather than taken as a delete, and this problem ("moved:" + the entry's old
// path) says so there. The first message is for a file put back at the old path, the second for
// one that could not be put back (the entry's file is then written again at the old path); both
// are filled with the path the file was moved to and the reason it could not be read.
inline constexpr std::string_view kMovedBackKeyPrefix = "moved:";
inline constexpr std::string_view kMovedBackMessage =
    "This file was moved to `{}`, but it could not be read there, so it was put back here and its entry stays where "
    "it was. What stopped it: {}";
inline constexpr std::string_view kMovedNotReadMessage =
    "This file was moved to `{}`, but it could not be read there, so its entry stays where it was and its file is "
    "written again here. What stopped it: {}";
// Follows the fix of the reason.
inline constexpr std::string_view kMovedBackFix = "Then move the file again.";

// A file's values taken over ones the app changed since the file was last written (both sides
// changed a key, or the file put back what it held before the app's change, as an editor that
// kept an older copy open does): the app's version of the entry is kept as a conflict copy with
// the word below, and this problem ("app-version:" + path) names the keys and the copy.
inline constexpr std::string_view kAppVersionKeyPrefix = "app-version:";
inline constexpr std::string_view kAppVersionWord = "app";
inline constexpr std::string_view kAppVersionMessage =
    "This file's {} replaced what the app had changed since the folder last wrote the file (both changed it, or an "
    "editor saved an older copy of the file). The app's version is kept in `{}`.";
inline constexpr std::string_view kAppVersionFix = "Copy what you want from it into the file, then delete the copy.";
// Keys both sides changed where the app's later edit stays: said in the file copy's problem,
// filled with the keys and "value was" or "values were".
inline constexpr std::string_view kKeptFromAppSentence = "The app changed {} after this file did, so the app's {} kept.";

// Reads one changed entry file back into the data; effects on the data (one batch as the folder
// actor, labelled with the path), the problem list, the manifest, the names index and the set of
// entries to write again. `now_ms` stamps problems and names conflict copies. `path` is
// "Collections/<folder>/<stem>.md", `folder` its second component and `stem` the file name
// without ".md"; `state` is the file as it was read once for this round.
EntryReadOutcome read_entry_file(FolderWorker& worker, std::string_view path, std::string_view folder,
                                 std::string_view stem, const FileReadState& state, int64_t now_ms);
// The same for a file given by its parts (bad bytes in it are taken as already decoded).
EntryReadOutcome read_entry_file(FolderWorker& worker, const EntryFileInput& file, int64_t now_ms);

// One front-matter value brought to the form in which file, base and current values are
// compared, so that layout alone never counts as a change: null for a missing key, an empty text
// (not for the title) or an empty list; numbers, checkboxes, dates and entry links in one
// written form each; tags, relations and media as a sorted list. A value that does not read as
// its kind stays as written. `zone` is the entry's stored time zone.
json::Value normalise_front_matter_value(const FolderModel& model, const FolderNames& names, const KeyRole& role,
                                         const json::Value& value, std::optional<std::string_view> zone);

// Raises or clears the "photos:<path>" and "links:<path>" problems from the texts of a read
// file's documents that matched no picture or no entry: items that begin with "![[" are photos,
// the rest links; repeats are dropped. An empty list clears its problem.
void report_unmatched_links(ProblemList& problems, std::string_view path, std::string_view entry_id,
                            std::span<const std::string> unmatched, int64_t now_ms);

}  // namespace tw::folder
