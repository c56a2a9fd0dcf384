// Reads arbitrary bytes as the stored state of a tree. Every input ends in a decode error or in
// a state that keeps the tree's rules: the walks from the root level and the deleted area reach
// each node once, values and tables build, checked moves that would close a cycle are refused,
// and the state writes bytes that read back to an equal state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "crdt/state/tree_state.h"

namespace {

using namespace vorn;

const ContainerIdx kIdx{3u << 27};

void require(bool ok) {
  if (!ok) std::abort();
}

void check_walks(const TreeState& state) {
  std::vector<TreeNodeEntry> walked;
  state.nodes_depth_first(TreeParent::root(), walked);
  const std::size_t alive = walked.size();
  state.nodes_depth_first(TreeParent::deleted(), walked);
  require(walked.size() == state.node_count());
  std::unordered_set<TreeID, TreeIdHash> seen;
  for (const auto& e : walked) {
    require(seen.insert(e.id).second);
    require(state.is_node_deleted(e.id) == (seen.size() > alive));
  }
  require(state.nodes_breadth_first(TreeParent::root()).size() == alive);
  (void)state.get_value();
  for (const auto& n : state.nested_children(TreeParent::deleted())) (void)tree_node_value(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = TreeState::decode_snapshot(kIdx, 1, std::span<const std::uint8_t>(data, size));
  if (!state) return 0;
  check_walks(*state);

  std::vector<std::uint8_t> out;
  state->encode_snapshot(out);
  auto back = TreeState::decode_snapshot(kIdx, 1, out);
  require(back && *back == *state);

  // Every node under the last one listed: a node on that node's chain is refused as a cycle,
  // any other moves; the rules hold throughout.
  std::vector<TreeNodeEntry> nodes;
  state->nodes_depth_first(TreeParent::root(), nodes);
  state->nodes_depth_first(TreeParent::deleted(), nodes);
  if (nodes.empty()) return 0;
  const TreeID last = nodes.back().id;
  Lamport lamport = 1u << 31;  // above every stored Lamport time, so no key repeats
  for (const auto& e : nodes) {
    const bool cyclic = state->is_ancestor_of(e.id, TreeParent::node(last));
    auto moved = state->move_node(e.id, TreeParent::node(last), {7, lamport, static_cast<Counter>(lamport)}, nullptr, true);
    ++lamport;
    require(moved.has_value() != cyclic);
  }
  check_walks(*state);
  return 0;
}
