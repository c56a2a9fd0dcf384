// Visits the parts of graph nodes that make up a set of id spans in causal order: no part comes
// before every part it depends on within the spans has come. After a part, the walk stays on
// its peer when it can, which keeps a replaying reader's per-peer state warm.
//
// The dependency analysis runs once, when the walk is made, over the nodes of the spans (each
// node is looked up in the graph once); each step then touches only the parts waiting for the
// one it yields. The walk borrows the graph:
// the graph must outlive it and must not change while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "crdt/dag/dag_node.h"
#include "crdt/version/version_entries.h"

namespace vorn {

class VornDag;

// The counters of each peer still to visit.
using SpanTargets = std::map<PeerID, CounterSpan>;
// The same as one short block sorted by peer, a few peers held inline: a walk over one change's
// peers made from it allocates nothing for its targets.
using PeerSpans = PeerEntries<CounterSpan>;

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
  // The same over targets sorted by peer, one span per peer.
  static Result<CausalNodeIter> make_in_peer_order(VornDag& dag, Frontiers frontiers, PeerSpans targets);

  // A walk over nothing, to be started where it stands by `start_in_peer_order`: a replay made for
  // every import holds its walk, and moving a whole walk in costs more than most of its making.
  explicit CausalNodeIter(VornDag& dag) : dag_(&dag) {}
  // Makes this the walk `make_in_peer_order` makes, whatever it walked before; after an error
  // it is to be dropped.
  Status start_in_peer_order(Frontiers frontiers, PeerSpans targets);

  // None once every part has been visited.
  std::optional<Step> next();
  // The starting heads, then the single last id of the part just visited.
  const Frontiers& frontiers() const { return frontiers_; }
  const PeerSpans& targets() const { return targets_; }

 private:
  // A part: from a node's first counter inside the spans (or the span's start) to the node's end.
  struct Part {
    ID id;
    DagNodePtr node;             // found once, when the walk is made; handed to the step that visits it
    std::uint32_t waiting = 0;   // parts it still waits for
    std::uint32_t stacked = 0;   // entries of it on the ready stack
    bool released = false;       // nothing left to wait for: on the stack, visited or stale
  };
  // A part waits for an id inside the spans (its dependency, or its peer's part before it); the
  // edge is filed under the part holding that id.
  struct Edge {
    std::uint32_t part = 0;  // the waiting part
    bool spent = false;      // counted down by the release of the part holding the id
  };

  // Moves the parts waiting for part `holder` whose count of waited-for parts dropped to zero
  // onto the stack.
  void release(std::uint32_t holder);
  void push_ready(std::uint32_t part);
  // Visits part `k`, which starts where `span` (its peer's) does: the step, the span moved past
  // it; none when the part holds nothing of the span.
  std::optional<Step> take_part(std::uint32_t k, CounterSpan& span);

  Frontiers frontiers_;
  VornDag* dag_;
  PeerSpans targets_;  // sorted by peer
  // Sorted by id, so that one peer's parts lie together in counter order: the dependency
  // analysis lives in these flat tables instead of a map node per id.
  std::vector<Part> parts_;
  // The edges grouped by the part holding the id waited for: part k's are
  // edges_[edge_start_[k], edge_start_[k + 1]). Each part is visited once, so a release reads
  // only its own group, and grouping by counts needs no sort.
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> edge_start_;
  std::vector<std::uint32_t> stack_;  // parts ready to visit, taken from the back
  // A walk over one peer's span (one delivery's) visits its parts in table order, from this one,
  // and keeps neither waits nor a stack.
  bool in_order_ = false;
  std::uint32_t next_in_order_ = 0;
  std::vector<std::tuple<bool, PeerID, Counter, std::uint32_t>> ready_scratch_;
};

}  // namespace vorn
