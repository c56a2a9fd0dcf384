// After the inbox was applied: telling the person, in the pull's report, why lines still wait
// (how many, which pauses wait for an answer, which device's next line waits for a newer app, the
// end-to-end key or its far-ahead clock, which lines of which devices are missing here), and
// carrying the newest applied remote clock into the local log so the next local write continues
// after it. Runs inside the pull's write transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// Fills the report's `waiting`, `pauses`, notes and `missing`, then, when a remote clock was
// applied that is later than every clock of the log, writes one log line with the sync marker
// command so the writer's clock continues from it. `services.keys` tells whether end-to-end
// keys are at hand (null: none); `services.now_ms` is the far-clock reference.
Result<void> note_waiting_lines(PullApplyContext& context, const InboxApplyServices& services);

// The lines the body's maker had already taken and this device has not: for each (device, m) of
// `seen` in key order whose last taken line K here is below m, {device, K, K + 1}.
Result<std::vector<MissingLine>> seen_lines_missing(Connection& conn, const Body& body);

}  // namespace tw::core::sync
