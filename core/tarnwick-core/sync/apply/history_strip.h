// Taking removed items out of History once their removal is final.
//
// When another device removes an item, the lines this device wrote for that removal (origin
// "sync") still hold the item's rows, in their changes and in their inverses. Thirty days after
// the removal the item is stripped: those lines are scrubbed of every change that belongs to the
// item, and every log line about a removed entry or collection goes. A removal made here travels
// in one of this device's sync lines instead; its note only waits until the cloud has
// acknowledged that line. Each removal leaves one note in main.sync_purged; a run handles the
// notes that are due and, when it handled any, lets the cloud purge up to what this device has
// pulled ("purge_upto" rises to "pulled").
//
// Runs on the writer connection inside the caller's transaction or savepoint and takes no lock
// of its own. Storage errors and unreadable log JSON end the run; what it did before stays for
// the caller to roll back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// How old a removal note must be before it is handled: 30 days in milliseconds.
inline constexpr int64_t kRemovalFinalAfterMs = 2'592'000'000;

// Handles every note whose removal is at least kRemovalFinalAfterMs before `now_ms` and gives how
// many items were stripped (notes of removals made here, and of items that exist again, are not
// counted). A folder without main.sync_purged strips nothing.
Result<uint64_t> strip_purged_removals(Connection& conn, int64_t now_ms);

// The line number of a removal made here, as its note keeps it: an optional "+" and decimal
// digits within 64 bits; any other text (empty, a lone sign, other characters, an overflow)
// gives the largest number, so that such a note is never taken as acknowledged.
uint64_t removal_note_line(std::string_view group_id);

}  // namespace tw::core::sync
