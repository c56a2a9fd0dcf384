// Held snapshot parts: the sealed parts of a snapshot's end-to-end section that a device took in
// before its ring held their keys wait in main.sync_e2e_held and are opened later, in the order
// they came, once the keys are there. A pass stops at the first part whose key is missing, so
// the order holds across calls; a part that cannot open with the key it names is dropped with a
// note. Also the two counts the end-to-end status shows: held parts and parked lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/snapshot_part.h"

namespace tw::core {

// The opened parts in id order; every part opened or dropped is deleted, and a dropped one adds
// "{maker}: badSeal (snapshot part)" to `notes`. No end-to-end tables, no held parts or no ring
// at hand: nothing, and nothing is deleted. Runs inside the caller's write transaction.
Result<std::vector<Part>> open_held_parts(LineKeys& keys, Connection& conn, std::vector<std::string>& notes);
Result<std::vector<Part>> open_held_parts(E2eState& state, Connection& conn, std::vector<std::string>& notes);

// Rows of main.sync_e2e_held; 0 when the end-to-end tables do not exist.
Result<uint64_t> held_part_count(Connection& conn);
// Rows of main.sync_e2e_parked; 0 when that table does not exist.
Result<uint64_t> parked_line_count(Connection& conn);

}  // namespace tw::core
