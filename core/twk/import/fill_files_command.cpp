/*
 * Answers a fill-files run with JSON counts. It refuses a wrong source or mode before any file is
 * touched, takes id, path and SHA-256 of each attachment from a snapshot of the account, and
 * leaves the matching and writing to the importer, whose counts it passes on.
 */
#include "core/twk/import/fill_files_command.h"

#include <fmt/format.h>

#include "core/importer/files/fill_files.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/import/import_paths.h"

namespace tw::cli {

Result<json::Value> cmd_fill_files(core::Engine& engine, const std::filesystem::path& from) {
  if (under_local_import(from)) {
    return fail(import_command_error(fmt::format(
        "refusing to read {} directly: it is under .local/import/. Copy the files elsewhere first.",
        core::display_path(from))));
  }
  // Files are written whatever the mode says unless the mode is checked as for any twk write.
  if (auto mode = check_cli_write_mode(engine); !mode) return fail(std::move(mode.error()));
  // Read as the person, so the records are the attachments that the person's own view of the
  // account holds.
  auto account = core::host_snapshot(engine, core::Actor::user(engine.device_id()));
  if (!account) return fail(std::move(account.error()));
  std::vector<importer::FileRecord> records;
  records.reserve(account->attachments.size());
  for (const core::AttachmentRow& row : account->attachments) records.push_back({row.id, row.path, row.sha256});
  auto counts = importer::fill_files(records, from, engine.app_data());
  if (!counts) return fail(import_step_error(counts.error(), "fill missing file bytes"));

  json::Array missing;
  for (const std::string& id : counts->still_missing) missing.emplace_back(id);
  json::Value out;
  out.set("already_there", json::Value(counts->already_there));
  out.set("filled", json::Value(counts->filled));
  out.set("not_in_source", json::Value(counts->not_in_source));
  // A source file with the wrong SHA-256 leaves its id among the missing, so a mismatch turns ok
  // false just as an absent file does.
  out.set("ok", json::Value(counts->still_missing.empty()));
  out.set("records", json::Value(counts->records));
  out.set("sha_mismatch", json::Value(counts->sha_mismatch));
  out.set("still_missing", json::Value(std::move(missing)));
  return out;
}

}  // namespace tw::cli
