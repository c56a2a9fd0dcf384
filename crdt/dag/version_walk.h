// The walk between two versions of a document: the version both share, from which a diff
// replays changes, how the two versions relate, and the causal walk over the changes that lead
// from there to the union of both; and the containers the changes between two versions touch.
//
// A quick route serves the common import, where the target strictly includes the source: when
// the new changes are concurrent with the source only on map and counter containers, the replay
// may start at the source itself. Otherwise the graph's common ancestors decide, refined by
// intersecting versions when the graph cannot tell.
//
// Callers hold the op log's lock for the whole call and for as long as the walk lives; the walk
// borrows the graph.
#pragma once

#include <memory>
#include <optional>
#include <unordered_set>

#include "crdt/arena/shared_arena.h"
#include "crdt/dag/causal_node_iter.h"
#include "crdt/dag/dag_node_slice.h"
#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

class VornDag;

using ContainerSet = std::unordered_set<ContainerIdx>;

// A version vector shared, on one thread, between a walk and the code that steps it; only one
// of them may hold it at a time.
class SharedVersionCell {
 public:
  VersionVector& take();  // a second take before `give_back` is a fault
  void give_back();
  bool in_use() const { return in_use_; }

 private:
  VersionVector vv_;
  bool in_use_ = false;
};

// Where a replay of the changes between two versions stands.
struct CausalChangeWalk {
  CausalNodeIter nodes;
  std::optional<CausalNodeIter::Step> current;  // the first part, then the part being replayed
  SharedVersionCell scratch;  // the version before each replayed change, made once per walk
  VornDag* dag = nullptr;
  ChangeStore store;
  VersionVector common_vv;  // counters at or below it are not replayed
  VersionVector target;     // the union of both versions; counters at or above it are not replayed
  Counter current_counter = 0;
};

struct CommonAncestorWalk {
  // Present only when the quick route served: the containers touched between the branch point
  // and the source version.
  std::optional<ContainerSet> concurrent_containers;
  VersionVector common_vv;
  DiffWalkMode mode = DiffWalkMode::Checkout;
  // Whether `common_vv` is exactly the version both share, as far as the kept history tells.
  bool common_is_exact = false;
  CausalChangeWalk walk;
};

// How two versions relate, the first half of the walk between them: the mode and, when the heads
// alone settle it, the common version. A calculation that replays nothing needs only this.
struct WalkRoute {
  // Present only when the quick route served, as in `CommonAncestorWalk`.
  std::optional<ContainerSet> concurrent_containers;
  DiffWalkMode mode = DiffWalkMode::Checkout;
  // None when the versions' intersection or, failing it, the dominator walk must find it.
  std::optional<Frontiers> common;
};

Result<WalkRoute> route_between(VornDag& dag, ChangeStore& store, const SharedArena& arena, const VersionVector& from_vv,
                                const Frontiers& from_frontiers, const VersionVector& to_vv, const Frontiers& to_frontiers);

// The second half: the common version of `route` found and the replay from it laid out.
Result<CommonAncestorWalk> walk_from_route(VornDag& dag, ChangeStore& store, const SharedArena& arena, WalkRoute route,
                                           const VersionVector& from_vv, const Frontiers& from_frontiers,
                                           const VersionVector& to_vv, const Frontiers& to_frontiers);

// Both halves. Both versions are given as a vector and as heads. Damaged stored history met on
// the way, or ids the graph does not hold, end the walk with an error.
Result<CommonAncestorWalk> walk_from_common_ancestors(VornDag& dag, ChangeStore& store, const SharedArena& arena,
                                                      const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                      const VersionVector& to_vv, const Frontiers& to_frontiers);

// The containers of every operation whose counter lies in one of `a` and `b` but not the other.
// A damaged stored block inside those spans fails the query with the span walk's error.
Result<ContainerSet> containers_touched_between(ChangeStore& store, const SharedArena& arena, const VersionVector& a,
                                                const VersionVector& b);

}  // namespace vorn
