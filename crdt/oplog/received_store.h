// The new changes of a received history store (the history section of a snapshot from another
// device): blocks the document holds byte for byte are passed over undecoded, the others are
// decoded against an arena of their own, checked against the document's history, and only then
// moved into the document's arena.
#pragma once

#include <vector>

#include "crdt/oplog/op_log.h"

namespace vorn {

// The changes of `store_bytes` that `op_log` does not hold, in Lamport order (equal times in the
// order of their block keys), their operations in the op log's arena. Errors: the store's
// decoding, a block's decoding, and the known-history check (`numbers_loose` as it takes it).
// A refusal leaves the op log and its arena as they were.
Result<std::vector<Change>> decode_new_changes(OpLog& op_log, Bytes store_bytes, bool numbers_loose = false);

}  // namespace vorn
