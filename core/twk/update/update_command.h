// `twk update` and `twk self-update`, taken before the command-line parser: check and update now,
// skip a version, switch automatic updates on or off, hide the note of the last update, and the
// detached background fetch that the notices start. A line that is not wholly one of these (an
// entry title after "update", an unknown flag) is left to the parser unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/twk/update/update_settings.h"

namespace tw::update {

inline constexpr std::string_view kFetchLockFileName = "twk-fetch.lock";
inline constexpr uint64_t kStaleLockSeconds = 900;

struct UpdateNow {
  bool check_only = false;
  bool json = false;
};
struct SetAutomatic {
  bool on = true;
  bool json = false;
};
struct SkipVersion {
  std::string version;  // leading lower-case "v"s removed
  bool json = false;
};
struct Dismiss {
  bool json = false;
};
struct Background {};
using UpdateAction = std::variant<UpdateNow, SetAutomatic, SkipVersion, Dismiss, Background>;

// The action when `args` (without the program's name) are wholly an update command, else none.
std::optional<UpdateAction> parse_update_args(const std::vector<std::string>& args);

// Runs the action when the line is one, giving its exit code (0, or 1 after an error; the
// background fetch always 0); none leaves the line to the parser.
std::optional<int> handle_self_update_args(const std::vector<std::string>& args);

// Check the feed and update now; prints its result, or gives the error for the caller to print.
UpdateResult<void> run_update(bool check_only, bool json, std::FILE* out = stdout, std::FILE* err = stderr);
// The text and a line end, or with `json` the value indented by two spaces and a line end.
void print_update_result(bool json, std::string_view text, const json::Value& value, std::FILE* out = stdout);
// "Error: " and the chain on `err`, or with `json` the one-line {"error": ...} on `out`.
void print_update_error(bool json, const UpdateError& error, std::FILE* out = stdout, std::FILE* err = stderr);

// The fetch lock's verdict on the text of an existing lock file at `now`: true when it is stale
// (not a number, or `kStaleLockSeconds` old or more; a time in the future counts as 0 old).
bool fetch_lock_stale(std::string_view lock_text, uint64_t now);
// The background fetch: lock, stamp checkedAt, fetch, record, stage when due. Prints nothing.
void run_background_fetch();

}  // namespace tw::update
