// Conflict copies: when the worker is about to write over a folder file whose edit it could not
// take into the data (the folder is Read-only, both sides changed with no common earlier
// version, the file is the app's alone), it first keeps the person's bytes as a copy in
// `.tarnwick/conflicts` and notes a problem that names the copy. The worker never reads, records
// or removes a copy again; they stay until the person deletes them.
//
// Time is passed in (`now_ms`, milliseconds since 1970 UTC); nothing here reads a clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/worker/problems.h"

namespace tw::folder {

inline constexpr std::string_view kConflictsFolder = ".tarnwick/conflicts";

// The word that says the edit was not read because the folder is Read-only: its problem goes
// under "ignored:" + path, any other word's under "conflict:" + path.
inline constexpr std::string_view kReadOnlyWord = "ignored";

// The folder-relative path of a copy of `path` kept at `now_ms` with `word`:
// ".tarnwick/conflicts/<stem> <UTC time, colons as hyphens> <word>.<ext>", as in
// ".tarnwick/conflicts/_collection 2026-10-11T07-00-00Z ignored.json". The stem is the file name
// without its trailing ".md" and then ".json" endings and the extension "json" or "md"; a file
// with another extension (a design's ".css" or ".html") keeps it. `attempt` 0 gives that name;
// attempt n > 0 adds " <n + 1>" before the extension, for a copy made when the name is taken. A
// stem too long for the file system is cut, on a character boundary, so that the name and its
// temporary sibling's name fit.
std::string conflict_copy_path(std::string_view path, std::string_view word, int64_t now_ms, unsigned attempt = 0);

// Writes `bytes` into the conflicts folder as a copy named for `path` (conflict_copy_path, never
// over an earlier copy) and gives the copy's folder-relative path; notes no problem, which is the
// caller's to word. Used to keep a version that exists nowhere on disk, such as the data's
// version of an entry that a file's edit writes over. Nothing when `.tarnwick` or the conflicts
// folder is a symbolic link or the copy cannot be written.
std::optional<std::string> keep_conflict_copy(const std::filesystem::path& folder_root, std::string_view path,
                                              std::string_view bytes, std::string_view word, int64_t now_ms);

// Copies the file at folder-relative `path` (under the canonical `folder_root`) into the
// conflicts folder byte for byte, never over an earlier copy, and notes its problem (with `id`
// as the problem's id). Gives the copy's folder-relative path, or nothing, noting no problem,
// when the path is not plain, the file itself, `.tarnwick` or the conflicts folder is a symbolic
// link, either path leads out of the folder through one, or the file cannot be read or the copy
// written.
std::optional<std::string> note_conflict(ProblemList& problems, const std::filesystem::path& folder_root,
                                         std::string_view path, std::optional<std::string_view> id,
                                         std::string_view word, int64_t now_ms);

}  // namespace tw::folder
