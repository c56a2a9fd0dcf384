// Applying one op that another device sent, from a pulled line or an adopted snapshot, and
// saying whether it changed anything here. The rules between a local row and a remote one that
// lie outside the field-by-field merge live here: tombstones, creation clocks (which tell two
// incarnations of one key apart), remote deletes and the parents' creation clocks.
//
// Every function runs on the pull's writer inside its transaction and the line's savepoint; the
// first storage error is returned and that savepoint takes the op back. An op that loses (older
// than a tombstone or the local row, parents missing, an unknown table, answer and peer ops) is
// no error: it is not changed. Table names arrive as data and reach SQL only through sql_name
// (synced_tables.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/ops.h"

namespace tw::core::sync {

struct PullApplyContext;

// Applies one op; `line_clock` is the clock of the line that carries it (the body's hlc), the
// empty text for a snapshot's. True when a row or document was written or removed. The caller
// counts the outcomes.
Result<bool> apply_synced_op(PullApplyContext& context, const SyncOp& op, std::string_view line_clock);

// A remote delete at `clock`: the tombstone is recorded (or raised) whatever follows, the newest
// remote clock raised; the local row goes only when its own clock (creation clock, a document's
// incarnation, else its "hlc") is earlier than `clock`. Removed items that can be purged later
// leave a note in main.sync_purged with the writer's group and time.
Result<bool> apply_remote_delete(PullApplyContext& context, std::string_view table, std::string_view key,
                                 std::string_view clock);

// A put into a table with field clocks: a tombstone later than the incoming creation clock
// stops it; no local row: written when its parents are here (with the creation clocks of `pc`);
// a local row of an earlier incarnation is replaced (removed, then written when its parents are
// here); of a later one it stays; of the same one the fields merge.
Result<bool> apply_remote_put_with_clocks(PullApplyContext& context, std::string_view table, std::string_view key,
                                          const json::Value& row, const std::optional<FieldClocks>& fh,
                                          const std::optional<std::vector<std::string>>& pc);

// One end-to-end unit, as (unit kind, unit id).
using SealedUnit = std::pair<UnitKind, std::string>;

// The end-to-end units that the puts and doc ops of `ops` are sealed under here, without
// repeats, in the order they first appear; empty when no end-to-end record is stored.
Result<std::vector<SealedUnit>> sealed_units_of_ops(Connection& conn, std::span<const SyncOp> ops);

}  // namespace tw::core::sync
