// Holding a batch of received changes against the history the op log already has: counters it
// already holds must carry the same dependencies and operations (an id used twice for other
// content is refused), the held parts are cut off, and a change whose dependencies are all
// present must continue its peer's counters.
#pragma once

#include <vector>

#include "crdt/oplog/op_log.h"

namespace vorn {

// Drops the changes `vv` holds whole and cuts the held front off the others, keeping their order.
std::vector<Change> retain_unknown_changes(std::vector<Change> changes, const VersionVector& vv);

// The batch cut to what `op_log` does not hold yet, or UsedOpID at the first counter whose
// history differs from the held one, or DecodeError for a change whose dependencies are present
// but which skips counters of its peer. A batch the log holds whole is returned empty without
// any comparison. A held change that cannot be read is not compared: the damage stays recorded
// by the change store and fails the next export. With `numbers_loose`, an integer and a number
// of equal value compare equal. Changes nothing in the log.
Result<std::vector<Change>> check_known_history(OpLog& op_log, std::vector<Change> changes,
                                                const SharedArena& changes_arena, bool numbers_loose = false);

}  // namespace vorn
