// The owner's side of the folder's requests (worker/requests.h): two steps of the folder thread's
// main loop, each run once per pass and looking once into `.tarnwick` for request files. They
// never fail: every request is answered or, when its id is not plain, dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/folder/disk/records_import.h"

namespace tw::folder {

struct FolderWorker;

// Runs one round of the worker (full or not). Empty: folder_round untimed. The main loop passes
// its own, which times the round and notes a slow one.
using RequestRound = std::function<void(FolderWorker& worker, bool full)>;

// Serves `.tarnwick/sync-request` when there is one: removes it, runs a full round, keeps the
// request's trimmed text as the worker's handled request and writes the status.
void handle_sync_request(FolderWorker& worker, const RequestRound& round = {});

// Serves every `import-request-<id>.json` in `.tarnwick`, in name order: checks its key and that
// its source stays inside `_inbox`, imports it (then, unless a dry run, runs a round), writes
// `import-result-<id>.json` and the status. A request whose id holds anything but ASCII letters,
// digits and '-' is removed unanswered.
void handle_import_requests(FolderWorker& worker, const RequestRound& round = {});

// One import for the worker, as an import request or the starter's `Import` message has it
// done: runs it and, unless it is a dry run, keeps its report as the last import and runs a
// round (not full). The report, or the text of why nothing could be imported.
ImportResult serve_import(FolderWorker& worker, const std::filesystem::path& source,
                          const std::optional<std::string>& collection, bool dry_run, const RequestRound& round = {});

}  // namespace tw::folder
