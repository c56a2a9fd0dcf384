// Walks over one container's history for the diff calculators of lists, movable lists and texts.
// A calculator whose tracker cannot serve the versions it must compare builds a new one: it
// replays every operation of its container up to a version, in causal order, each at the version
// just before it. Only the operations of the walked container reach the visitor; an operation
// that reaches outside the walked counters is handed over as the slice inside them.
//
// History comes from the op log's change store and graph. A block that cannot be read, or a
// version naming ids the graph does not hold, ends the walk with an error; nothing stops the
// process. Callers hold the op log's lock for the whole walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/change/change.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class OpLog;
class Tracker;

// One operation as a calculator is fed it: the change's own operation or a slice of it, with
// the change's peer and timestamp and the Lamport time of its first atom.
struct RichOp {
  const ChangeOp* op = nullptr;
  PeerID peer = 0;
  Lamport lamport = 0;
  std::int64_t timestamp = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // the (sliced) operation's atom length

  IdFull first_id() const { return IdFull{peer, lamport, op->counter}; }
};

// The index of the first operation whose atoms reach past `counter`; `ops.size()` when none does.
std::size_t first_op_ending_after(const ChangeOps& ops, Counter counter);

// Calls `visit` for every operation in the counters [lo, hi) of `peer` (of `only` when given),
// cut to them, in counter order, with the change holding it.
using SpanOpVisitor = std::function<Status(const Change& change, const ChangeOp& op)>;
Status for_each_op_in_span(OpLog& log, PeerID peer, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                          const SpanOpVisitor& visit);

// The version before each visit covers every earlier atom of the operation's peer; the visitor
// may read it and raise it, not lower it. A visitor's error ends the walk with that error.
using HistoryVisitor = std::function<Status(VersionVector& version, const RichOp& op)>;

// Visits every operation of `container` that `to` holds, in causal order. With a shallow
// history the walk starts at the shallow root: nothing before it is stored.
Status replay_container_history(ContainerIdx container, OpLog& log, const VersionVector& to, const HistoryVisitor& visit);

// The same walk into `tracker`: before each operation the tracker is checked out to the version
// just before it, then `feed` replays the operation.
Status replay_into_tracker(ContainerIdx container, OpLog& log, const VersionVector& to, Tracker& tracker,
                           const std::function<Status(const RichOp&)>& feed);

}  // namespace vorn
