#include "crdt/dag/dag_node.h"

namespace vorn {

DagNodePtr slice_node(const DagNode& node, std::size_t from, std::size_t to) {
  auto s = std::make_shared<DagNode>();
  s->peer = node.peer;
  s->cnt = node.cnt + static_cast<Counter>(from);
  s->lamport = node.lamport + static_cast<Lamport>(from);
  s->len = to - from;
  s->deps = from == 0 ? node.deps : Frontiers(ID{node.peer, s->cnt - 1});
  s->has_successor = to == node.len ? node.has_successor : true;
  if (node.cached_vv) {
    ImVersionVector vv = *node.cached_vv;
    vv.insert(node.peer, s->cnt);
    s->cached_vv = std::move(vv);
  }
  return s;
}

void push_node_merging(std::vector<DagNode>& nodes, DagNode node) {
  if (!nodes.empty()) {
    DagNode& last = nodes.back();
    const auto ids = node.deps.ids();
    if (!last.has_successor && last.peer == node.peer && last.end() == node.cnt && ids.size() == 1 &&
        ids[0] == ID{node.peer, node.cnt - 1} && last.lamport + last.len == node.lamport) {
      last.len += node.len;
      return;
    }
  }
  nodes.push_back(std::move(node));
}

}  // namespace vorn
