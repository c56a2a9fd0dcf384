/*
 * Weighs another device's line before it is applied and answers with a verdict; the code here
 * applies nothing itself. Both single-line entry points lead into one shared check and differ in
 * who reads the pauses and the approval mark. The look over the waiting lines counts a device's
 * open range in one go and stores its result as a pause row. That row is the link between the
 * parts: a verdict that finds it holds the line without counting again. The look therefore has to
 * run before the pull starts to apply the inbox.
 */
#include "core/tarnwick-core/sync/apply/gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kNewerAppNote = "{} runs a newer app: its changes wait until this device is updated.";

// The device's highest waiting line on the side; 0 when none waits.
Result<uint64_t> highest_waiting_line(Connection& conn, std::string_view side, std::string_view device) {
  // The side is one of the two fixed names open_side gives, never outside text.
  auto st = prepare_cached(conn, fmt::format("SELECT coalesce(max(n), 0) FROM {}.sync_inbox WHERE device = ?1",
                                             side == kSideLocked ? kSideLocked : kSideMain));
  if (!st) return fail(std::move(st.error()));
  auto n = mapped(query_row(*st, {device}, column<int64_t>(0)));
  if (!n) return fail(std::move(n.error()));
  // A negative number is raised to 0 before the cast, as -1 would otherwise turn into the largest
  // uint64_t and stretch a pause over any line number.
  return static_cast<uint64_t>(std::max<int64_t>(*n, 0));
}

LineVerdict apply_verdict(uint64_t dropped) { return {LineVerdict::Kind::Apply, dropped, {}}; }
LineVerdict hold_verdict() { return {LineVerdict::Kind::Hold, 0, {}}; }

// The limit is a point in time, not a distance. One op with a far clock is enough to hold the
// whole line, even when the body's own clock is fine.
bool body_clock_far_ahead(const Body& body, int64_t limit_ms) {
  if (clock_ahead(body.hlc, limit_ms)) return true;
  return std::any_of(body.ops.begin(), body.ops.end(), [&](const SyncOp& op) { return op_clock_ahead(op, limit_ms); });
}

// The result points into the caller's vector, so it holds only while that vector lives and is not
// changed; null means the device has no pause.
const PauseRow* pause_of(const std::vector<PauseRow>& pauses, std::string_view device) {
  auto it = std::find_if(pauses.begin(), pauses.end(), [&](const PauseRow& p) { return p.device == device; });
  return it == pauses.end() ? nullptr : &*it;
}

}  // namespace

Result<LineVerdict> line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                 bool retry) {
  return line_verdict(writer, devices, line, body, retry, writer.at);
}

namespace {

// The gate with the pauses at hand and, for a line of the inbox pass, the device's approval mark
// (none: read here).
Result<LineVerdict> verdict_with_marks(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                       bool retry, int64_t now_ms, const std::vector<PauseRow>& pauses,
                                       std::optional<uint64_t> approved) {
  Connection& conn = writer.connection();

  // Lines of a removed device up to its removal still count; none after it.
  const auto member = devices.devices.find(line.device);
  if (member == devices.devices.end() || (member->second.removed && member->second.upto < line.n)) {
    return LineVerdict{LineVerdict::Kind::Refuse, 0, std::string(kRemovedDevice)};
  }

  // A time before 1970 counts as 0. The clocks are tested ahead of the approval marks, so an
  // approval does not let a far clock through, and as nothing is stored the same line can pass
  // once `now` has moved on.
  const int64_t now = std::max<int64_t>(now_ms, 0);
  if (body_clock_far_ahead(body, now + kFarClockMs)) return hold_verdict();

  if (const PauseRow* pause = pause_of(pauses, line.device)) {
    // A retried parked line may lie anywhere in the held range, so any pause holds it.
    if (retry || static_cast<uint64_t>(std::max<int64_t>(pause->from_n, 0)) <= line.n) return hold_verdict();
  }

  // A retried line needs a mark under its own number, and only the mark's presence counts, not its
  // text. The device's approved number is not consulted for it.
  if (retry) {
    auto mark = sync_state_get(conn, parked_ok_key(line.device, line.n));
    if (!mark) return fail(std::move(mark.error()));
    if (*mark) return apply_verdict(0);
  } else {
    if (!approved) {
      auto stored = sync_state_get_number(conn, approved_key(line.device));
      if (!stored) return fail(std::move(stored.error()));
      approved = *stored;
    }
    if (line.n <= *approved) return apply_verdict(0);
  }

  DroppedEntries dropped;
  if (auto r = entries_dropped_by_line(writer, line.n, body.ops, dropped); !r) return fail(std::move(r.error()));
  if (dropped.entries.empty()) return apply_verdict(0);
  auto verdict = mass_delete_check(writer, line.device, dropped, now_ms);
  if (!verdict) return fail(std::move(verdict.error()));
  // A count below the mass-delete limit travels back with the verdict, so a line that drops 5
  // entries applies with 5.
  if (!verdict->mass_delete) return apply_verdict(dropped.entries.size());

  // A retried line pauses just itself. In the inbox pass the pause reaches the device's highest
  // waiting line: if 5 drops the entries and 7 waits, it covers 5 to 7. The max keeps the end from
  // falling below the start when the line is not in the inbox.
  uint64_t to_n = line.n;
  if (!retry) {
    auto side = open_side(conn);
    if (!side) return fail(std::move(side.error()));
    auto highest = highest_waiting_line(conn, *side, line.device);
    if (!highest) return fail(std::move(highest.error()));
    to_n = std::max(to_n, *highest);
  }
  if (auto r = sync_pause_put(conn, line.device, line.n, to_n, dropped.entries.size(), verdict->detail); !r) {
    return fail(std::move(r.error()));
  }
  return hold_verdict();
}

}  // namespace

// Reads the pauses afresh on each call, so a pause stored by an earlier verdict is seen. The
// approval mark is left open and read only if the check gets that far.
Result<LineVerdict> line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                 bool retry, int64_t now_ms) {
  auto pauses = sync_pause_list(writer.connection());
  if (!pauses) return fail(std::move(pauses.error()));
  return verdict_with_marks(writer, devices, line, body, retry, now_ms, *pauses, std::nullopt);
}

Result<LineVerdict> inbox_line_verdict(Writer& writer, const DeviceList& devices, const Line& line, const Body& body,
                                       int64_t now_ms, const std::vector<PauseRow>& pauses, uint64_t approved) {
  return verdict_with_marks(writer, devices, line, body, false, now_ms, pauses, approved);
}

// A device's open lines are counted together and weighed once, so drops spread over several lines
// add up here, where a line-by-line check would see them singly.
Result<void> check_waiting_lines_for_mass_delete(PullApplyContext& context, LineKeys* keys) {
  Connection& conn = context.writer->connection();
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  auto pauses = sync_pause_list(conn);
  if (!pauses) return fail(std::move(pauses.error()));
  auto devices = inbox_devices(conn, *side);
  if (!devices) return fail(std::move(devices.error()));
  std::optional<DeviceList> list;
  for (const std::string& device : *devices) {
    if (pause_of(*pauses, device) != nullptr) continue;
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    auto approved = sync_state_get_number(conn, approved_key(device));
    if (!approved) return fail(std::move(approved.error()));
    const uint64_t applied = *peer ? static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)) : 0;
    // While the device's next group is still coming nothing of it is applied, and the pull that
    // brings the rest looks at all of it: the pages of a long import are not read again here.
    auto next = inbox_line_get(conn, *side, device, applied + 1);
    if (!next) return fail(std::move(next.error()));
    if (*next) {
      // The device list is loaded at most once for the loop, and not at all when no device has its
      // next line waiting.
      if (!list) {
        auto loaded = load_device_list(conn);
        if (!loaded) return fail(std::move(loaded.error()));
        list = std::move(*loaded);
      }
      auto whole = whole_group_end(conn, context.parsed_lines, *side, *list, device, applied + 1, std::move(**next));
      if (!whole) return fail(std::move(whole.error()));
      if (!*whole) continue;
    }
    // Starts past whichever mark is higher: applied 3 with approved 2, or applied 1 with approved
    // 3, both give 4.
    const uint64_t from = std::max(applied, *approved) + 1;
    auto to = highest_waiting_line(conn, *side, device);
    if (!to) return fail(std::move(to.error()));
    if (from == 0 || from > *to) continue;  // 0: an approval of every number leaves nothing to look at
    auto dropped = entries_dropped_by_lines(context, keys, device, from, *to);
    if (!dropped) return fail(std::move(dropped.error()));
    if (!dropped->first) continue;
    auto verdict = mass_delete_check(*context.writer, device, *dropped);
    if (!verdict) return fail(std::move(verdict.error()));
    if (!verdict->mass_delete) continue;
    if (auto r = sync_pause_put(conn, device, *dropped->first, *to, dropped->entries.size(), verdict->detail); !r) {
      return fail(std::move(r.error()));
    }
  }
  return {};
}

// The finished text serves as the key against duplicates, so a repeated call for a device adds no
// second note.
void note_newer_app(PullReport& report, std::string_view device) {
  std::string note = fmt::format(fmt::runtime(kNewerAppNote), device);
  if (std::find(report.notes.begin(), report.notes.end(), note) == report.notes.end()) {
    report.notes.push_back(std::move(note));
  }
  report.newer_app = true;
}

}  // namespace tw::core::sync
