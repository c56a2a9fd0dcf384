// What `twk status` and `twk doctor` say about the visible folder, read from its files alone:
// where it is, whether it exists, who syncs it now and the owner's last `status.json`. No engine
// is opened, so the section works while another program owns the folder or nobody does.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/disk/records.h"
#include "core/json/value.h"

namespace tw::cli {

inline constexpr std::string_view kNobodySyncing = "nobody is syncing it now";

// "nobody is syncing it now" without a live lock, else "{owner's description} (pid {pid})".
std::string folder_owner_text(const std::optional<folder::OwnerLock>& live_lock);

// The folder section {"path", "exists", "owner", "status"} of the visible folder that the data
// location finds. "status" is left out when status.json is missing or unreadable and is null
// when it cannot be written as JSON. Never fails.
json::Value folder_report();
// The same for `folder`, judging the lock's liveness at `now_ms` with `ask` (tests pass both).
json::Value folder_report_for(const std::filesystem::path& folder, int64_t now_ms,
                              const folder::ProcessQuery& ask = {});

// The status in JSON: the twelve keys always there ("owner", "lastSyncAt", "lastCopyAt" and
// "handledRequest" as null when none) and "tookOver", "cloudDrive", "pausedExamples",
// "lastImport" only when they hold something. Fails with the JSON writer's text when the
// status's folder path is not valid UTF-8.
std::expected<json::Value, std::string> folder_status_json(const folder::FolderStatus& status);

}  // namespace tw::cli
