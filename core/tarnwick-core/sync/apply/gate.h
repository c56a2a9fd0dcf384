// The line gate: before a waiting line of another device is applied, whether it may go in now.
// A line of a device no longer on the account (or beyond its removal) is refused; a line whose
// clocks lie more than 48 hours after now waits; a line that would make many of the person's
// entries vanish waits behind a mass-delete pause until the person answers (mass_delete.h).
// Once per pull, before the inbox is applied, each device's waiting lines that are not approved
// yet are looked over so that a mass delete is paused before any of it lands. Everything runs on
// the writer connection inside the pull's write transaction; "now" is the writer's `at`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class LineKeys;
class Writer;
}  // namespace tw::core

namespace tw::core::sync {

inline constexpr std::string_view kRemovedDevice = "removedDevice";

// What the gate says of one line.
struct LineVerdict {
  enum class Kind : uint8_t {
    Apply,   // apply it; `dropped` entries (0 when approved or none) count as the device's deletes
    Hold,    // it stays in the inbox and the device's later lines wait behind it
    Refuse,  // `problem` ("removedDevice"); the caller records it and drops the line
  };
  Kind kind = Kind::Apply;
  uint64_t dropped = 0;
  std::string problem;
  bool operator==(const LineVerdict&) const = default;
};

// The gate for one line with its opened body, in a fixed order: the device list, far clocks,
// the device's pause, the approval marks, then the counting (which may store a pause and hold).
// `retry` is true when a parked line is tried again, false in the inbox pass. `now_ms` is the
// time the far-clock limit and the 24-hour count are taken at; without it, the writer's `at`.
Result<LineVerdict> line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                 bool retry);
Result<LineVerdict> line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                 bool retry, int64_t now_ms);

// The gate for a line of the inbox pass (not a retry) with the pauses and the device's
// approval mark ("approved:{device}") as the caller read them for a run of the device's lines:
// neither changes while a run is applied, and a verdict that adds a pause holds the line, which
// ends the run.
Result<LineVerdict> inbox_line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                       int64_t now_ms, const std::vector<PauseRow>& pauses, uint64_t approved);

// Looks over each device's waiting lines (at the writer's `at`) beyond what was applied and approved and stores a
// pause for a device whose lines make a mass delete. Devices with a pause are passed over.
// `keys` opens sealed lines (null: sealed lines are passed over).
Result<void> check_waiting_lines_for_mass_delete(PullApplyContext& context, LineKeys* keys);

// Notes once that the device runs a newer app and sets the report's `newer_app`.
void note_newer_app(PullReport& report, std::string_view device);

}  // namespace tw::core::sync
