// Keeps a take-up of the log all or nothing across main.sqlite and locked.sqlite.
//
// With locked.sqlite attached, a take-up writes this device's lines to locked.sync_out while the
// bookkeeping that says they were made (the log cursor, the own sync_peer row, the documents'
// sent versions, the drained extras, the key news) lives in main.sqlite. SQLite commits the two
// files one after the other, main.sqlite first, and in WAL mode each file on its own, so a
// process that ends between the two commits leaves main.sqlite saying lines exist that
// locked.sqlite never got: those changes would never leave the device, and the next line would
// chain to a line nobody holds.
//
// So while a take-up runs, the first state of every main row of those tables that it changes is
// kept beside them in main.sqlite (main.sync_takeup_rows), with the number and hash of the newest
// line it appended (main.sync_takeup). The next take-up looks: when locked.sync_out holds that
// line (or the box acknowledged its number), the take-up was whole and its record is dropped;
// otherwise the main rows are put back as they were, so the same log lines are taken up again
// into the lines that were lost. A take-up that appended no line keeps no record: all it changed
// lives in main.sqlite alone. With the lines in main.sqlite nothing of this runs.
//
// The record holds only rows of main.sqlite's own tables and lives until the next take-up; the
// rows are captured by TEMP triggers of the writer connection, armed only while a take-up runs,
// so a savepoint rolled back inside the take-up takes its captures back with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// Inside the caller's write transaction, before a take-up and before anything else of a sync
// step that writes both files: drops the record of the last take-up when its newest line reached
// locked.sqlite (or the chain has another head since), and otherwise puts main's rows back as
// they stood before it. Gives whether it put rows back; without locked.sqlite attached, false.
Result<bool> settle_cut_take_up(Connection& conn);

// Arms the capture for the take-up that follows (making its tables and triggers on first use).
Result<void> begin_take_up_record(Connection& conn);

// The newest line of this device's chain, as the take-up's line writer left it.
struct TakeUpHead {
  int64_t n = 0;
  std::string hash;
};

// Disarms the capture once the take-up succeeded: keeps the record naming `head`, the newest
// line the take-up appended, and drops the captures when it appended none.
Result<void> end_take_up_record(Connection& conn, const std::optional<TakeUpHead>& head);

// Disarms the capture after a failed take-up; the caller's rollback decides what stays.
void abandon_take_up_record(Connection& conn);

}  // namespace tw::core::sync
