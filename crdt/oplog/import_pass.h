// Taking received history into an op log: updates blobs are cut into their change blocks and
// decoded against what the log holds, and a batch of changes is put into the log (what it holds
// dropped, what misses its dependencies left waiting, the rest appended) with a report of the
// operations added and of those still waiting.
#pragma once

#include <memory>
#include <vector>

#include "crdt/change/change.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

class OpLog;

// The changes of an updates body, ordered by Lamport time. A block the log already stores under
// the same bytes, wholly inside its version, gives no changes. Framing errors are DecodeErrors
// ("decode_updates: ..."); a block decoder's error comes back as it is.
Result<std::vector<Change>> decode_updates(OpLog& log, ByteSpan body);

// Orders `changes` by Lamport time, equal times keeping their given order (a stable sort). Each
// change is moved at most once: a body's blocks come each in Lamport order already, and a change
// record with its operations is large.
void order_by_lamport(std::vector<Change>& changes);

// The changes an updates blob carries. The outdated modes are refused with
// ImportUnsupportedEncodingMode; a snapshot's framing is checked, and its history is refused as
// updates (a snapshot loads an empty document).
Result<std::vector<Change>> decode_changes_by_mode(OpLog& log, const ParsedExport& blob);

// Puts `changes` into the log. `imported` gives per peer the counters this call added (including
// waiting changes it released); `pending` the counters of this batch still waiting for missing
// history, absent when none waits. A batch with a change built on history before the log's
// shallow root is refused with ImportUpdatesThatDependsOnOutdatedVersion before anything of it is
// taken in; any other refusal also leaves the log as it was.
Result<ImportOutcome> import_change_batch(OpLog& log, std::vector<Change> changes);

// What `take_change_batch` did: the outcome as above, and whether changes built on history before
// the log's shallow root were left out.
struct BatchIntake {
  ImportOutcome outcome;
  bool skipped_before_shallow_root = false;
};

// Puts `changes` into the log as `import_change_batch` does, except that changes built on history
// before the shallow root are left out (and reported) while the others are taken. `before_now`,
// when given, is the log's version now as the caller shares it already (see
// `OpLog::version_snapshot`): it is not looked up again.
Result<BatchIntake> take_change_batch(OpLog& log, std::vector<Change> changes,
                                      std::shared_ptr<const VersionVector> before_now = nullptr);

// A read blob taken in as updates: decoded, then imported as above.
Result<ImportOutcome> import_blob_as_updates(OpLog& log, const ParsedExport& blob);

}  // namespace vorn
