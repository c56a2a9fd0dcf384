/*
 * Cuts graph nodes into parts and grows them by adjoining runs, working by offsets from the first
 * operation.
 */
#include "crdt/dag/dag_node.h"

namespace vorn {

std::shared_ptr<DagNode> slice_node(const DagNode& node, std::size_t from, std::size_t to) {
  auto s = std::make_shared<DagNode>();
  s->peer = node.peer;
  s->cnt = node.cnt + static_cast<Counter>(from);
  s->lamport = node.lamport + static_cast<Lamport>(from);
  s->len = to - from;
  s->deps = from == 0 ? node.deps : Frontiers(ID{node.peer, s->cnt - 1});
  s->has_successor = to == node.len ? node.has_successor : true;
  if (node.cached_vv) {
    ImVersionVector vv = *node.cached_vv;
    // The slice's first operation has also seen its peer's earlier ones: cnt 5 and from 3 give 8,
    // covering counters through 7.
    vv.insert(node.peer, s->cnt);
    s->cached_vv = std::move(vv);
  }
  return s;
}

bool continues_node(const DagNode& last, const DagNode& next) {
  if (last.has_successor || last.peer != next.peer || last.end() != next.cnt || next.deps.size() != 1) return false;
  // A node stores only its first Lamport time, so a gap would misdate later operations.
  if (last.lamport + last.len != next.lamport) return false;
  return next.deps.contains(ID{last.peer, last.end() - 1});
}

void push_node_merging(std::vector<DagNode>& nodes, DagNode node) {
  if (!nodes.empty() && continues_node(nodes.back(), node)) {
    nodes.back().len += node.len;
    return;
  }
  nodes.push_back(std::move(node));
}

}  // namespace vorn
