/*
 * Builds the debug texts of handles and path steps, and the messages of faults raised by the node
 * accessors, which end in fault and do not return.
 */
#include "crdt/btree/node.h"

#include <fmt/format.h>

#include "crdt/btree/path.h"

namespace vorn {

// Doubled braces are fmt's escape for a literal one: the text reads Index { slot: 0, generation: 1
// }.
std::string debug_text(const Index& index) {
  return fmt::format("Index {{ slot: {}, generation: {} }}", index.slot, index.generation);
}

std::string debug_text(const NodeIndex& node) {
  return fmt::format("{}({})", node.is_leaf() ? "Leaf" : "Internal", debug_text(node.index));
}

std::string debug_text(const Idx& step) {
  return fmt::format("Idx {{ arena: {}, arr: {} }}", debug_text(step.arena), step.arr);
}

std::string debug_text(const LeafIndex& leaf) { return fmt::format("LeafIndex({})", debug_text(leaf.index)); }

void fault_child_out_of_bounds(std::size_t len, std::size_t index) {
  fault(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// Takes the position first and the length second, the reverse of fault_child_out_of_bounds;
// swapped arguments would still compile.
void fault_child_insert_index(std::size_t pos, std::size_t len) {
  fault("insertion index (is " + std::to_string(pos) + ") should be <= len (is " + std::to_string(len) + ")");
}

void fault_node_not_live(const NodeIndex& node) {
  fault(fmt::format("{} {} is not live", node.is_leaf() ? "leaf" : "internal node", debug_text(node.index)));
}

}  // namespace vorn
