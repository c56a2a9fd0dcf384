// The small JSON records a visible folder keeps about itself in `.tarnwick` (`owner.lock`,
// `status.json`, `manifest.json`) and the desktop app's `files-here.json`, which this program
// only reads. Each file is one JSON object with camelCase keys written in a fixed order: the lock
// and the status indented (two blanks a level, "key": value, no line break at the end), the
// manifest compact with its paths in byte order. Readers skip keys they do not know and refuse a
// key given twice, a missing required key or a value of the wrong type (a negative or fractional
// count, an unknown enumeration name, a list where an object belongs) with the JSON reader's own
// message; the caller treats such a record like a missing file. A reader gives a message only
// for bad input. Writers expect valid UTF-8 texts; a status holding any other text is written as
// the empty text, which every reader takes for no status.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/folder/disk/records_import.h"
#include "core/folder/format/layout.h"
#include "core/json/error.h"

namespace tw::folder {

// The kind of program that holds a folder or wrote a record; in JSON its lower-case name.
// Everything this program writes carries Twk.
enum class OwnerKind : uint8_t { Desktop, Twk, Other };

// "desktop", "twk", "other".
std::string_view owner_kind_name(OwnerKind kind);
// The kind named exactly so (case matters); nothing for any other text.
std::optional<OwnerKind> owner_kind_from_name(std::string_view name);

// `owner.lock`: which process holds the folder. JSON {"owner", "pid", "token", "startedAt",
// "heartbeatAt", "procStart"}; "procStart" is left out when unknown and null reads as unknown.
struct OwnerLock {
  OwnerKind owner = OwnerKind::Twk;
  uint32_t pid = 0;
  std::string token;               // this holding's UUIDv7; a process knows its own lock by it
  int64_t started_at = 0;          // UTC ms
  int64_t heartbeat_at = 0;        // UTC ms, renewed while the holder lives
  std::optional<int64_t> proc_start;  // the holder's process start as the system counts it; only
                                      // ever compared with another reading of the same process
  bool operator==(const OwnerLock&) const = default;
};

// How many held-back deletions the status lists.
inline constexpr size_t kPausedExamplesLimit = 20;

// `status.json`: what the folder's owner is doing and has done. Sixteen keys in this order:
// "folder", "owner", "pid", "running", "readOnly", "files", "problems", "pausedDeletes", "seq",
// "lastSyncAt", "lastCopyAt", "handledRequest" (absent optional values written as null, and
// absent or null read as none; "owner" and the three after "seq" are the optional ones), then
// "tookOver", "cloudDrive", "pausedExamples", "lastImport", each left out when empty.
struct FolderStatus {
  std::string folder;
  std::optional<OwnerKind> owner;
  uint32_t pid = 0;
  bool running = false;
  bool read_only = false;
  uint64_t files = 0;           // records in the manifest
  uint64_t problems = 0;        // problems listed in problems.md
  uint64_t paused_deletes = 0;  // deletions held back for the person
  int64_t seq = 0;              // log position taken in
  std::optional<int64_t> last_sync_at;
  std::optional<int64_t> last_copy_at;
  std::optional<std::string> handled_request;
  std::string took_over;                     // empty: none
  std::string cloud_drive;                   // empty: none
  std::vector<std::string> paused_examples;  // at most kPausedExamplesLimit paths
  std::optional<ImportReport> last_import;
  bool operator==(const FolderStatus&) const = default;
};

// The paths of the first kPausedExamplesLimit paused deletes, which are kept by entry id: so the
// paths of the lowest entry ids, in id order.
template <class Compare>
std::vector<std::string> paused_examples(const std::map<std::string, std::string, Compare>& paused_by_entry_id) {
  std::vector<std::string> paths;
  for (const auto& [entry_id, path] : paused_by_entry_id) {
    if (paths.size() == kPausedExamplesLimit) break;
    paths.push_back(path);
  }
  return paths;
}

// One file the folder wrote or took in, as `manifest.json` records it. JSON {"id", "kind",
// "sha256", "mtime", "len", "base"}; a missing "base" reads as the empty text.
struct FileRec {
  std::string id;                 // the item the file shows
  FileKind kind = FileKind::Entry;
  std::string sha256;             // of the bytes last written or read, 64 lower-case hex digits
  int64_t mtime = 0;              // ms, as the file system reported it then; 0 when unread
  uint64_t len = 0;               // bytes
  std::string base;               // the text last agreed: the base of a later merge
  bool operator==(const FileRec&) const = default;
};

inline constexpr uint32_t kManifestVersion = 1;

// `manifest.json`: JSON {"version", "files"}, "files" an object from folder-relative path to
// FileRec. A path given twice is refused like any key given twice.
struct Manifest {
  uint32_t version = kManifestVersion;
  std::map<std::string, FileRec, std::less<>> files;  // byte order of paths
  bool operator==(const Manifest&) const = default;
};

// `files-here.json`, the desktop app's word on which attachment files it keeps only in the
// cloud. Every key may be absent: "mode" (text), "away" (list of texts, read as a set: repeats
// collapse), "sweep" (boolean).
struct FilesHere {
  std::string mode;
  std::set<std::string> away;
  bool sweep = false;
  bool operator==(const FilesHere&) const = default;
};

std::string write_owner_lock_json(const OwnerLock& lock);
json::JsonResult<OwnerLock> owner_lock_from_json(std::string_view text);

// The empty text when a text of the status is not valid UTF-8.
std::string write_folder_status_json(const FolderStatus& status);
json::JsonResult<FolderStatus> folder_status_from_json(std::string_view text);

std::string write_manifest_json(const Manifest& manifest);
// Appends the manifest's compact JSON to `out`.
void write_manifest_json(std::string& out, uint32_t version, const std::map<std::string, FileRec, std::less<>>& files);
json::JsonResult<Manifest> manifest_from_json(std::string_view text);

// The compact form, for tests and tools that make such a file.
std::string write_files_here_json(const FilesHere& files_here);
json::JsonResult<FilesHere> files_here_from_json(std::string_view text);
// The record of a file's bytes, or the empty record when there is no file or it does not read.
FilesHere files_here_or_empty(std::optional<std::string_view> bytes);
// How many entries `away` holds; nothing when it holds none.
std::optional<uint64_t> files_here_count(const FilesHere& files_here);
// The sign-out refusal: "1 file of this computer is kept only in the cloud ..." or
// "<count> files of this computer are kept only in the cloud ...".
std::string files_not_here_text(uint64_t count);

// Reads a whole file (platform::read_whole_file has this shape); tests pass their own.
using ReadWholeFile = std::function<std::expected<std::string, std::error_code>(const std::filesystem::path&)>;

inline constexpr std::string_view kFilesHereFile = "files-here.json";

// `status.json` of the visible folder; nothing when it is missing or does not read.
std::optional<FolderStatus> read_folder_status(const std::filesystem::path& visible_folder, const ReadWholeFile& read);
// `files-here.json` in `folder` (the app data folder, else the data folder); the empty record
// when it is missing or does not read.
FilesHere read_files_here(const std::filesystem::path& folder, const ReadWholeFile& read);

}  // namespace tw::folder
