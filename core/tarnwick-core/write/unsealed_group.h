// Taking back the part of a change group that reached main.sqlite while its part in
// locked.sqlite did not (an unsealed group, locked/group_seal.h).
//
// The lost part cannot be rebuilt, so the group is taken back: its lines in main.sqlite are
// undone as one new group of the person's, logged like any undo, and then main's mark is set to
// agree with locked's again. Undoing rather than deleting keeps the log append-only: a process
// without the locked key cannot tell an unsealed group from a sealed one and may have handed
// main's part to its listeners already; the undo lines reach them the same way. Everything runs
// in the caller's immediate transaction, so a crash during the take-back leaves the group
// unsealed and the next open or write takes it back again; once the mark agrees, it never
// runs twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Inside an immediate transaction on the writer connection: takes back the unsealed group, if
// any; gives its id, or nothing when every group is whole. Without locked.sqlite attached it
// gives nothing and changes nothing.
Result<std::optional<std::string>> take_back_unsealed_group(Connection& conn, const std::string& device_id,
                                                            uint64_t crdt_peer);

// The same in a transaction of its own: for the open, and for a write whose COMMIT failed
// after main.sqlite may have taken its part. Failures are printed, not returned.
void take_back_unsealed_group_now(Connection& conn, const std::string& device_id, uint64_t crdt_peer);

}  // namespace tw::core
