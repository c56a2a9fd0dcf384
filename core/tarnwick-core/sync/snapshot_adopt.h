// Laying a snapshot's rows into this device's tables, through the one path that applies another
// device's ops (apply_synced_op), in commands of at most 500 ops so that no log line grows
// without bound. Three situations: joining an account (the snapshot's plain ops; one op this
// device refuses stops the whole join, and the join leaves a single marker line in its group);
// loading a snapshot into an account this device follows (tombstones, then ops, leaving out what
// never leaves its own device); and end-to-end parts opened only now (their tombstones are only
// recorded). Also the chain positions a loaded snapshot moves this device to.
//
// Everything runs inside the caller's one write transaction, on its writer; nothing commits here.
// An error leaves the rolling back to the caller, so a refused join changes nothing.
#pragma once

#include <cstddef>
#include <span>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/snapshot_part.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// The most ops applied as one command of the writer.
inline constexpr size_t kSnapshotBatchOps = 500;

// Joining: the body's ops in batches, each a command without inverses that writes a marker line
// when it changed something (the writer's clock raised to the newest remote clock however far
// ahead); then every log line of the writer's group is deleted and one marker line written in a
// new command, and `lines_applied` set to 1. An op that fails gives refused "The snapshot was not
// loaded: this device's app refuses the {table} row {key}: {message}" ("document" for a doc op).
Result<void> adopt_snapshot_on_join(PullApplyContext& context, const SnapshotBody& body);

// Loading: tombstones and ops whose route is not device-only (answer and peer ops dropped); the
// tombstones as one command through apply_remote_delete, the ops in batches; each command logged
// with log_synced_batch. The first error is returned unchanged.
Result<void> load_snapshot_rows(PullApplyContext& context, std::span<const Op> ops, std::span<const Tomb> tombs);

// The opened end-to-end parts of a loaded snapshot, in order: their file seals kept, their
// tombstones noted as end-to-end removals, then load_snapshot_rows.
Result<void> adopt_snapshot_parts(PullApplyContext& context, std::span<const Part> parts);

// Parts opened only now (after a join, or held parts whose key arrived): file seals kept,
// tombstones recorded (no row removed) and noted as end-to-end removals, ops applied in batches
// as on a join (clock raised however far ahead); a failing op's error is returned unchanged.
Result<void> adopt_opened_parts(PullApplyContext& context, std::span<const Part> parts);

// The marker line of one command of a load, only when `changed`: the writer's clock is raised to
// the newest remote clock unless that lies more than 48 hours after the writer's time.
Result<void> log_synced_batch(PullApplyContext& context, bool changed);

// The chain positions of an adopted snapshot, in the caller's transaction: the answers already
// given (`peers`) recorded as sent, each cursor raised into main.sync_peer (never lowered) with
// the side's inbox emptied up to the larger number, and "pulled" raised to the body's seq (never
// lowered).
Result<void> take_snapshot_positions(Connection& conn, const SnapshotBody& body);

}  // namespace tw::core::sync
