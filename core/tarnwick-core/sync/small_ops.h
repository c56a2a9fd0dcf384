// Small steps of the sync engine around taking a copy from the box and pulling: whether one set
// of cursors holds lines the other lacks, how a stop reason is read, reading stored lines, and
// applying changes from elsewhere as new local changes with clocks after a floor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

// True when some device's number in `a` is above its number in `b`; a device missing from `b`
// counts as 0.
bool cursors_ahead(const sync::DeviceNumbers& a, const sync::DeviceNumbers& b);

// True unless the stop reason is exactly "snapshotRequired" (letter case counts).
bool halt_is_not_snapshot_required(std::string_view halted);

// The stored line's JSON read back, or none when it does not read.
std::optional<sync::Line> read_stored_line(std::string_view text);

// True when the line's hash is not exactly `hash`.
bool line_hash_differs(std::string_view hash, const sync::Line& line);

// How one change is applied inside the writer's current command.
using RowChangeApplier = Result<void> (*)(Writer& writer, RowChange change);

// Applies `changes` in order, each as its own new command of `writer`, so that each carries a
// clock after `floor_hlc` and after the change before it: a command clock not above the floor is
// replaced by the next clock after the floor at `now_ms` for `device_id`. The first error ends it.
// An empty list changes nothing, not even the writer's clock.
Result<void> apply_with_fresh_clocks(Writer& writer, std::vector<RowChange> changes, std::string_view floor_hlc,
                                     std::string_view device_id, int64_t now_ms, RowChangeApplier apply);

}  // namespace tw::core
