#include "core/tarnwick-core/sync/apply/line_ops.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/synced_op.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// Records the peer ids the line's device announces; a text that is not a peer id is passed
// over: the device's later document edits simply find no peer row for it.
Result<void> record_announced_peers(Connection& conn, std::string_view device, const SyncPeer& peer) {
  for (const std::string& id : peer.ids) {
    if (!is_peer_id_text(id)) continue;
    if (auto r = sync_own_peer_add(conn, device, id, true); !r) return r;
  }
  return {};
}

}  // namespace

bool is_peer_id_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

Result<void> apply_line_op(PullApplyContext& context, std::string_view device, const Body& body,
                           std::string own_clock) {
  Writer& writer = *context.writer;
  PullReport& report = *context.report;
  bool changed = false;
  for (const Op& op : body.ops) {
    if (const auto* peer = std::get_if<SyncPeer>(&op)) {
      if (auto r = record_announced_peers(writer.connection(), device, *peer); !r) return r;
      continue;
    }
    auto applied = apply_synced_op(context, op, body.hlc);
    if (!applied) return fail(std::move(applied.error()));
    if (*applied) {
      ++report.changed_ops;
      changed = true;
    } else {
      ++report.unchanged_ops;
    }
  }
  if (!changed) return {};

  writer.collection_id = body.collection;
  // Never earlier than this line's clock (the newest remote clock is already at least that) nor
  // than this device's own clock, so the log keeps rising.
  const std::string newest = context.newest_remote_clock.value_or(std::string());
  writer.hlc = clock_later(newest, own_clock) ? newest : std::move(own_clock);
  return write_log_op(writer, body.command ? *body.command : sync_placeholder_command());
}

}  // namespace tw::core::sync
