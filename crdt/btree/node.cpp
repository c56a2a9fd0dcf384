#include "crdt/btree/node.h"

#include <fmt/format.h>

#include "crdt/btree/path.h"

namespace vorn {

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

}  // namespace vorn
