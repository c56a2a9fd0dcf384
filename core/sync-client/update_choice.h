// updates.json: whether twk may update itself without asking, chosen once by the person. The
// desktop app's "Automatic updates" setting is the same file, and chosenBy says which program
// made the choice. Reading never fails (no readable file means automatic updates on and no
// choice made); writing goes through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_api.h"

namespace tw::sync_client {

// The record, in the order of its keys in the file.
struct Choice {
  uint32_t version = 1;
  bool automatic = true;  // the key "auto"
  std::optional<int64_t> chosenAt;  // UTC milliseconds; present when the choice was made
  std::optional<std::string> chosenBy;
  bool operator==(const Choice&) const = default;
};

// TW_UPDATES_FILE when set and not empty; else ~/.tarnwick/updates.json. Never fails.
std::filesystem::path updates_file_path();

// The record of a file's text: keys optional with defaults, unknown keys ignored; a key twice, a
// wrong type (a version that is negative, fractional or 2^32 or more) or no JSON object: nothing.
std::optional<Choice> parse_update_choice(std::string_view text);
// The file form: two-space indentation, the four keys in order, no line end after the brace.
std::string update_choice_text(const Choice& choice);

// The choice in the file at `path`, or the defaults. Never fails.
Choice read_update_choice(const std::filesystem::path& path);
// The choice at updates_file_path().
Choice read_update_choice();

// Writes {1, automatic, now, chosenBy} to `path` (parents made; through "<stem>.json.tmp" and a
// rename) and gives the written record, or the I/O error. "Now" comes from `clock`.
std::expected<Choice, std::error_code> write_update_choice(const std::filesystem::path& path, bool automatic,
                                                           std::string_view chosen_by, const platform::Clock& clock);
std::expected<Choice, std::error_code> write_update_choice(const std::filesystem::path& path, bool automatic,
                                                           std::string_view chosen_by);
// write_update_choice at updates_file_path() with the system clock.
std::expected<Choice, std::error_code> save_update_choice(bool automatic, std::string_view chosen_by);

}  // namespace tw::sync_client
