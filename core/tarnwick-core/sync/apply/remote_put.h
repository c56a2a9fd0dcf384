// Laying a whole remote row into this device's tables: the put of a snapshot row (or any put
// that carries no per-field clocks of its own) and the one write step that every applied remote
// row shares. The put decides on three clocks, compared as text: the tombstone's, the stored
// row's and the incoming row's; the stored row wins ties, a tombstone does not.
//
// Runs on the pull's (or snapshot load's) writer inside its transaction and, for a line, its
// savepoint; storage errors come back as they are and the caller's savepoint decides what stays.
// A put that is passed over is no error. Table names arrive as data and reach SQL only through
// sql_name (synced_tables.h): any other name is passed over before a statement is built.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/field_merge.h"
#include "core/tarnwick-core/sync/ops.h"

namespace tw::core::sync {

struct PullApplyContext;

// The end-to-end unit marks a put may carry: this device's creation clock of each unit the row
// belongs to, in the order of unit_of_row_key. None: the put carries no marks.
using UnitMarks = std::optional<std::vector<std::string>>;

// Whether the put's marks agree with this device: true without marks; else each unit's creation
// clock here (the empty text for a unit that is not here) must equal its mark, a missing mark
// counting as the empty text. Read errors are returned.
Result<bool> put_units_match(PullApplyContext& context, std::string_view table, std::string_view key,
                             const json::Value& row, const UnitMarks& marks);

// The field clocks a laid-in row carries: the sender's clocks `sent` as they are when the put
// has them (the values laid in are the sender's, so are their clocks); without them, the stored
// clocks with each field whose value the row changes raised to `hlc` where that is later, and
// {"_created": hlc} for a row that is not here yet. None for the tables that keep no field
// clocks. Read errors are returned.
Result<std::optional<FieldClocks>> merge_field_clocks(PullApplyContext& context, std::string_view table,
                                                      std::string_view key, const json::Value& row,
                                                      std::string_view hlc,
                                                      const std::optional<FieldClocks>& sent = std::nullopt);

// The write step of every applied remote row: raises the context's newest remote clock to the
// row's hlc, makes it the writer's current clock, applies the row through the one row-change
// path, stamps it with its hlc, `clocks` and updatedAt, and notes an entry, property or value
// member as touched. The first error is returned.
Result<void> write_remote_row(PullApplyContext& context, std::string_view table, std::string_view key,
                              const json::Value& row, const std::optional<FieldClocks>& clocks);

// write_remote_row bound to `context`, for the merges that take a RemoteRowWrite.
RemoteRowWrite remote_row_write(PullApplyContext& context);

// Decides and lays in one remote put: false for a "Device/" setting, a row below its tombstone
// (an equal clock goes on), a row not later than the stored one (the stored row wins ties; a row
// without "hlc" counts as the empty text), a table outside the synced list, or marks that do not
// match; else put_remote_row and true. `sent` is the put's field clocks when it carries them
// (a snapshot's rows do): without them a row laid in here would take creation clocks of this
// device's making, and refuse the sender's later changes of the same row as an older incarnation.
Result<bool> apply_remote_put(PullApplyContext& context, std::string_view table, std::string_view key,
                              const json::Value& row, const UnitMarks& marks,
                              const std::optional<FieldClocks>& sent = std::nullopt);

// Lays the row in without deciding: merge_field_clocks, then write_remote_row with them.
Result<void> put_remote_row(PullApplyContext& context, std::string_view table, std::string_view key,
                            const json::Value& row, const UnitMarks& marks,
                            const std::optional<FieldClocks>& sent = std::nullopt);

}  // namespace tw::core::sync
