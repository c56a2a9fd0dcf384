// `twk import PATH`: one CSV, Markdown file or folder of them imported as one undoable step by the
// folder's owner, exactly as if dropped into `_inbox/`. A live owner is handed the request
// through the folder's files; otherwise this process starts its own worker for the import.
// A real import (not a dry run) is held to the same mode check as any twk write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/folder/disk/records_import.h"
#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::cli {

// The path made absolute against the current directory; as typed when that fails.
std::filesystem::path absolute_import_path(const std::filesystem::path& typed);

// Fails with "There is nothing at {path}." and the fix "Pass a .csv, a .md, or a folder of
// them." when nothing (following links) is at the absolute path.
Result<void> check_import_source(const std::filesystem::path& absolute);

// The report in JSON, with "undo": "twk undo {group}" exactly when it carries a group.
json::Value import_report_result(const folder::ImportReport& report);

// The handler of `twk import PATH [--collection C] [--dry-run]`; prints the report.
Result<void> cmd_import(const std::filesystem::path& path, const std::optional<std::string>& collection, bool dry_run,
                        bool json);

}  // namespace tw::cli
