// A run of consecutive counters of one peer in which every operation but the first depends only
// on the one before it: the unit of the change graph. Nodes are shared; once shared, a node is
// copied before it changes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "crdt/common/ids.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

struct DagNode {
  PeerID peer = 0;
  Counter cnt = 0;
  Lamport lamport = 0;
  std::size_t len = 0;
  Frontiers deps;               // what the first operation depended on
  bool has_successor = false;   // set once another node depends on the last id: the node no longer grows
  // Everything the first operation had seen; set once, on first use, under the graph's lock.
  mutable std::optional<ImVersionVector> cached_vv;

  Counter end() const { return cnt + static_cast<Counter>(len); }
  bool contains(const ID& id) const { return id.peer == peer && id.counter >= cnt && id.counter < end(); }
};

using DagNodePtr = std::shared_ptr<const DagNode>;

// The counters [from, to) of `node`: a back part depends on the counter before it; a part that
// stops short of the node's end has a successor.
std::shared_ptr<DagNode> slice_node(const DagNode& node, std::size_t from, std::size_t to);

// Whether `next` continues `last` as one node: `last` has no successor, and `next` is of the same
// peer, starts at `last`'s end counter and Lamport time, and depends on exactly `last`'s last id.
bool continues_node(const DagNode& last, const DagNode& next);

// Appends a change's node to `nodes`, growing the last one when the change continues it (same
// peer, depends on exactly its last id, Lamport continuous).
void push_node_merging(std::vector<DagNode>& nodes, DagNode node);

}  // namespace vorn
