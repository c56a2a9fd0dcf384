// `twk data move --to <folder> [--apply]`: checks its own preconditions, hands one request to
// the relocation and prints the relocation's report: its sentences, or with --json the whole
// report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/locations/relocation.h"
#include "core/schema/error.h"

namespace tw::cli {

struct MoveRequest {
  std::filesystem::path database_folder;
  std::filesystem::path app_data_folder;
  std::filesystem::path app_data_target;
  std::filesystem::path visible_folder;
  std::filesystem::path target_folder;
  std::filesystem::path pointer_file;
  std::optional<std::string> outside_reason;
  uint32_t own_handles = 0;
  bool apply = false;
};

// The relocation's own report and its parts, written by the functions below.
using AppPart = core::AppPart;
using FileFacts = core::DbFileCheck;
using MoveReport = core::MoveReport;

json::Value app_part_json(const AppPart& part);
json::Value file_facts_json(const FileFacts& facts);
// The optional members are left out when absent, not written as null.
json::Value move_report_json(const MoveReport& report);

// The cloud drive's name or "a network drive" for a target folder there; none for a plain local
// folder. Telling those apart is the folder's own service, not in this build: none.
std::optional<std::string> folder_place_kind(const std::filesystem::path& folder);
// Every check, copy and move of the places, for the current user's credential store.
Result<MoveReport> relocate_data(const MoveRequest& request);
// The relocation's refusal as the command shows it; a refusal because other programs have the
// data open is `refused`, any other `invalid`.
EngineError move_error_to_engine(const core::MoveError& error);

// The request `twk data move` hands on, or the command's own refusal.
Result<MoveRequest> data_move_request(const std::filesystem::path& to, bool apply);
Result<void> cmd_data_move(const std::filesystem::path& to, bool apply, bool json);

}  // namespace tw::cli
