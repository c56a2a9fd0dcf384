/*
 * Turns a target path into a relocation request, runs it and prints the outcome. cmd_data_move
 * drives the steps in order: data_move_request checks the environment and the current location,
 * relocate_data hands the filled request to the core planner, and the report is then printed as
 * JSON or as its own sentences. A failure at either step goes back to the caller as an error
 * before anything is printed. The JSON builders only read the report.
 */
#include "core/twk/data/data_move.h"

#include <cstdio>
#include <system_error>

#include "core/platform/environment.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/relocation_apply.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {

json::Value app_part_json(const AppPart& part) {
  json::Value out;
  out.set("bytes", part.bytes);
  out.set("checksums", part.checksums);
  out.set("files", part.files);
  out.set("part", part.part);
  return out;
}

json::Value file_facts_json(const FileFacts& facts) {
  json::Value out;
  out.set("bytes", facts.bytes);
  out.set("file", facts.file);
  // An unknown newest change is written as null, so this key is present for every file, unlike the
  // optional members of the move report.
  out.set("newestChange", facts.newest_change ? json::Value(*facts.newest_change) : json::Value());
  out.set("rows", facts.rows);
  out.set("tables", facts.tables);
  return out;
}

json::Value move_report_json(const MoveReport& r) {
  json::Value out;
  out.set("appFrom", r.app_from);
  json::Array parts;
  for (const AppPart& p : r.app_parts) parts.push_back(app_part_json(p));
  out.set("appParts", json::Value(std::move(parts)));
  out.set("appTo", r.app_to);
  out.set("dryRun", r.dry_run);
  json::Array files;
  for (const FileFacts& f : r.files) files.push_back(file_facts_json(f));
  out.set("files", json::Value(std::move(files)));
  out.set("folder", r.folder);
  out.set("folderFiles", r.folder_files);
  out.set("from", r.from);
  out.set("fromFolder", r.from_folder);
  if (r.kept_as) out.set("keptAs", *r.kept_as);
  json::Array lines;
  for (const std::string& l : r.lines) lines.emplace_back(l);
  out.set("lines", json::Value(std::move(lines)));
  out.set("nothingToMove", r.nothing_to_move);
  out.set("openElsewhere", r.open_elsewhere);
  if (r.outside_because) out.set("outsideBecause", *r.outside_because);
  out.set("photosLinked", r.photos_linked);
  if (r.pointer) out.set("pointer", *r.pointer);
  out.set("to", r.to);
  return out;
}

std::optional<std::string> folder_place_kind(const std::filesystem::path&) { return std::nullopt; }

EngineError move_error_to_engine(const core::MoveError& error) {
  return EngineError::make(error.in_use ? ErrorCode::Refused : ErrorCode::Invalid, error.message, error.fix);
}

// Copies the request field by field into the core input and passes the current user's secret store
// along. The applier is handed over even for a dry run, so the apply flag is what tells the
// planner which of the two is wanted.
Result<MoveReport> relocate_data(const MoveRequest& request) {
  core::MoveInput input;
  input.data_folder = request.database_folder;
  input.app_data_folder = request.app_data_folder;
  input.new_app_data_folder = request.app_data_target;
  input.visible_folder = request.visible_folder;
  input.target_folder = request.target_folder;
  input.pointer_file = request.pointer_file;
  input.outside_because = request.outside_reason;
  input.own_sessions = request.own_handles;
  input.apply = request.apply;
  platform::SecretStore store = platform::SecretStore::for_current_user();
  auto report = core::plan_relocation(input, store, core::relocation_applier());
  if (!report) return fail(move_error_to_engine(report.error()));
  return std::move(*report);
}

// The environment check comes before the location lookup, so a refused setup never gets as far as
// reading where the account lives. Only a Ready location leads to a request.
Result<MoveRequest> data_move_request(const std::filesystem::path& to, bool apply) {
  std::filesystem::path target = to;
  std::error_code ec;
  // A relative target is resolved against the current directory. If that fails, the path stays as
  // it was typed.
  if (auto absolute = std::filesystem::absolute(to, ec); !ec) target = absolute;
  // TW_DATA_DIR alone is refused, while TW_DATA_DIR together with TW_LOCATION_FILE passes, because
  // the pointer file is then one named explicitly.
  if (platform::env_var("TW_DATA_DIR") && !platform::env_var("TW_LOCATION_FILE")) {
    return fail(EngineError::make(ErrorCode::Invalid,
                                  "TW_DATA_DIR is set, so twk will not change where your real account lives.",
                                  "Unset TW_DATA_DIR, or set TW_LOCATION_FILE to a test pointer file."));
  }
  const core::DataLocation location = core::data_location();
  switch (location.state.kind) {
    case core::LocationState::Kind::FirstStart:
      return fail(EngineError::make(ErrorCode::Invalid, "There is no Tarnwick account on this computer yet.",
                                    "Open the Tarnwick app once to make one."));
    case core::LocationState::Kind::Lost:
      return fail(EngineError::make(ErrorCode::Invalid, location.state.message,
                                    "Open the Tarnwick app: it helps you find your folder."));
    case core::LocationState::Kind::Ready:
      break;
  }
  MoveRequest request;
  request.database_folder = location.database;
  request.app_data_folder = location.app_data;
  request.app_data_target = core::app_data_for_move(location);
  request.visible_folder = location.folder;
  // This reads target, so it must stay ahead of the next line, which moves target away.
  request.outside_reason = folder_place_kind(target);
  request.target_folder = std::move(target);
  request.pointer_file = location.location_file;
  request.apply = apply;
  return request;
}

Result<void> cmd_data_move(const std::filesystem::path& to, bool apply, bool json) {
  auto request = data_move_request(to, apply);
  if (!request) return fail(std::move(request.error()));
  auto report = relocate_data(*request);
  if (!report) return fail(std::move(report.error()));
  if (json) {
    print_result(move_report_json(*report), true);
  } else {
    // The sentence is passed as an argument and not as the format, so a percent sign in a path is
    // printed as it is.
    for (const std::string& line : report->lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return {};
}

}  // namespace tw::cli
