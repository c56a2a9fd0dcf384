/*
 * Gathers the settled files below `_inbox/`, sends each through the import, moves it aside and
 * records what went wrong. handle_inbox drives the round: it first clears problems whose report is
 * gone, then imports the candidates in path order, then removes emptied folders. What a round
 * learns is kept in the worker: its problem list, `last_import` and `inbox_dirty`. Two key shapes
 * tie problems to files, "ignored:" plus the file's path and "import:" plus the report's path, and
 * the code that clears a problem must build the same key as the code that noted it.
 */
#include "core/folder/inbox/inbox_round.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/layout.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbox/inbox_files.h"
#include "core/folder/inbox/inbox_import.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// A file younger than this may still be being written: it waits for a later round.
constexpr int64_t kInboxSettledMs = 2'000;

constexpr std::string_view kInboxMovedFolder = "imported";
// Where `twk import` hands sources to the owner; their import requests read them, not the inbox.
constexpr std::string_view kInboxHandedOverFolder = ".twk";

constexpr std::string_view kInboxReadOnlyMessage = "This file was not imported: the folder is Read-only.";
constexpr std::string_view kInboxReadOnlyFix = "Turn Read-only off to import it, or use `twk import`.";
constexpr std::string_view kInboxRowsFix =
    "The report lists each row and why. Fix them and drop just those rows in again; delete the report when done.";

struct InboxCandidate {
  fs::path path;
  std::optional<std::string> collection;  // the file's folder inside `_inbox/`
};

// Every settled file of the inbox, in path order; `fresh` tells whether one was too young.
std::vector<InboxCandidate> inbox_candidates(const fs::path& inbox, int64_t now_ms, bool& fresh) {
  std::vector<InboxCandidate> out;
  std::error_code ec;
  // An inbox that cannot be opened sets `ec`, so the loop never starts and the list stays empty.
  // An error later in the walk ends it, and the files found so far are still imported.
  fs::recursive_directory_iterator it(inbox, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& item = *it;
    std::error_code status_ec;
    // The link itself is looked at, not its target, so a symbolic link is neither a folder nor a
    // regular file here and is passed over.
    const fs::file_status status = item.symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      // Only the folder directly inside the inbox is closed to the walk; one of the same name
      // deeper down is entered.
      if (it.depth() == 0 && item.path().filename() == kInboxHandedOverFolder) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (inbox_file_name_skipped(valid_utf8_text(item.path().filename().string()))) continue;
    // The whole path below the inbox, with forward slashes: "Books" for `_inbox/Books/new.csv`,
    // "a/b" for `_inbox/a/b/x.csv`, and "." for a file directly in the inbox.
    const std::string folder = item.path().parent_path().lexically_relative(inbox).generic_string();
    if (folder == kInboxMovedFolder) continue;
    const std::optional<FileStamp> stamp = file_stamp(item.path());
    // At an age of 1'999 ms a file waits, at 2'000 ms it is taken. A modification time in the
    // future gives a negative age and waits too, and so does a file whose stamp cannot be read.
    if (!stamp || now_ms - stamp->mtime_ms < kInboxSettledMs) {
      fresh = true;
      continue;
    }
    InboxCandidate candidate{item.path(), std::nullopt};
    if (!folder.empty() && folder != ".") candidate.collection = valid_utf8_text(folder);
    out.push_back(std::move(candidate));
  }
  // A directory walk has no fixed order, and the order decides which of two files with the same
  // name gets the number 2 when moved.
  std::ranges::sort(out, {}, &InboxCandidate::path);
  return out;
}

// Clears the problems of reports the person has deleted.
void clear_deleted_report_problems(ProblemList& problems, const fs::path& folder_root) {
  // The keys are gathered first, so the map is not changed while it is being walked.
  std::vector<std::string> gone;
  for (const auto& [key, problem] : problems.by_key) {
    if (problem.kind != ProblemKind::ImportRows || !problem.path) continue;
    if (!folder_file_stamp(folder_root, *problem.path)) gone.push_back("import:" + *problem.path);
  }
  for (const std::string& key : gone) clear_problem(problems, key);
}

// Anything at the path counts, even a link that leads nowhere, and so does a path that cannot be
// joined to the root.
bool folder_path_taken(const FolderWorker& worker, std::string_view rel) {
  const std::optional<fs::path> full = folder_join(worker.root, rel);
  if (!full) return true;
  std::error_code ec;
  return fs::exists(fs::symlink_status(*full, ec));
}

// Moves the imported file under `_inbox/imported/`; its new folder-relative path, or nothing
// when it could not be moved (it is then removed, so it is not imported again).
std::optional<std::string> move_imported_file(FolderWorker& worker, const fs::path& path, std::string_view rel,
                                              int64_t at_ms) {
  const std::string folder = fmt::format("{}/{}", kInboxFolder, kInboxMovedFolder);
  if (const auto imported = checked_folder_path(worker.canonical_root, folder)) {
    std::error_code ec;
    fs::create_directories(*imported, ec);
  }
  const std::string name = valid_utf8_text(path.filename().string());
  std::string target;
  // The first try carries no number. If "2026-10-11 0700 new.csv" is there already, the next try
  // is "2026-10-11 0700 2 new.csv", and so on until a name is free.
  for (unsigned n = 1;; ++n) {
    target = fmt::format("{}/{}", folder, imported_file_name(at_ms, name, n));
    if (!folder_path_taken(worker, target)) break;
  }
  if (rename_folder_file(worker.canonical_root, rel, target, worker.retry_sleep)) return target;
  (void)remove_folder_file(worker.canonical_root, rel, worker.retry_sleep);
  return std::nullopt;
}

// The order matters: the import reads the file at its old path, the move then settles its new
// name, and only then can the report be named after it. An import that fails as a whole takes the
// same way, so its file leaves the inbox too.
void import_one_inbox_file(FolderWorker& worker, const InboxCandidate& candidate, int64_t now_ms) {
  const std::string rel = relative_path_in(worker.root, candidate.path).value_or("");
  if (worker.read_only) {
    note_problem(worker.problems, "ignored:" + rel, ProblemKind::ReadOnlyIgnored, rel, std::nullopt,
                 kInboxReadOnlyMessage, kInboxReadOnlyFix, now_ms);
    return;
  }
  clear_problem(worker.problems, "ignored:" + rel);

  ImportResult run = run_import_request(worker, ImportRunRequest{candidate.path, candidate.collection, false}, now_ms);
  ImportReport report;
  if (run) {
    report = std::move(*run);
  } else {
    // A failed run gives no report and so no time; this one also goes into the name of the moved
    // file.
    report.at = now_ms;
    // The file counts as the one row it could not give, so the problem never says "1 of 0 rows".
    report.rows = 1;
    add_row_error(report, rel, run.error());
  }
  report.source = rel;

  report.moved_to = move_imported_file(worker, candidate.path, rel, report.at);
  if (report.failed > 0) {
    // A file that could not be moved gets its report under its old path, such as
    // `_inbox/Runs.csv.report.md`, a name the candidate search passes over.
    const std::string report_path = fmt::format("{}.report.md", report.moved_to.value_or(rel));
    (void)write_folder_file(worker.canonical_root, report_path, import_report_text(report));
    const std::string name = valid_utf8_text(candidate.path.filename().string());
    note_problem(worker.problems, "import:" + report_path, ProblemKind::ImportRows, report_path, std::nullopt,
                 import_rows_problem_message(report, name), kInboxRowsFix, now_ms);
  }
  worker.last_import = std::move(report);
}

}  // namespace

std::string imported_file_name(int64_t at_ms, std::string_view file_name, unsigned n) {
  using namespace std::chrono;
  // A time before 1970 is raised to 0, so the name then starts with "1970-01-01 0000".
  const sys_time<milliseconds> at{milliseconds(std::max<int64_t>(at_ms, 0))};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  // Seconds are cut off, not rounded: 07:00:59.999 still gives "0700".
  const hh_mm_ss time{floor<minutes>(at - day)};
  const std::string stamp =
      fmt::format("{:04}-{:02}-{:02} {:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count());
  if (n <= 1) return fmt::format("{} {}", stamp, file_name);
  return fmt::format("{} {} {}", stamp, n, file_name);
}

std::string import_rows_problem_message(const ImportReport& report, std::string_view file_name) {
  return fmt::format("{} of {} rows of {} were not imported.", report.failed, report.rows, file_name);
}

std::string import_report_text(const ImportReport& report) {
  std::string out = fmt::format("# Import of {}\n\n{} rows read: {} new, {} changed, {} unchanged, {} left out.\n",
                                report.source, report.rows, report.created, report.updated, report.unchanged,
                                report.failed);
  // The list depends on the errors held, not on the `failed` count.
  if (report.errors.empty()) return out;
  out +=
      "\n## Rows left out\n\nFix them and drop the rows into `_inbox/` again (keep only these rows, so nothing is "
      "added twice).\n\n";
  for (const RowError& error : report.errors) out += fmt::format("- {}: {}\n", error.row, error.message);
  return out;
}

void handle_inbox(FolderWorker& worker, int64_t now_ms) {
  const fs::path inbox = worker.root / kInboxFolder;
  std::error_code ec;
  // A link named `_inbox` is not followed and counts as no folder.
  if (!fs::is_directory(fs::symlink_status(inbox, ec))) {
    worker.inbox_dirty = false;
    return;
  }
  // Done before the imports, so it judges only the problems of earlier rounds.
  clear_deleted_report_problems(worker.problems, worker.canonical_root);
  bool fresh = false;
  const std::vector<InboxCandidate> candidates = inbox_candidates(inbox, now_ms, fresh);
  for (const InboxCandidate& candidate : candidates) import_one_inbox_file(worker, candidate, now_ms);
  // Comes after the imports, because moving the files out is what empties their folders.
  if (const auto empty = find_empty_inbox_folders(inbox)) {
    for (const fs::path& folder : *empty) {
      std::error_code remove_ec;
      fs::remove(folder, remove_ec);  // refuses a folder that filled meanwhile
    }
  }
  // Only a file that was too young keeps this set; one held back by Read-only does not.
  worker.inbox_dirty = fresh;
}

}  // namespace tw::folder
