// Taking back the part of a change group that reached main.sqlite while its part in
// locked.sqlite did not (an unsealed group, locked/group_seal.h).
//
// The lost part cannot be rebuilt, so the group is taken back: its lines in main.sqlite are
// undone as one new group of the person's, logged like any undo, and then the marks of the two
// files are made to agree again. Undoing rather than deleting keeps the log append-only: a
// process without the locked key may have handed main's part to its listeners already; the
// undo lines reach them the same way.
//
// Nothing is written on top of an unsealed group. A process with the key takes it back first,
// in a commit of its own, before its own write. A process without the key cannot tell a lost
// part from a whole one; it refuses every write while main.sqlite still keeps the newest seal's
// record (the group is not known whole), and reads go on as before.
//
// The take-back may itself write to both files (the search rows of locked entries that the
// group's main lines touched). It then names the group in locked.sqlite too and keeps its record
// until that commit is known whole, so a take-back cut between its two commits leaves the group
// unsealed, and the next process with the key takes it back again until both files agree: the
// second time, what the first one undid in main.sqlite is already as it was, and only what
// locked.sqlite missed is written again. A take-back that wrote to main.sqlite alone makes main's
// mark agree with locked's in its one commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// Inside an immediate transaction on the writer connection: takes back the unsealed group, if
// any; gives its id, or nothing when every group is whole. Without locked.sqlite attached it
// changes nothing, and refuses (notAllowed, naming the locked key, with `locked_off` as the
// reason) while the newest seal is not known whole.
Result<std::optional<std::string>> take_back_unsealed_group(Connection& conn, const std::string& device_id,
                                                            uint64_t crdt_peer, std::string_view locked_off = {});

// What a write does before anything of its own, inside the immediate transaction it has begun:
// take_back_unsealed_group, and when that took a group back, its commit, then a new immediate
// transaction for the write. Gives whether it committed a take-back. On failure no transaction
// is open.
Result<bool> settle_before_write(Connection& conn, const std::string& device_id, uint64_t crdt_peer,
                                 std::string_view locked_off);

// The take-back in a transaction of its own: for the open, and for a write whose COMMIT failed
// after main.sqlite may have taken its part. Failures are printed, not returned.
void take_back_unsealed_group_now(Connection& conn, const std::string& device_id, uint64_t crdt_peer);

}  // namespace tw::core
