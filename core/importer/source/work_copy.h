// The work copy of the older app's database. The importer never opens the person's file in
// place and never reads from or writes into the app's import staging area (".local/import"),
// which holds the untouched original: the file and its -wal/-shm companions are copied as bytes
// into a work folder, and only that copy is read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/importer/source/import_error.h"

namespace tw::importer {

// True when a normal component ".local" of the path is directly followed by one "import", both
// compared in lower case (".LOCAL/Import" counts; ".local/imports" does not). Touches no file.
bool is_under_local_import(const std::filesystem::path& path);

// Copies `source` (and its "-wal" and "-shm" companions, removing stale ones in the work folder
// that the source no longer has) into `work_folder`, creating it, and gives the copy's path.
// The copy is then checked with SQLite's quick check: a copy torn because the older app was
// writing fails with "the copy of {} is damaged; close the older app and run import-v1 again."
// The source itself is never opened with SQLite.
ImportResult<std::filesystem::path> copy_to_work(const std::filesystem::path& source,
                                                 const std::filesystem::path& work_folder);

}  // namespace tw::importer
