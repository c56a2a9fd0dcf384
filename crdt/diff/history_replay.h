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
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/change/change.h"
#include "crdt/diff/diff_calculator.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class OpLog;
class Tracker;

// A visitor a walk calls and does not keep: it refers to the caller's function object, which must
// outlive the walk (a lambda written in the call does). Unlike std::function it builds and frees
// nothing, which a replay of one change would otherwise pay at every walk.
template <class Sig>
class WalkVisitor;
template <class R, class... Args>
class WalkVisitor<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, WalkVisitor> && std::is_invocable_r_v<R, F&, Args...>)
  WalkVisitor(F&& f)  // NOLINT: written as a lambda at the call
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, Args... args) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...); }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// The index of the first operation whose atoms reach past `counter`; `ops.size()` when none does.
std::size_t first_op_ending_after(const ChangeOps& ops, Counter counter);

// Calls `visit` for every operation in the counters [lo, hi) of `change` (of `only` when given),
// cut to them, in counter order. An operation too long to count is damaged history: an error.
using SpanOpVisitor = std::function<Status(const Change& change, const ChangeOp& op)>;
Status for_each_op_in_change(const Change& change, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                             const SpanOpVisitor& visit);
// The same over the stored changes holding the counters [lo, hi) of `peer`.
Status for_each_op_in_span(OpLog& log, PeerID peer, Counter lo, Counter hi, std::optional<ContainerIdx> only,
                          const SpanOpVisitor& visit);

// The version before each visit covers every earlier atom of the operation's peer; the visitor
// may read it and raise it, not lower it. A visitor's error ends the walk with that error.
using HistoryVisitor = WalkVisitor<Status(VersionVector& version, const RichOp& op)>;

// Visits every operation of `container` that `to` holds, in causal order: the causal replay of
// the diff driver, from the empty version (with a shallow history, from the shallow root: nothing
// before it is stored).
Status replay_container_history(ContainerIdx container, OpLog& log, const VersionVector& to, HistoryVisitor visit);

// The same walk over only the operations above `held`, a version of the log whose operations the
// visitor has already seen (in a history without a shallow root); `to` covers `held`.
// `held_heads`, when given, are the heads of `held`: a caller that knows them spares the walk
// over the graph that finds them.
Status replay_container_history_above(ContainerIdx container, OpLog& log, const VersionVector& held,
                                      const VersionVector& to, HistoryVisitor visit,
                                      const Frontiers* held_heads = nullptr);

// The same walk into `tracker`: before each operation the tracker is checked out to the version
// just before it, then `feed` replays the operation.
Status replay_into_tracker(ContainerIdx container, OpLog& log, const VersionVector& to, Tracker& tracker,
                           WalkVisitor<Status(const RichOp&)> feed);

}  // namespace vorn
