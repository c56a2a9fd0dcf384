#include "core/folder/worker/conflict_copies.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_dates.h"
#include "core/folder/format/layout.h"

namespace tw::folder {
namespace {

// The longest copy name, in bytes: the file systems we write to take 255, and the write goes
// through a temporary sibling whose name is longer by "." and ".twk-tmp".
constexpr size_t kMaxCopyNameBytes = 255 - 9;
// Copies of one file with one word in one millisecond beyond this many are not made.
constexpr unsigned kMaxConflictAttempts = 1000;

struct ConflictStem {
  std::string_view stem;
  std::string_view ext;
};

ConflictStem conflict_stem_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".md") || name.ends_with(".json")) {
    const std::string_view ext = path.ends_with(".json") ? "json" : "md";
    while (name.ends_with(".md")) name.remove_suffix(3);
    while (name.ends_with(".json")) name.remove_suffix(5);
    return {name, ext};
  }
  // Any other kind of file (a design's css or html) keeps its own extension, so the copy opens
  // as what it is.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
    return {name.substr(0, dot), name.substr(dot + 1)};
  }
  return {name, "md"};
}

// The stem cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_conflict_stem(std::string_view stem, size_t limit) {
  if (stem.size() <= limit) return stem;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return stem.substr(0, end);
}

bool is_symlink_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// Anything at all at the path, a dangling link included. A path that cannot be looked at
// (`none`) counts as free: the write there then fails and says so.
bool copy_name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

}  // namespace

std::string conflict_copy_path(std::string_view path, std::string_view word, int64_t now_ms, unsigned attempt) {
  const ConflictStem parts = conflict_stem_of(path);
  std::string when = date_text(now_ms, false, std::nullopt);
  std::replace(when.begin(), when.end(), ':', '-');
  const std::string tail = attempt == 0 ? fmt::format(" {} {}.{}", when, word, parts.ext)
                                        : fmt::format(" {} {} {}.{}", when, word, attempt + 1, parts.ext);
  // A long file name plus the time and word could pass the file system's limit, and a copy
  // that cannot be written loses the person's text once the file is written over.
  const size_t room = tail.size() < kMaxCopyNameBytes ? kMaxCopyNameBytes - tail.size() : 0;
  return fmt::format("{}/{}{}", kConflictsFolder, cut_conflict_stem(parts.stem, room), tail);
}

std::optional<std::string> keep_conflict_copy(const std::filesystem::path& folder_root, std::string_view path,
                                              std::string_view bytes, std::string_view word, int64_t now_ms) {
  // The conflicts folder and the dot-folder above it must be real folders (or not there yet):
  // a link there, even one pointing inside the folder, would put the copy somewhere else.
  const std::filesystem::path conflicts = folder_root / std::string(kConflictsFolder);
  if (is_symlink_at(conflicts.parent_path()) || is_symlink_at(conflicts)) return std::nullopt;

  for (unsigned attempt = 0; attempt < kMaxConflictAttempts; ++attempt) {
    const std::string copy = conflict_copy_path(path, word, now_ms, attempt);
    const std::optional<std::filesystem::path> joined = folder_join(folder_root, copy);
    if (!joined) return std::nullopt;
    // An earlier copy made in the same millisecond is the person's too: never replace it. A
    // link or anything else at the name counts as taken as well.
    if (copy_name_taken(*joined)) continue;
    if (!write_folder_file(folder_root, copy, bytes)) return std::nullopt;
    return copy;
  }
  return std::nullopt;
}

std::optional<std::string> note_conflict(ProblemList& problems, const std::filesystem::path& folder_root,
                                         std::string_view path, std::optional<std::string_view> id,
                                         std::string_view word, int64_t now_ms) {
  // A link at the file's name is not followed, so a planted link cannot copy outside bytes in.
  const std::expected<std::string, std::error_code> bytes = read_folder_bytes(folder_root, path);
  if (!bytes) return std::nullopt;
  // The copy keeps the file's raw bytes: it exists so that nothing the person wrote is lost,
  // and a text that is not UTF-8 would lose characters if it were decoded first.
  const std::optional<std::string> copy = keep_conflict_copy(folder_root, path, *bytes, word, now_ms);
  if (!copy) return std::nullopt;

  const bool read_only = word == kReadOnlyWord;
  const std::string key = fmt::format("{}:{}", read_only ? "ignored" : "conflict", path);
  const std::string_view sentence =
      read_only ? "This file was edited, but the folder is Read-only, so the edit was not read. Your text is kept in"
                : "The app and this file both changed and there is no common earlier version, so nothing was "
                  "merged. The file's version is kept in";
  const std::string_view fix = read_only ? "Turn Read-only off and copy it back if you want it."
                                         : "Copy what you want from it into the entry, then delete the copy.";
  note_problem(problems, key, read_only ? ProblemKind::ReadOnlyIgnored : ProblemKind::Conflict, path, id,
               fmt::format("{} {}.", sentence, code_span(*copy)), fix, now_ms);
  return copy;
}

}  // namespace tw::folder
