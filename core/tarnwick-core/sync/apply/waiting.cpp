/*
 * Works out why lines are still in the inbox after a pull applied what it could, and writes the
 * reasons into the pull's report. note_waiting_lines counts the waiting lines, loads the pauses,
 * then looks at the next expected line of each device in the inbox and adds the gaps known from
 * the stored heads. These steps share the report and the writer's connection, and the first
 * storage error ends them. Raising the log's clock comes last, after the report is complete.
 */
#include "core/tarnwick-core/sync/apply/waiting.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/gate.h"
#include "core/tarnwick-core/sync/apply/heads_missing.h"
#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/newer_format.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

constexpr std::string_view kKeyWaitNote =
    "{}: end-to-end encrypted changes wait for the key. Unlock encryption on this device, or approve it on another "
    "one.";
constexpr std::string_view kFarClockNote = "The clock of {} is far ahead: its changes wait.";

// A device without a peer row, or with a negative count, has had no line taken, so its next
// expected line is 1.
uint64_t taken_lines(const std::optional<PeerRow>& peer) {
  return peer ? static_cast<uint64_t>(std::max<int64_t>(peer->n, 0)) : 0;
}

// Several waiting lines can depend on the same absent line, and the heads can name it again; the
// report should list it once.
void add_missing_once(std::vector<MissingLine>& missing, MissingLine line) {
  if (std::ranges::find(missing, line) == missing.end()) missing.push_back(std::move(line));
}

// Whether end-to-end keys are at hand to open sealed lines.
Result<bool> opening_keys_at_hand(const InboxApplyServices& services) {
  // No key service and a service without an opening ring both mean that sealed lines cannot be
  // opened. Only a failing lookup is an error.
  if (services.keys == nullptr) return false;
  auto ring = services.keys->opening_ring();
  if (!ring) return fail(std::move(ring.error()));
  return *ring != nullptr;
}

// Why the next waiting line of `device` does not go in, as notes and missing lines.
Result<void> explain_next_line(PullApplyContext& context, const InboxApplyServices& services, std::string_view side,
                               const std::string& device, const std::vector<PauseRow>& pauses) {
  PullReport& report = *context.report;
  Connection& conn = context.writer->connection();
  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  const uint64_t taken = taken_lines(*peer);
  auto text = inbox_line_get(conn, side, device, taken + 1);
  if (!text) return fail(std::move(text.error()));
  if (!*text) {
    report.missing.push_back(MissingLine{device, taken, taken + 1});
    return {};
  }
  // A pause explains the wait on its own.
  if (std::ranges::any_of(pauses, [&](const PauseRow& p) { return p.device == device; })) return {};
  auto line = parse_line_json(**text);
  // A line that cannot be parsed gives no note and no error, so the other devices are still
  // explained.
  if (!line) return {};
  PulledBody once = read_pulled_body(line->body);
  // Refers into `once`, which must stay alive as long as `body` is used.
  const json::JsonResult<Body>& body = once.body;
  if (!body) {
    if (body_is_newer_format(line->body, body.error())) note_newer_app(report, device);
    return {};
  }
  const PulledLineExt& ext = once.ext;
  // The key note is considered only for a version this app can read, since a key would not help
  // with a newer one. The checks below still run, so one line can yield several reasons.
  if (!body_version_readable(body->v, ext)) {
    note_newer_app(report, device);
  } else if (line_is_sealed(ext)) {
    auto keys = opening_keys_at_hand(services);
    if (!keys) return fail(std::move(keys.error()));
    if (!*keys) report.notes.push_back(fmt::format(fmt::runtime(kKeyWaitNote), device));
  }
  // A negative current time counts as 0, so the limit is never below kFarClockMs. The body's clock
  // or that of a single op past it is enough, and gives one note for the line.
  const int64_t limit = std::max<int64_t>(services.now_ms, 0) + kFarClockMs;
  if (clock_ahead(body->hlc, limit) ||
      std::ranges::any_of(body->ops, [&](const Op& op) { return op_clock_ahead(op, limit); })) {
    report.notes.push_back(fmt::format(fmt::runtime(kFarClockNote), device));
  }
  auto unseen = seen_lines_missing(conn, *body);
  if (!unseen) return fail(std::move(unseen.error()));
  for (MissingLine& m : *unseen) {
    // This device's own lines are not something to wait for from others, even when the body's
    // maker saw more of them than are counted here.
    if (m.device == context.device_id) continue;
    add_missing_once(report.missing, std::move(m));
  }
  return {};
}

// Carries the newest applied remote clock into the local log, so the next local write is later
// than every change this pull took in and wins over it where it should.
Result<void> raise_log_clock(PullApplyContext& context) {
  if (!context.newest_remote_clock) return {};
  const std::string& remote = *context.newest_remote_clock;
  Writer& w = *context.writer;
  auto newest = last_log_hlc(w.connection());
  if (!newest) return fail(std::move(newest.error()));
  // An equal clock also stops here, because the log has already reached it and needs no further
  // line.
  if (*newest && !clock_later(remote, **newest)) return {};
  // The new command must be started before the comparison below, which may find its clock already
  // past the remote one. The clock is replaced only when that moves it forward.
  w.next_command();
  if (clock_later(remote, w.hlc)) {
    w.hlc = remote;
    w.last_hlc = remote;
  }
  return write_log_op(w, sync_placeholder_command());
}

}  // namespace

Result<std::vector<MissingLine>> seen_lines_missing(Connection& conn, const Body& body) {
  std::vector<MissingLine> missing;
  for (const auto& [device, seen] : body.seen) {
    auto peer = sync_peer_get(conn, device);
    if (!peer) return fail(std::move(peer.error()));
    const uint64_t taken = taken_lines(*peer);
    // Reports only the first absent line for each device: if the maker had seen 7 and 4 are taken
    // here, the result is {device, 4, 5}, not one entry for each of 5 to 7.
    if (taken < seen) missing.push_back(MissingLine{device, taken, taken + 1});
  }
  return missing;
}

Result<void> note_waiting_lines(PullApplyContext& context, const InboxApplyServices& services) {
  PullReport& report = *context.report;
  Connection& conn = context.writer->connection();
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  auto waiting = count_rows(conn, *side == kSideLocked ? "SELECT count(*) FROM locked.sync_inbox"
                                                       : "SELECT count(*) FROM main.sync_inbox");
  if (!waiting) return fail(std::move(waiting.error()));
  report.waiting = static_cast<uint64_t>(std::max<int64_t>(*waiting, 0));

  auto pauses = list_waiting_pauses(conn);
  if (!pauses) return fail(std::move(pauses.error()));
  // Stored before the loop, which hands this list to explain_next_line by reference.
  report.pauses = std::move(*pauses);

  auto devices = inbox_devices(conn, *side);
  if (!devices) return fail(std::move(devices.error()));
  for (const std::string& device : *devices) {
    if (auto r = explain_next_line(context, services, *side, device, report.pauses); !r) return r;
  }

  auto heads = sync_heads_missing(conn, context.device_id);
  if (!heads) return fail(std::move(heads.error()));
  for (const auto& [device, have] : *heads) add_missing_once(report.missing, MissingLine{device, have, have + 1});

  // Runs last, so a failure in any step above returns before the marker line is written.
  return raise_log_clock(context);
}

}  // namespace tw::core::sync
