// `twk data move --to <folder> [--apply]`: checks its own preconditions, hands one request to
// the relocation and prints the relocation's report. The relocation itself is not part of this
// build: its seam refuses, so the command changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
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

struct AppPart {
  uint64_t bytes = 0;
  uint64_t checksums = 0;
  uint64_t files = 0;
  std::string part;
};

struct FileFacts {
  uint64_t bytes = 0;
  std::string file;
  std::optional<int64_t> newest_change;
  uint64_t rows = 0;
  uint64_t tables = 0;
};

struct MoveReport {
  std::string app_from;
  std::vector<AppPart> app_parts;
  std::string app_to;
  bool dry_run = true;
  std::vector<FileFacts> files;
  std::string folder;
  uint64_t folder_files = 0;
  std::string from;
  std::string from_folder;
  std::optional<std::string> kept_as;
  std::vector<std::string> lines;
  bool nothing_to_move = false;
  uint64_t open_elsewhere = 0;
  std::optional<std::string> outside_because;
  uint64_t photos_linked = 0;
  std::optional<std::string> pointer;
  std::string to;
};

json::Value app_part_json(const AppPart& part);
json::Value file_facts_json(const FileFacts& facts);
// The optional members are left out when absent, not written as null.
json::Value move_report_json(const MoveReport& report);

// The cloud drive's name or "a network drive" for a target folder there; none for a plain local
// folder. Telling those apart is the folder's own service, not in this build: none.
std::optional<std::string> folder_place_kind(const std::filesystem::path& folder);
// Every check, copy and move of the places; not in this build, so it refuses and changes nothing.
Result<MoveReport> relocate_data(const MoveRequest& request);

// The request `twk data move` hands on, or the command's own refusal.
Result<MoveRequest> data_move_request(const std::filesystem::path& to, bool apply);
Result<void> cmd_data_move(const std::filesystem::path& to, bool apply, bool json);

}  // namespace tw::cli
