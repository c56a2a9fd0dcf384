// The records of a pull: the request this device sends the box, the box's answer with its
// numbered lines, and the summary a pull round gives back (what was refused, what waits, what
// was applied). The request and the answer have JSON forms: compact objects with the keys in
// declaration order; an answer needs only "ok", every other key reads as empty, zero or none
// when absent (but never as null where a value is defaulted), and unknown keys are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// What this device asks the box for: the lines after `since`, at most `limit` of them.
struct PullRequest {
  std::string base;
  std::string device;
  uint64_t since = 0;   // "pulled"
  uint32_t limit = 0;
  uint64_t devs = 0;    // device-list entries held here
  std::optional<std::string> devsHash;  // hash of the last of them; none for an empty list
  DeviceNumbers want;   // per device whose lines this device misses, its last line taken in
  DeviceNumbers have;   // per other device with a line taken in, the highest one
  bool operator==(const PullRequest&) const = default;
};

// A line as the box hands it out, with the box's own sequence number.
struct SeqLine {
  uint64_t seq = 0;
  Line line;
  bool operator==(const SeqLine&) const = default;
};

// The box's answer to a pull.
struct PullResponse {
  bool ok = false;
  std::vector<SeqLine> lines;
  uint64_t next = 0;    // the box position this answer is complete up to
  bool more = false;    // the box holds lines after this answer
  DeviceNumbers heads;  // per device, its highest line at the box
  std::vector<DeviceEntry> devices;  // device-list entries after the `devs` held here
  bool wantSnapshot = false;
  std::optional<uint64_t> floor;
  DeviceNumbers pulled;  // the box's pulled positions, kept as "box_pulled" with a floor
  DeviceNumbers gone;    // per device, the line up to which the box no longer holds its lines
  std::optional<std::string> error;
  std::optional<std::string> base;   // with "noCommonBase": the base the box holds
  std::optional<DeviceEntry> root;   // with "noCommonBase": the root of the box's device list
  bool operator==(const PullResponse&) const = default;
};

// One thing a pull refused or could not use: `device` is a line's device id or a word naming
// the source ("device-list", "keys", "snapshot"); `code` the fault ("badHash", "fork", …); `n`
// the line number or list position (0 where none applies).
struct PullProblem {
  std::string device;
  std::string code;
  uint64_t n = 0;
  bool operator==(const PullProblem&) const = default;
};

// A gap in another device's chain: `have` is its last line taken in, `want` = have + 1.
struct MissingLine {
  std::string device;
  uint64_t have = 0;
  uint64_t want = 0;
  bool operator==(const MissingLine&) const = default;
};

// The result of a pull round, empty at the start. The take-in and apply steps fill the lists
// and counters; `heal` is set by the pull answer store when a heal need is stored after the
// round; `adopted` when a snapshot copy was adopted.
struct PullSummary {
  std::vector<PullProblem> problems;
  std::vector<MissingLine> missing;
  std::vector<PauseRow> pauses;     // the mass-delete pauses that hold lines back
  std::vector<std::string> notes;   // texts for the person
  uint64_t lines_applied = 0;
  uint64_t changed_ops = 0;
  uint64_t unchanged_ops = 0;
  uint64_t already_had = 0;
  uint64_t waiting = 0;
  uint64_t conflict_copies = 0;
  bool newer_app = false;  // a body written by a newer app was met
  bool heal = false;
  bool adopted = false;
  bool operator==(const PullSummary&) const = default;
};
// The apply steps' name for the same record.
using PullReport = PullSummary;

// {"base","device","since","limit","devs","devsHash"?,"want"? (left out when empty),"have"}.
std::string write_pull_request_json(const PullRequest& request);
// Reads what write_pull_request_json writes (the box's side, for the in-memory box).
json::JsonResult<PullRequest> parse_pull_request_json(std::string_view text);

// The whole text must be one answer; a line or device entry that does not read refuses it all.
json::JsonResult<PullResponse> parse_pull_response_json(std::string_view text);
json::JsonResult<PullResponse> pull_response_from_value(const json::Value& value);
// Keys in declaration order; empty lists and maps, false flags and nones are left out.
std::string write_pull_response_json(const PullResponse& answer);

}  // namespace tw::core::sync
