// Visits the parts of graph nodes that make up a set of id spans in causal order: no part comes
// before every part it depends on within the spans has come. After a part, the walk stays on
// its peer when it can, which keeps a replaying reader's per-peer state warm.
//
// The dependency analysis runs once, when the walk is made, over the nodes of the spans; each
// step then touches only the parts waiting for the one it yields. The walk borrows the graph:
// the graph must outlive it and must not change while it runs.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "crdt/dag/dag_node.h"

namespace vorn {

class VornDag;

// The counters of each peer still to visit.
using SpanTargets = std::map<PeerID, CounterSpan>;

class CausalNodeIter {
 public:
  // The offsets [from, to) of `node` to visit; never empty.
  struct Step {
    DagNodePtr node;
    std::size_t from = 0;
    std::size_t to = 0;
  };

  // A walk over `targets` started at `frontiers`. Reversed spans count from end + 1 to start.
  // Parsing history on the way may fail; a counter of a span that the graph does not hold gives
  // FrontiersNotFound with that id.
  static Result<CausalNodeIter> make(VornDag& dag, Frontiers frontiers, SpanTargets targets);

  // None once every part has been visited.
  std::optional<Step> next();
  // The starting heads, then the single last id of the part just visited.
  const Frontiers& frontiers() const { return frontiers_; }
  const SpanTargets& targets() const { return targets_; }

 private:
  explicit CausalNodeIter(VornDag& dag) : dag_(&dag) {}
  // Moves the ids whose count of waited-for parts dropped to zero onto the stack.
  void release(PeerID peer, Counter first, Counter end);

  Frontiers frontiers_;
  std::vector<ID> stack_;  // parts ready to visit, taken from the back
  VornDag* dag_;
  SpanTargets targets_;
  std::map<ID, std::uint64_t> in_degrees_;      // parts not ready yet: how many parts they wait for
  std::map<ID, std::vector<ID>> successors_;  // an id inside the spans: the parts that wait for it
};

}  // namespace vorn
