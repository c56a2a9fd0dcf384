// Requests between processes that share one visible folder. One process owns the folder (its
// live lock is in `.tarnwick/owner.lock`); any other asks it through files in `.tarnwick`: a sync
// request (`sync-request`, answered through `handledRequest` in `status.json`) or an import
// request (`import-request-<id>.json`, answered by `import-result-<id>.json`). An import request
// must carry the key kept in `folder-request.key` in the account's app data folder, so only a
// process that can read the account's own files can make the owner import, and it may only name
// a file the requester copied under `_inbox/.twk/<id>/`.
//
// The requester side polls every 50 ms; its clocks, its sleep and the process check are
// injectable so tests play the owner between two polls instead of waiting. The owner serves them
// in two steps of the folder thread's main loop (thread/request_serving.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"
#include "core/folder/worker/folder_config.h"
#include "core/platform/clock.h"

namespace tw::folder {

struct FolderWorker;

inline constexpr std::string_view kSyncRequestFile = "sync-request";
inline constexpr std::string_view kRequestKeyFile = "folder-request.key";
inline constexpr std::string_view kImportResultPrefix = "import-result-";
// The folder inside `_inbox` that holds each import request's copy of its source.
inline constexpr std::string_view kInboxRequestFolder = ".twk";
// How often a requester looks for its answer.
inline constexpr std::chrono::milliseconds kRequestPoll{50};
// A stored key shorter than this (after trimming) counts as no key.
inline constexpr size_t kRequestKeyMinLength = 32;
// How deep a dropped folder is copied for an import request: its files and those of its direct
// subfolders; deeper folders arrive empty.
inline constexpr int kImportCopyDepth = 2;

inline constexpr std::string_view kNoRequestKeyText =
    "The app that owns the folder has no request key yet. Restart the app, then run twk import again.";
inline constexpr std::string_view kUnreadableImportRequestText = "The import request could not be read.";
inline constexpr std::string_view kWrongRequestKeyText =
    "The import request was refused: it does not carry this device's request key.";
inline constexpr std::string_view kSourceOutsideInboxText =
    "The import request names a file outside _inbox/. Run twk import again.";

// What a requester waits with. Every empty member means the real one: the computer's clock (its
// monotonic reading for deadlines, its sleep between polls, its wall clock for the lock's
// heartbeat) and platform::process_state. A test clock's sleep may play the owner before it returns.
struct RequestWaits {
  platform::Clock* clock = nullptr;
  ProcessQuery ask;
};

// ---- Requester side ----

// The folder's lock when it is live (heartbeat at most 59,999 ms old, process not gone nor
// replaced); nothing when there is no readable lock or it is dead.
std::optional<OwnerLock> read_owner_lock(const std::filesystem::path& folder, const RequestWaits& waits = {});
// The same judged at the wall-clock time `now_ms`.
std::optional<OwnerLock> read_owner_lock_at(const std::filesystem::path& folder, int64_t now_ms,
                                            const ProcessQuery& ask);

// `.tarnwick/status.json`; nothing when it is missing or does not read as a status.
std::optional<FolderStatus> read_folder_status_file(const std::filesystem::path& folder);

// Asks the live owner for a full round: writes a new UUIDv7 to `.tarnwick/sync-request` and
// waits up to `wait` for a `status.json` whose `handledRequest` is exactly that text, giving that
// status. NoOwner without a live lock; Io when the request cannot be written; TimedOut when the
// wait runs out (the request stays: the owner still serves it later).
FolderResult<FolderStatus> request_sync(const std::filesystem::path& folder, std::chrono::nanoseconds wait,
                                        const RequestWaits& waits = {});

// What a requester asks the owner to import.
struct ImportAsk {
  std::filesystem::path source;           // the file or folder to import, as the person named it
  std::optional<std::string> collection;  // --collection
  bool dry_run = false;
};

// Hands an import to the live owner: copies the source (depth 2, links skipped) into
// `_inbox/.twk/<id>/`, writes `.tarnwick/import-request-<id>.json` with the key read from
// `key_folder` (the requester's app data folder) and waits up to `wait` for the result. The
// report's `source` is the caller's path. NoOwner; Message with kNoRequestKeyText or the owner's
// error text; Io when the copy or the request cannot be written; TimedOut (the request file is
// then removed). The request folder in `_inbox` is removed whatever the outcome.
FolderResult<ImportReport> hand_import_to_owner(const std::filesystem::path& folder,
                                                const std::filesystem::path& key_folder, const ImportAsk& ask,
                                                std::chrono::nanoseconds wait, const RequestWaits& waits = {});

// The request key in `folder/folder-request.key`: its text trimmed, when at least 32 characters.
// Otherwise, with `create`, a new key (64 lower-case hex digits from two random UUIDv4) written
// there, its folder made first; nothing when that fails or without `create`.
std::optional<std::string> read_or_create_request_key(const std::filesystem::path& folder, bool create);

// Copies `source` to `target` without following links: a link is skipped (success, nothing
// copied), a file copied, a folder made and its entries copied with `depth` - 1 (at depth 0 the
// folder is made empty). The first failure is the result.
std::expected<void, std::error_code> copy_path_limited(const std::filesystem::path& source,
                                                       const std::filesystem::path& target, int depth);

// The path `source` (relative to `_inbox`, '/'-separated) names inside the worker's `_inbox`:
// every component plain, every step existing and no link, and the canonical result inside the
// canonical `_inbox`. Nothing otherwise.
std::optional<std::filesystem::path> inbox_source_path(const std::filesystem::path& folder, std::string_view source);

// Whether two keys are equal, comparing lengths and then every byte, so that the time taken does
// not tell where they first differ.
bool same_request_key(std::string_view a, std::string_view b);

}  // namespace tw::folder
