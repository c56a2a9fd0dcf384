/*
 * Gathers what the folder's files say into one JSON object. folder_report() supplies the located
 * folder and the wall clock to folder_report_for(), which probes the directory, reads the owner
 * lock, then passes any status it finds to folder_status_json(). Lock and status are separate
 * reads, so the outer "owner" text and the "owner" inside "status" can disagree.
 */
#include "core/twk/folder/folder_report.h"

#include <fmt/format.h>

#include <system_error>

#include "core/folder/worker/folder_config.h"
#include "core/folder/worker/guard.h"
#include "core/folder/worker/requests.h"
#include "core/platform/clock.h"
#include "core/platform/utf8.h"
#include "core/tarnwick-core/locations/data_paths.h"

namespace tw::cli {
namespace {

// Tests presence, not value: a time of 0 is written as the number 0, and only an absent one
// becomes null.
json::Value optional_ms_value(const std::optional<int64_t>& ms) { return ms ? json::Value(*ms) : json::Value(); }

}  // namespace

std::string folder_owner_text(const std::optional<folder::OwnerLock>& live_lock) {
  if (!live_lock) return std::string(kNobodySyncing);
  return fmt::format("{} (pid {})", folder::owner_kind_description(live_lock->owner), live_lock->pid);
}

std::expected<json::Value, std::string> folder_status_json(const folder::FolderStatus& status) {
  // Checked before the object is started, so a failure never returns a half-filled status.
  if (!platform::is_valid_utf8(status.folder)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  json::Value out;
  out.set("folder", status.folder);
  out.set("owner", status.owner ? json::Value(folder::owner_kind_name(*status.owner)) : json::Value());
  out.set("pid", static_cast<uint64_t>(status.pid));
  out.set("running", status.running);
  out.set("readOnly", status.read_only);
  out.set("files", status.files);
  out.set("problems", status.problems);
  out.set("pausedDeletes", status.paused_deletes);
  out.set("seq", status.seq);
  out.set("lastSyncAt", optional_ms_value(status.last_sync_at));
  out.set("lastCopyAt", optional_ms_value(status.last_copy_at));
  out.set("handledRequest", status.handled_request ? json::Value(*status.handled_request) : json::Value());
  // From here on an empty value drops its key, so readers must test for the key.
  if (!status.took_over.empty()) out.set("tookOver", status.took_over);
  if (!status.cloud_drive.empty()) out.set("cloudDrive", status.cloud_drive);
  if (!status.paused_examples.empty()) {
    json::Array examples;
    for (const std::string& path : status.paused_examples) examples.emplace_back(path);
    out.set("pausedExamples", json::Value(std::move(examples)));
  }
  if (status.last_import) out.set("lastImport", folder::import_report_to_json(*status.last_import));
  return out;
}

json::Value folder_report_for(const std::filesystem::path& folder, int64_t now_ms, const folder::ProcessQuery& ask) {
  json::Value out;
  out.set("path", core::display_path(folder));
  std::error_code ec;
  // The error_code overload doesn't throw on a filesystem error; it gives false, as it does for a
  // plain file at this path.
  out.set("exists", std::filesystem::is_directory(folder, ec));
  out.set("owner", folder_owner_text(folder::read_owner_lock_at(folder, now_ms, ask)));
  if (std::optional<folder::FolderStatus> status = folder::read_folder_status_file(folder)) {
    auto written = folder_status_json(*status);
    // The error text is dropped here: a status whose folder holds the byte 0xFF gives "status":
    // null, while "path", "exists" and "owner" stay.
    out.set("status", written ? std::move(*written) : json::Value());
  }
  return out;
}

json::Value folder_report() { return folder_report_for(folder::folder_location(), platform::wall_clock_ms()); }

}  // namespace tw::cli
