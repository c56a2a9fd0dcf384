#include "core/tarnwick-core/sync/apply/intake.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_intake.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

// The intake's two inbox statements, written out once per side so that no statement text is
// built from a stored value.
struct IntakeInbox {
  std::string_view line_at;
  std::string_view insert;
};
constexpr IntakeInbox kIntakeMainInbox{
    "SELECT line FROM main.sync_inbox WHERE device = ?1 AND n = ?2",
    "INSERT INTO main.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)",
};
constexpr IntakeInbox kIntakeLockedInbox{
    "SELECT line FROM locked.sync_inbox WHERE device = ?1 AND n = ?2",
    "INSERT INTO locked.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)",
};

// Line numbers are SQLite integers; a number beyond their range binds as the largest, which no
// stored line holds.
int64_t intake_line_number(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

void note_problem(PullReport& report, const Line& line, std::string_view code) {
  report.problems.push_back(PullProblem{line.device, std::string(code), line.n});
}

// The last line of `device` taken in here, as (n, hash); a device without a row stands at 0
// with its genesis hash.
Result<std::pair<uint64_t, std::string>> known_of(Connection& conn, std::string_view base, std::string_view device) {
  auto peer = sync_peer_get(conn, device);
  if (!peer) return fail(std::move(peer.error()));
  if (!*peer) return std::pair<uint64_t, std::string>{0, genesis_hash(base, device)};
  return std::pair<uint64_t, std::string>{static_cast<uint64_t>(std::max<int64_t>((*peer)->n, 0)),
                                          std::move((*peer)->hash)};
}

// A line of this device itself: lines up to the last one made here are its own echoes; one
// beyond it, correctly signed, means another install signs as this device, and sync halts.
Result<void> take_in_own_line(PullApplyContext& context, const DeviceList& list, const Line& line) {
  Connection& conn = context.writer->connection();
  auto own = sync_peer_get(conn, context.device_id);
  if (!own) return fail(std::move(own.error()));
  const uint64_t own_n = *own ? static_cast<uint64_t>(std::max<int64_t>((*own)->n, 0)) : 0;
  if (line.n <= own_n) return {};
  auto listed = list.devices.find(line.device);
  if (listed == list.devices.end() || check_listed_line(context.base, line, listed->second) != LineCheck::Good) {
    note_problem(*context.report, line, kProblemBadSignature);
    return {};
  }
  note_problem(*context.report, line, kProblemOwnAhead);
  return sync_state_set(conn, "halted", kHaltedOwnAhead);
}

}  // namespace

LineCheck check_listed_line(std::string_view base, const Line& line, const DeviceState& listed) {
  auto key = base64_decode_lenient(listed.key);
  if (!key) return LineCheck::BadSignature;
  return verify_line(base, line, *key);
}

Result<bool> take_in_pulled_lines(PullApplyContext& context, E2eState& e2e, std::vector<Line> lines) {
  bool unknown_device_seen = false;
  if (lines.empty()) return unknown_device_seen;
  Connection& conn = context.writer->connection();
  PullReport& report = *context.report;
  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  const IntakeInbox& inbox = *side == kSideLocked ? kIntakeLockedInbox : kIntakeMainInbox;
  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));

  for (Line& line : lines) {
    if (line.device == context.device_id) {
      if (auto own = take_in_own_line(context, *list, line); !own) return fail(std::move(own.error()));
      continue;
    }
    auto listed = list->devices.find(line.device);
    if (listed == list->devices.end()) {
      note_problem(report, line, kProblemUnknownDevice);
      unknown_device_seen = true;
      continue;
    }
    const DeviceState& device = listed->second;
    if (device.removed && line.n > device.upto) {
      note_problem(report, line, kProblemRemovedDevice);
      continue;
    }
    auto known = known_of(conn, context.base, line.device);
    if (!known) return fail(std::move(known.error()));
    switch (check_listed_line(context.base, line, device)) {
      case LineCheck::HashDiffers: note_problem(report, line, kProblemBadHash); continue;
      case LineCheck::BadSignature: note_problem(report, line, kProblemBadSignature); continue;
      case LineCheck::Good: break;
    }
    const auto& [known_n, known_hash] = *known;
    if (line.n < known_n) {
      ++report.already_had;
      continue;
    }
    if (line.n == known_n) {
      if (line.hash == known_hash) {
        ++report.already_had;
      } else {
        note_problem(report, line, kProblemFork);
      }
      continue;
    }
    auto st = prepare_cached(conn, inbox.line_at);
    if (!st) return fail(std::move(st.error()));
    auto waiting = mapped(query_row_optional(*st, {line.device, intake_line_number(line.n)}, column<std::string>(0)));
    if (!waiting) return fail(std::move(waiting.error()));
    if (*waiting) {
      // The waiting copy stays as it is either way: a second copy never replaces it.
      auto held = parse_line_json(**waiting);
      if (held && held->hash == line.hash) {
        ++report.already_had;
      } else {
        note_problem(report, line, kProblemFork);
      }
      continue;
    }
    if (auto keys = take_in_line_keys(conn, e2e, line); !keys) return fail(std::move(keys.error()));
    if (auto stored = execute_cached(conn, inbox.insert,
                                     {line.device, intake_line_number(line.n), write_line_json(line)});
        !stored) {
      return fail(std::move(stored.error()));
    }
  }
  return unknown_device_seen;
}

}  // namespace tw::core::sync
