#include "core/folder/worker/problems.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_dates.h"

namespace tw::folder {

std::string_view problem_kind_title(ProblemKind kind) { return kProblemKindTitles[static_cast<size_t>(kind)]; }

void note_problem(ProblemList& list, std::string_view key, ProblemKind kind, std::optional<std::string_view> path,
                  std::optional<std::string_view> id, std::string_view message, std::string_view fix, int64_t now_ms) {
  FolderProblem fresh{
      .message = std::string(message),
      .fix = std::string(fix),
      .path = path ? std::optional<std::string>(*path) : std::nullopt,
      .id = id ? std::optional<std::string>(*id) : std::nullopt,
      .at = std::max<int64_t>(now_ms, 0),
      .kind = kind,
  };
  if (auto it = list.by_key.find(key); it != list.by_key.end()) {
    // A problem keeps the time it was first noted for as long as it stays open, so renewing it
    // round after round neither moves its time nor rewrites the file.
    fresh.at = it->second.at;
    if (it->second == fresh) return;
    it->second = std::move(fresh);
  } else {
    list.by_key.emplace(std::string(key), std::move(fresh));
  }
  list.changed = true;
}

void clear_problem(ProblemList& list, std::string_view key) {
  if (auto it = list.by_key.find(key); it != list.by_key.end()) {
    list.by_key.erase(it);
    list.changed = true;
  }
}

void clear_problems_with_prefix(ProblemList& list, std::string_view prefix) {
  // Keys are in byte order, so every key with the prefix sits in one run starting here.
  auto it = list.by_key.lower_bound(prefix);
  while (it != list.by_key.end() && std::string_view(it->first).starts_with(prefix)) {
    it = list.by_key.erase(it);
    list.changed = true;
  }
}

const FolderProblem* find_problem(const ProblemList& list, std::string_view key) {
  auto it = list.by_key.find(key);
  return it == list.by_key.end() ? nullptr : &it->second;
}

std::vector<FolderProblem> sorted_problems(const ProblemList& list) {
  std::vector<FolderProblem> out;
  out.reserve(list.by_key.size());
  for (const auto& [key, problem] : list.by_key) out.push_back(problem);
  // Stable over key order; an absent path orders before every path, and paths compare by their
  // bytes (char_traits<char> compares as unsigned char).
  std::stable_sort(out.begin(), out.end(), [](const FolderProblem& a, const FolderProblem& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.path < b.path;
  });
  return out;
}

std::string problem_time_text(int64_t at_ms) { return date_text(at_ms, false, std::nullopt); }

std::string write_problems_file(std::span<const FolderProblem> sorted) {
  std::string out = "# Problems in your Tarnwick folder\n\n";
  if (sorted.empty()) {
    out += "Nothing to fix. Every edit in this folder is in the app.\n";
    return out;
  }
  out += "Tarnwick could not apply these edits, or needs your OK. Nothing here was lost: the file keeps your text.\n";
  std::optional<ProblemKind> section;
  for (const FolderProblem& problem : sorted) {
    if (section != problem.kind) {
      out += fmt::format("\n## {}\n\n", problem_kind_title(problem.kind));
      section = problem.kind;
    }
    const std::string when = problem_time_text(problem.at);
    if (problem.path) {
      out += fmt::format("- `{}`: {} {} ({})\n", *problem.path, problem.message, problem.fix, when);
    } else {
      out += fmt::format("- {} {} ({})\n", problem.message, problem.fix, when);
    }
  }
  return out;
}

ProblemsSave save_problems_file(ProblemList& list, const std::filesystem::path& folder_root) {
  const std::expected<std::filesystem::path, std::error_code> target =
      checked_folder_path(folder_root, kProblemsFilePath);
  // A person who deleted the file gets it back even when nothing changed since the last save.
  std::error_code ec;
  const bool missing =
      target && std::filesystem::symlink_status(*target, ec).type() == std::filesystem::file_type::not_found;
  if (list.saved && !list.changed && !missing) return ProblemsSave::Unchanged;
  if (!target) return ProblemsSave::Failed;
  // The flag is cleared only after the write: a failed write would otherwise leave a stale list
  // on disk (even "Nothing to fix.") until some later problem happened to change.
  if (!write_folder_file(folder_root, kProblemsFilePath, write_problems_file(sorted_problems(list)))) {
    return ProblemsSave::Failed;
  }
  list.changed = false;
  list.saved = true;
  return ProblemsSave::Written;
}

}  // namespace tw::folder
