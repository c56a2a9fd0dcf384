/*
 * Answers the request files left in the dot folder. Both handlers read a file, remove it and then
 * act on it, and they write the status last, once the outcome is known. An import passes through
 * judge_import_request, where each refusal becomes an error text, and then through serve_import,
 * which runs it against the worker. Rounds go through the caller's function when one is given,
 * otherwise through folder_round.
 */
#include "core/folder/thread/request_serving.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/layout.h"
#include "core/folder/inbox/inbox_import.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/requests.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/utf8.h"
#include "core/platform/whole_file.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

void run_request_round(FolderWorker& worker, bool full, const RequestRound& round) {
  if (round) {
    round(worker, full);
  } else {
    folder_round(worker, full);
  }
}

// An empty id passes, since all_of holds for an empty range. Bytes outside ASCII fail every range,
// so accented letters are refused.
bool plain_request_id(std::string_view id) {
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The folder that holds the key import requests must carry: the app data folder, else the data
// folder; none when the worker was given neither.
std::optional<fs::path> request_key_folder(const FolderWorker& worker) {
  if (worker.config.app_data_folder) return worker.config.app_data_folder;
  return worker.config.data_folder;
}

// The request files in `.tarnwick`, by path (and so by id).
std::vector<ImportRequestFile> import_request_files(const fs::path& dot) {
  std::vector<ImportRequestFile> found;
  std::error_code ec;
  // The error_code forms report a missing or unreadable folder through ec instead of throwing.
  for (fs::directory_iterator it(dot, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto request = import_request_file(*it)) found.push_back(std::move(*request));
  }
  // A listing that broke off half way is dropped whole.
  if (ec) return {};
  // Directory iteration has no defined order, so sorting is what makes the serving order
  // predictable.
  std::ranges::sort(found, [](const ImportRequestFile& a, const ImportRequestFile& b) {
    return std::tie(a.path, a.key) < std::tie(b.path, b.key);
  });
  return found;
}

// The first failed check decides the answer: unreadable, then key, then source. A request with a
// wrong key therefore hears the same text whether or not its source exists.
ImportResult judge_import_request(FolderWorker& worker, const std::optional<ImportRequest>& request,
                                  const RequestRound& round) {
  if (!request) return std::unexpected(std::string(kUnreadableImportRequestText));
  std::optional<std::string> key;
  if (auto folder = request_key_folder(worker)) key = read_or_create_request_key(*folder, false);
  if (!key || !same_request_key(request->key, *key)) return std::unexpected(std::string(kWrongRequestKeyText));
  auto source = inbox_source_path(worker.root, request->source);
  if (!source) return std::unexpected(std::string(kSourceOutsideInboxText));
  return serve_import(worker, *source, request->collection, request->dry_run, round);
}

}  // namespace

void handle_sync_request(FolderWorker& worker, const RequestRound& round) {
  const std::string file = std::string(kDotFolder) + "/" + std::string(kSyncRequestFile);
  auto bytes = read_folder_bytes(worker.canonical_root, file);
  // Text that is not UTF-8 could not be named in status.json; its requester can never be
  // answered, so it is left for the person rather than served.
  if (!bytes || !platform::is_valid_utf8(*bytes)) return;
  (void)remove_folder_file(worker.canonical_root, file, worker.retry_sleep);
  run_request_round(worker, true, round);
  // Set only after the round, so no status names this request while its round is still running.
  // folder_round's own status write came too early to carry it, hence the write below.
  worker.handled_request = std::string(schema::trim_unicode_space(*bytes));
  write_folder_status(worker, worker.shared_status.get());
}

void handle_import_requests(FolderWorker& worker, const RequestRound& round) {
  const fs::path dot = worker.root / std::string(kDotFolder);
  for (const ImportRequestFile& found : import_request_files(dot)) {
    std::optional<ImportRequest> request;
    const std::string file = std::string(kDotFolder) + "/" + found.path.filename().string();
    if (auto bytes = read_folder_bytes(worker.canonical_root, file)) {
      // On a failed read or parse the request stays empty and still goes on to be answered as
      // unreadable.
      if (auto parsed = import_request_from_json(*bytes)) request = std::move(*parsed);
    }
    (void)remove_folder_file(worker.canonical_root, file, worker.retry_sleep);
    // A result file is named by the id; one that is not plain could name a place elsewhere.
    if (!plain_request_id(found.key)) continue;
    ImportResult result = judge_import_request(worker, request, round);
    (void)write_folder_file(worker.canonical_root,
                            std::string(kDotFolder) + "/" + std::string(kImportResultPrefix) + found.key + ".json",
                            write_import_result_json(result));
    write_folder_status(worker, worker.shared_status.get());
  }
}

ImportResult serve_import(FolderWorker& worker, const fs::path& source, const std::optional<std::string>& collection,
                          bool dry_run, const RequestRound& round) {
  ImportResult result = run_import_request(worker, ImportRunRequest{source, collection, dry_run}, worker_now_ms(worker));
  if (!dry_run) {
    // Kept before the round, so a status written during the round already sees this import. A
    // failed import leaves the earlier report in place, but the round below runs all the same.
    if (result) worker.last_import = *result;
    run_request_round(worker, false, round);
  }
  return result;
}

}  // namespace tw::folder
