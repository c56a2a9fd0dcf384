// The records that carry an import between processes and into the folder's status: the request
// `twk import` files with the folder's owner, the report of one import run with the rows it left
// out, and the owner's answer. Writers give compact JSON with the keys in a fixed order; readers
// take the keys in any order, skip keys they do not know, and refuse a key given twice, a value
// of the wrong type or a missing required key with the JSON reader's own message. A reader gives
// a message only for such bad input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::folder {

// One row an import left out: its label (or the file name of a file that could not be read as
// rows) and why. JSON {"row", "message"}.
struct RowError {
  std::string row;
  std::string message;
  bool operator==(const RowError&) const = default;
};

// A report keeps at most this many row errors; `failed` goes on counting past it.
inline constexpr size_t kMaxRowErrors = 200;

// What `twk import` asks the folder's owner to import. JSON {"key", "source", "collection",
// "dryRun"}: "collection" written as null when none; a missing "collection" is none and a
// missing "dryRun" false; "key" and "source" are required.
struct ImportRequest {
  std::string key;                        // the owner's request key, which proves who asks
  std::string source;                     // relative to `_inbox/`
  std::optional<std::string> collection;  // the collection named with --collection
  bool dry_run = false;                   // plan and count only
  bool operator==(const ImportRequest&) const = default;
};

// What one import run did. JSON {"source", "dryRun", "rows", "created", "updated",
// "unchanged", "failed", "errors", "group", "movedTo", "at"}: "group" and "movedTo" are left out
// when none (null also reads as none); every other key is required.
struct ImportReport {
  std::string source;
  bool dry_run = false;
  uint64_t rows = 0;
  uint64_t created = 0;
  uint64_t updated = 0;
  uint64_t unchanged = 0;
  uint64_t failed = 0;
  std::vector<RowError> errors;          // the first kMaxRowErrors rows left out, in order found
  std::optional<std::string> group;      // the undo group, only when rows were applied
  std::optional<std::string> moved_to;   // where the imported file went, relative to the folder
  int64_t at = 0;                        // when the run started, UTC ms
  bool operator==(const ImportReport&) const = default;
};

// Counts one more row left out, and keeps its label and message while fewer than
// kMaxRowErrors are kept.
void add_row_error(ImportReport& report, std::string_view row, std::string_view message);

// The owner's answer to one request (the file `import-result-<id>.json`): the report, or the
// text of why the request was not served. JSON {"ok": report} or {"error": text}.
using ImportResult = std::expected<ImportReport, std::string>;

std::string write_import_request_json(const ImportRequest& request);
json::JsonResult<ImportRequest> import_request_from_json(std::string_view text);

std::string write_import_report_json(const ImportReport& report);
// Appends the report's compact JSON to `out`.
void write_import_report_json(std::string& out, const ImportReport& report);
// The report as a parsed document (same keys; objects in a document keep their keys sorted).
json::Value import_report_to_json(const ImportReport& report);
json::JsonResult<ImportReport> import_report_from_json(std::string_view text);
json::JsonResult<ImportReport> import_report_from_value(const json::Value& value);

std::string write_import_result_json(const ImportResult& result);
// An object whose "error" is a text is that refusal; otherwise its "ok" value (null when
// missing) must read as a report.
json::JsonResult<ImportResult> import_result_from_json(std::string_view text);

}  // namespace tw::folder
