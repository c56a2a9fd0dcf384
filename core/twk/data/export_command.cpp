/*
 * Settles which folder goes into the archive, has core::export_to_zip write it, and turns the
 * report into the printed answer. The engine is closed before the report is looked at, so a failed
 * export leaves it closed too. Both paths pass a UTF-8 check on their way into JSON, and that
 * check comes after the archive is written.
 */
#include "core/twk/data/export_command.h"

#include "core/platform/utf8.h"
#include "core/tarnwick-core/engine.h"
#include "core/folder/worker/guard.h"
#include "core/folder/worker/requests.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

Result<json::Value> export_path_value(const std::filesystem::path& path) {
  if (!platform::is_valid_utf8(path.native())) {
    return fail(EngineError::make(ErrorCode::Invalid, "path contains invalid UTF-8 characters",
                                  "Export to a path whose folder and file names are plain text."));
  }
  return json::Value(path.string());
}

}  // namespace

std::optional<std::filesystem::path> request_owner_sync(std::chrono::nanoseconds wait) {
  const std::filesystem::path visible = tw::folder::folder_location();
  if (visible.empty()) return std::nullopt;
  std::error_code ec;
  // The error_code form does not throw: a lookup that fails counts as a folder that is not on
  // disk.
  if (!std::filesystem::exists(visible, ec)) return std::nullopt;
  // A time-out or a failure leaves the folder as it is; the export goes on either way.
  if (tw::folder::read_owner_lock(visible)) (void)tw::folder::request_sync(visible, wait);
  return visible;
}

Result<json::Value> export_summary_json(const core::ExportReport& report) {
  auto path = export_path_value(report.path);
  if (!path) return fail(std::move(path.error()));
  // Stays as it is when no folder was copied, and is then written as null, so the key is there
  // either way.
  json::Value folder;
  if (report.folder) {
    auto text = export_path_value(*report.folder);
    if (!text) return fail(std::move(text.error()));
    folder = std::move(*text);
  }
  json::Value out;
  out.set("bytes", report.bytes);
  out.set("entryFiles", report.entry_files);
  out.set("files", report.files);
  out.set("folder", std::move(folder));
  out.set("path", std::move(*path));
  return out;
}

Result<void> cmd_export(core::Engine& engine, const std::filesystem::path& zip, bool json) {
  const std::optional<std::filesystem::path> folder = request_owner_sync();
  auto report = core::export_to_zip(engine, folder, zip);
  engine.close();
  if (!report) return fail(std::move(report.error()));
  auto summary = export_summary_json(*report);
  if (!summary) return fail(std::move(summary.error()));
  print_result(*summary, json);
  return {};
}

}  // namespace tw::cli
