/*
 * Turns one edited file on disk into a read state, then settles what the worker remembers about
 * it. A reader gets the state from read_file_state, asks read_only_guard whether it may go on, and
 * ends in either record_read_file or note_refused_file. Those two undo each other: a refusal adds
 * a "file:" problem, a refused path and perhaps a held entry id, and a later good reading takes
 * them away again. The guard and the generated-file path queue ids on the pending work instead,
 * for a later write pass. Where a copy must be kept, it is made before any record changes.
 */
#include "core/folder/inbound/read_common.h"

#include <utility>

#include <fmt/format.h>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/utf8.h"

namespace tw::folder {

namespace {

constexpr std::string_view kNewFileIgnoredMessage = "This new file was not read: the folder is Read-only.";
constexpr std::string_view kNewFileIgnoredFix = "Turn Read-only off to read it, or delete the file.";
constexpr std::string_view kEditNotSetAsideMessage =
    "This file was edited, but the folder is Read-only and a copy of your text could not be kept in "
    "`.tarnwick/conflicts`, so the file is left as you wrote it and the app's version is not written.";
constexpr std::string_view kEditNotSetAsideFix =
    "Make sure `.tarnwick/conflicts` is a plain folder with room to write, or turn Read-only off to read the file.";

// The prefix carries its own colon, so "file:" and "Collections/Books/Dune.md" give
// "file:Collections/Books/Dune.md". Noting and clearing must spell the prefix alike, or the clear
// misses the open problem.
std::string path_problem_key(std::string_view prefix, std::string_view path) {
  std::string key(prefix);
  key += path;
  return key;
}

// "Collections/<folder>/<name>.md" other than a schema file: the file of one entry, whose id the
// write pass must hold back while the file has an open problem.
bool path_is_entry_file(std::string_view path) {
  // For "Collections/Books/Dune.md" the rest is "Books/Dune.md", the slash is at 5 and the name is
  // "Dune.md", which passes. "Collections/Dune.md" has no second slash and "Collections//Dune.md"
  // has an empty folder name, so both fail.
  constexpr std::string_view kTop = "Collections/";
  if (!path.starts_with(kTop)) return false;
  const std::string_view rest = path.substr(kTop.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view name = rest.substr(slash + 1);
  // A further slash means a deeper file, such as "Books/Old/Dune.md", which is not an entry's
  // place.
  return name.find('/') == std::string_view::npos && name.ends_with(".md") && name != kSchemaFileName;
}

}  // namespace

std::optional<FileReadState> read_file_state(const FolderWorker& worker, uint64_t& files_opened,
                                            std::string_view path) {
  const auto full = checked_folder_path(worker.canonical_root, path);
  if (!full) return std::nullopt;
  // Counted before the read, so a read that fails still counts, while a path turned down above
  // does not.
  ++files_opened;
  auto bytes = read_folder_bytes(worker.canonical_root, path);
  if (!bytes) return std::nullopt;
  // Taken after the read, so a write that lands meanwhile gives a newer stamp than the bytes
  // and the file is read again rather than passed over.
  const auto stamp = folder_file_stamp(worker.canonical_root, path);
  if (!stamp) return std::nullopt;
  FileText decoded = decode_file_text(*bytes);
  // UTF-8 is checked on the raw bytes: the decoded text already has U+FFFD in place of the bad
  // ones and would pass.
  return FileReadState{.text = std::move(decoded.text),
                       .sha256 = std::move(decoded.sha256),
                       .stamp = *stamp,
                       .bad_utf8 = !platform::is_valid_utf8(*bytes)};
}

void record_read_file(FolderWorker& worker, std::string_view path, std::string_view id, FileKind kind,
                      const FileReadState& state, std::string base) {
  clear_problem(worker.problems, path_problem_key("file:", path));
  clear_problem(worker.problems, path_problem_key("copy:", path));
  clear_problem(worker.problems, path_problem_key("ignored:", path));
  // The set compares with std::less<>, so find takes the string_view without building a string,
  // and the erase goes by iterator.
  if (const auto refused = worker.refused_paths.find(path); refused != worker.refused_paths.end()) {
    worker.refused_paths.erase(refused);
  }
  // Other kinds skip this, in step with note_refused_file, which holds an id just for an entry's
  // path.
  if (kind == FileKind::Entry) {
    worker.held_entries.erase(std::string(id));
    // The file and the data agree now; an older text is no longer what its editor holds.
    worker.bases_before.forget(std::string(path));
  }
  folder_index_set(worker.manifest, std::string(path),
                   FileRec{.id = std::string(id),
                           .kind = kind,
                           .sha256 = state.sha256,
                           .mtime = state.stamp.mtime_ms,
                           .len = state.stamp.len,
                           .base = std::move(base)});
  worker.manifest_changed = true;
  ++worker.files_read;
}

void note_refused_file(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                       std::string_view path, std::optional<std::string_view> id, ProblemKind kind,
                       std::string_view message, std::string_view fix, int64_t now_ms) {
  note_problem(problems, path_problem_key("file:", path), kind, path, id, message, fix, now_ms);
  // A path refused twice stays in the set once.
  refused.emplace(path);
  // The path decides here, not the problem's kind: a refused "_collection.json" lands in the
  // refused paths but its id is not held. A missing or empty id holds nothing.
  if (id && !id->empty() && path_is_entry_file(path)) held.emplace(*id);
}

void note_refused_file(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                       std::string_view path, std::optional<std::string_view> id, ProblemKind kind,
                       const EngineError& error, int64_t now_ms) {
  note_refused_file(problems, refused, held, path, id, kind, error.message, error.fix, now_ms);
}

bool read_only_guard(FolderWorker& worker, std::string_view path, const FileReadState& state, int64_t now_ms) {
  if (!worker.read_only) return false;
  const FileRec* known = folder_index_record(worker.manifest, path);
  if (known == nullptr) {
    note_problem(worker.problems, path_problem_key("ignored:", path), ProblemKind::ReadOnlyIgnored, path, std::nullopt,
                 kNewFileIgnoredMessage, kNewFileIgnoredFix, now_ms);
    return true;
  }
  // Changed as a copy and stored at the end, so an early return below leaves the manifest's record
  // as it was.
  FileRec record = *known;
  // Without a copy of the person's text, writing the app's version back would lose it.
  if (!set_read_only_edit_aside(worker, worker.problems, path, record.id, now_ms)) return true;
  // The id, kind and base stay: the edit was not taken in, so the base must not move to the edited
  // text.
  record.sha256 = state.sha256;
  record.mtime = state.stamp.mtime_ms;
  record.len = state.stamp.len;
  // A kind without a case queues nothing here, but its new digest and stamp are still stored
  // below.
  switch (record.kind) {
    case FileKind::Entry:
      worker.pending.entries.insert(record.id);
      break;
    case FileKind::Collection:
      worker.pending.collections.insert(record.id);
      break;
    case FileKind::Setting:
    case FileKind::DesignHtml:
    case FileKind::DesignCss:
      // A design's markup and style files belong to its setting, which writes all three.
      worker.pending.settings.insert(record.id);
      break;
    default:
      break;
  }
  // The record is moved from here, so its id has to be queued before this.
  folder_index_set(worker.manifest, std::string(path), std::move(record));
  worker.manifest_changed = true;
  return true;
}

bool set_read_only_edit_aside(const FolderWorker& worker, ProblemList& problems, std::string_view path,
                              std::string_view id, int64_t now_ms) {
  // Success returns at once, so the message below, that no copy could be kept, is noted just when
  // it is true.
  if (note_conflict(problems, worker.canonical_root, path, id, kReadOnlyWord, now_ms)) return true;
  note_problem(problems, path_problem_key("ignored:", path), ProblemKind::ReadOnlyIgnored, path, id,
               kEditNotSetAsideMessage, kEditNotSetAsideFix, now_ms);
  return false;
}

void rewrite_edited_generated_file(const FolderWorker& worker, PendingWork& pending, std::string_view path) {
  // The manifest's record decides, not the file's name; a path without a record queues nothing.
  const FileRec* record = folder_index_record(worker.manifest, path);
  if (record == nullptr) return;
  if (record->kind == FileKind::Schema) pending.collections.insert(record->id);
  if (record->kind == FileKind::Chat) pending.chats.insert(record->id);
}

bool file_exists_in_folder(const FolderWorker& worker, std::string_view path) {
  return folder_file_stamp(worker.canonical_root, path).has_value();
}

void note_copy_not_kept(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                        std::string_view path, std::optional<std::string_view> id, int64_t now_ms) {
  note_refused_file(problems, refused, held, path, id, ProblemKind::FixThese, kCopyNotKeptMessage, kCopyNotKeptFix,
                    now_ms);
}

bool keep_original_bytes(const FolderWorker& worker, ProblemList& problems, RefusedPaths& refused,
                         std::unordered_set<std::string>& held, std::string_view path,
                         std::optional<std::string_view> id, int64_t now_ms) {
  // Must come before the caller rewrites the file, while the raw bytes are still on disk.
  const auto copy = note_conflict(problems, worker.canonical_root, path, id, "original", now_ms);
  if (!copy) {
    note_copy_not_kept(problems, refused, held, path, id, now_ms);
    return false;
  }
  // This problem does not refuse the path: the file goes on to be read, and the note tells the
  // person where the copy is. fmt::runtime leaves the message to be checked when it runs, so a
  // second "{}" in it would throw here.
  note_problem(problems, fmt::format("conflict:{}", path), ProblemKind::Conflict, path, id,
               fmt::format(fmt::runtime(kOriginalBytesMessage), code_span(*copy)), kOriginalBytesFix, now_ms);
  return true;
}

}  // namespace tw::folder
