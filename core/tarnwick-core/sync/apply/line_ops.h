// Turning one accepted line of another device into changes of this device's data: its ops are
// applied in list order (through apply_synced_op), the CRDT peer ids it announces are recorded,
// the pull's counters learn what changed, and a line that changed anything writes exactly one
// log line, so history, undo and the change feed see remote changes like local ones.
//
// Runs on the pull's writer inside the line's savepoint, after the line apply has set the
// writer's origin, actor, device, reason, group and time for the line. An error stops at the
// failing op and writes no log line; rolling the line back is the caller's (the savepoint).
#pragma once

#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// Applies the ops of `body`, a line written by `device`. `own_clock` is the clock that
// Writer::next_command gave the line before anything else changed it. Peer ops count as
// neither changed nor unchanged; every other op adds to `changed_ops` or `unchanged_ops` of
// the context's report. When something changed, the log line carries the body's collection
// (none when it has none), the later of the newest remote clock and `own_clock`, and the
// body's command, or the sync marker command when it carries none.
Result<void> apply_line_op(PullApplyContext& context, std::string_view device, const Body& body,
                           std::string own_clock);

// Whether `text` is the decimal form of an unsigned 64-bit number as peer ops carry it: an
// optional leading "+", then one or more ASCII digits, at most 18446744073709551615.
bool is_peer_id_text(std::string_view text);

}  // namespace tw::core::sync
