// What a round does with the files dropped into the folder's `_inbox/`: each file that has not
// changed for two seconds is imported (its sub-folder names the collection), then moved into
// `_inbox/imported/` under a name that starts with the import's date and time; when rows were
// left out, a report is written beside the moved file and a problem points at it until the
// person deletes the report. A file still being written waits for a later round, and in
// Read-only nothing is imported and a problem says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/folder/disk/records_import.h"

namespace tw::folder {

struct FolderWorker;

// One look into `_inbox/` (see the file comment); nothing happens when it is not a folder.
// `now_ms` is the current time (UTC ms), taken once by the caller. Sets `inbox_dirty` when a
// file was too young to import and clears it otherwise.
void handle_inbox(FolderWorker& worker, int64_t now_ms);

// The Markdown of a report file: "# Import of {source}", the counts, and the rows left out.
std::string import_report_text(const ImportReport& report);

// The name an imported file gets in `_inbox/imported/`: "2026-10-11 0700 a.csv" for a run at
// 2026-10-11T07:00Z, or with " {n}" after the time for the n-th file of that name (n from 2).
std::string imported_file_name(int64_t at_ms, std::string_view file_name, unsigned n = 1);

// The problem text for a report with rows left out: "{failed} of {rows} rows of {name} were not
// imported.".
std::string import_rows_problem_message(const ImportReport& report, std::string_view file_name);

}  // namespace tw::folder
