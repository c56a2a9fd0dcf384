// `twk import PATH`: one CSV, Markdown file or folder of them imported as one undoable step by the
// folder's owner, exactly as if dropped into `_inbox/`. A live owner is handed the request
// through the folder's files; otherwise this process starts its own worker for the import.
// A real import (not a dry run) is held to the same mode check as any twk write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/folder/disk/records_import.h"
#include "core/folder/worker/requests.h"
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

// How long the command waits for the worker's report: TW_IMPORT_WAIT_SECS when it holds a whole
// number of seconds (0 included), else 600.
std::chrono::seconds import_wait();

// When the wait for the report ran out, the report of the folder's last import when it is this
// request's and stored rows: not a dry run, with a group, begun at or after `asked_at_ms` (UTC
// ms), of the asked source itself or, when `handed` to another owner, of its copy under
// `_inbox/.twk/<id>/`. The report names the asked source.
std::optional<folder::ImportReport> stored_import(const std::optional<folder::ImportReport>& last,
                                                  const folder::ImportAsk& ask, int64_t asked_at_ms, bool handed);

// The line on standard error for such an import: what is stored, that the folder catches up,
// and not to import the file again.
std::string late_import_line(const folder::ImportReport& report, std::chrono::seconds wait);

// The handler of `twk import PATH [--collection C] [--dry-run]`; prints the report.
Result<void> cmd_import(const std::filesystem::path& path, const std::optional<std::string>& collection, bool dry_run,
                        bool json);

}  // namespace tw::cli
