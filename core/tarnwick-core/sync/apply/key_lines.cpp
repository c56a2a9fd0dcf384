/*
 * Picks the key-carrying lines out of a pull in two passes: a cheap text search over the bodies,
 * then, only if one matches, the checks that need the device list and the peer records. A line
 * that fails a check is skipped, while a storage error ends the step. The queue is worked only
 * after the loop, so that records from several lines are processed together.
 */
#include "core/tarnwick-core/sync/apply/key_lines.h"

#include "core/tarnwick-core/sync/apply/intake.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/state.h"

namespace tw::core::sync {

namespace {

// The six characters that name a keys envelope in a body's JSON text.
constexpr std::string_view kKeysMember = "\"keys\"";

bool body_names_keys(const Line& line) { return line.body.find(kKeysMember) != std::string::npos; }

}  // namespace

Result<void> take_in_pulled_key_records(Connection& conn, std::string_view base, std::string_view this_device,
                                        E2eState& e2e, std::span<const Line> lines) {
  bool any = false;
  for (const Line& line : lines) any = any || body_names_keys(line);
  if (!any) return {};

  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  bool handed = false;
  for (const Line& line : lines) {
    if (line.device == this_device || !body_names_keys(line)) continue;
    auto listed = list->devices.find(line.device);
    // A removed device gives no keys any more, whatever the number of the line.
    if (listed == list->devices.end() || listed->second.removed) continue;
    if (check_listed_line(base, line, listed->second) != LineCheck::Good) continue;
    auto peer = sync_peer_get(conn, line.device);
    if (!peer) return fail(std::move(peer.error()));
    // A negative number is ruled out before the cast: -1 would become the largest unsigned value
    // and make every line look already taken.
    if (*peer && (*peer)->n >= 0 && line.n <= static_cast<uint64_t>((*peer)->n)) continue;
    if (auto taken = take_in_line_keys(conn, e2e, line); !taken) return taken;
    handed = true;
  }
  if (!handed) return {};
  auto worked = process_incoming_key_records(conn, e2e, this_device);
  if (!worked) return fail(std::move(worked.error()));
  return {};
}

}  // namespace tw::core::sync
