// Where a trimmed-history export starts. A shallow or state-only snapshot keeps the history only
// from a start version on, with the full state at that start; the caller names a version and
// these routines turn it into the start really used: the single operation the named version and
// a second one share, moved past a text's style start so that the style's start and end stay
// together in the kept history, and never before the document's own shallow root.
//
// Called with the document's op-log lock held.
#pragma once

#include <expected>

#include "crdt/common/error.h"
#include "crdt/version/frontiers.h"

namespace vorn {

class OpLog;

// The start for `requested` measured against `other` (the latest version for a shallow
// snapshot, `requested` itself for a state-only one). An empty request starts at the beginning
// of the kept history. Ids the graph does not know give an empty candidate (then clamped).
std::expected<Frontiers, VornEncodeError> choose_shallow_start(OpLog& log, const Frontiers& requested,
                                                               const Frontiers& other);

// `candidate`, or the shallow root's frontiers when the candidate lies strictly before the root
// or names an operation the graph does not know. A full history keeps every candidate.
std::expected<Frontiers, VornEncodeError> clamp_to_shallow_root(OpLog& log, Frontiers candidate);

}  // namespace vorn
