// The folder's open problems: what the worker could not take in, write or decide alone, each
// under a key that names its subject (a prefix such as "write:" and a folder-relative path, or a
// fixed word such as "deletes"), so that the same trouble found again in a later round lands on
// the same entry instead of piling up. The list lives only in memory, on the folder thread; the
// person sees it as `.tarnwick/problems.md`, whose exact text is built here.
//
// Time is always passed in (`now_ms`, milliseconds since 1970 UTC): nothing here reads a clock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

// The section a problem is listed under; the order is the order of the sections in the file.
enum class ProblemKind : uint8_t {
  PausedDeletes,
  Conflict,
  CloudConflictCopy,
  AppOnlyChange,
  FixThese,
  ImportRows,
  TrashedButEdited,
  ReadOnlyIgnored,
  WriteFailed,
};

inline constexpr std::array<std::string_view, 9> kProblemKindTitles = {
    "Waiting for you: deletes",
    "Conflicts: pick a version",
    "Conflict copies from a cloud drive",
    "Changes only you can make, in the app",
    "Fix these",
    "Imports: rows not applied",
    "In the Trash, but the file was edited",
    "Ignored: the folder is Read-only",
    "Could not write",
};

// The section title of a kind, as `problems.md` shows it.
std::string_view problem_kind_title(ProblemKind kind);

// One open problem.
struct FolderProblem {
  std::string message;              // what went wrong, one or two sentences
  std::string fix;                  // what the person can do about it
  std::optional<std::string> path;  // folder-relative, '/'-separated
  std::optional<std::string> id;    // the entry or other item concerned
  int64_t at = 0;                   // when first noted, ms since 1970 UTC
  ProblemKind kind = ProblemKind::FixThese;
  bool operator==(const FolderProblem&) const = default;
};

// The worker's problem list: problems by key (in byte order of the keys), whether the list
// changed since `problems.md` was last saved, and whether it was ever saved. A new list is empty,
// unchanged and not yet saved: the file on disk may be an earlier worker's, which this list does
// not know.
struct ProblemList {
  std::map<std::string, FolderProblem, std::less<>> by_key;
  bool changed = false;
  bool saved = false;
};

// Notes or renews the problem under `key`. A key already on the list keeps the time it was first
// noted; when kind, path, id, message and fix are all as before, nothing changes (the changed
// flag is left as it is). A `now_ms` before 1970 counts as 0.
void note_problem(ProblemList& list, std::string_view key, ProblemKind kind, std::optional<std::string_view> path,
                  std::optional<std::string_view> id, std::string_view message, std::string_view fix, int64_t now_ms);

// Takes the problem with exactly this key off the list; marks the list changed only when it was
// there.
void clear_problem(ProblemList& list, std::string_view key);

// Takes off every problem whose key begins with `prefix` (turning Read-only off clears
// "ignored:"); marks the list changed only when one was there.
void clear_problems_with_prefix(ProblemList& list, std::string_view prefix);

// The problem under exactly this key, or null.
const FolderProblem* find_problem(const ProblemList& list, std::string_view key);

// Every open problem in the order of the file: by kind, then without a path before with one,
// paths in byte order, and otherwise in key order.
std::vector<FolderProblem> sorted_problems(const ProblemList& list);

// A problem's time as the file shows it: 2026-10-11T07:00:00Z, with ".250" before the Z only
// when the milliseconds are not zero; an instant out of range as its plain number.
std::string problem_time_text(int64_t at_ms);

// The full text of `problems.md` for problems already in the order of `sorted_problems`.
std::string write_problems_file(std::span<const FolderProblem> sorted);

// Where the file lives, relative to the folder root.
inline constexpr std::string_view kProblemsFilePath = ".tarnwick/problems.md";

enum class ProblemsSave : uint8_t {
  Unchanged,  // the list had not changed and the file was there: nothing written
  Written,
  Failed,  // the list stays marked changed, so the next save tries again
};

// Writes `problems.md` under `folder_root` (canonical, as the worker holds it) at the list's first
// save (so the file says what this worker's own list says, as `status.json` does, and never what
// an earlier worker left), when the list changed since the last save, or when the file is missing
// (a person deleted it, or the folder is new); an existing file is otherwise left as it is. Clears the changed flag only once the file is
// written. Never writes through a link that leads out of the folder.
ProblemsSave save_problems_file(ProblemList& list, const std::filesystem::path& folder_root);

}  // namespace tw::folder
