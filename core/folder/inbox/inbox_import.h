// One import run: the rows of a file or folder of files (CSV or Markdown) matched to the entries
// they create or change, and every change applied as one undo group, so that one undo takes the
// whole import back. A row that cannot be applied is left out with its reason in the report and
// never stops the other rows; a dry run plans and counts the same way and writes nothing.
// Runs on the folder thread against the worker's model; writes only through apply_as_folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folder/disk/records_import.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {

struct FolderWorker;
struct InboxRow;

// What a run imports: a file or folder (absolute path), the collection asked for (--collection,
// or the `_inbox/` sub-folder a file was dropped in), and whether only to plan.
struct ImportRunRequest {
  std::filesystem::path source;
  std::optional<std::string> collection;
  bool dry_run = false;
};

// Runs the request (see the file comment). `now_ms` (UTC ms) is the report's `at`. Fails, with
// nothing read and nothing written, when the request's collection is unknown (“There is no
// collection "{}". `twk collections` lists them.”) or when nothing is at the source.
ImportResult run_import_request(FolderWorker& worker, const ImportRunRequest& request, int64_t now_ms);

// The collection `text` names in the worker's model: by id, else by name or folder name in any
// letter case (trimmed); collections in the Trash are never found. The first match in the
// model's fixed collection order wins.
std::optional<std::string> resolve_collection(const FolderWorker& worker, std::string_view text);

// One row's planned change: the entry it creates or changes and the commands, in order.
struct ImportRowChange {
  std::string label;
  std::string entry_id;
  std::vector<core::Command> commands;
  bool created = false;
};
// The row already says nothing the entry does not hold.
struct ImportRowUnchanged {};
// The row is left out: the message for the report (without the row's label).
struct ImportRowError {
  std::string message;
};
using ImportRowPlan = std::variant<ImportRowChange, ImportRowUnchanged, ImportRowError>;

// Plans one row against the worker's model; `request_collection` is the run's collection, when
// it names one. Changes nothing.
ImportRowPlan plan_import_row(const FolderWorker& worker, const InboxRow& row,
                              std::optional<std::string_view> request_collection);

}  // namespace tw::folder
