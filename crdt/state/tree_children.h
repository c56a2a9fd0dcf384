// The children of one tree node (or of the root level, or of the deleted area) in sibling
// order, held in the sequence tree keyed by their order keys: a child is placed by one descent
// on its key, and found by its id through an index kept beside the tree, so placing, removing
// and counting the siblings before a child each cost log n.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/common/ids.h"

namespace vorn {

struct TreeChild {
  NodePosition position;
  TreeID id;
};

struct TreeIdHash {
  std::size_t operator()(const TreeID& id) const noexcept {
    return static_cast<std::size_t>(id.peer * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(id.counter));
  }
};

class TreeChildren {
 public:
  std::size_t size() const { return leaves_.size(); }
  bool empty() const { return leaves_.empty(); }
  // A key already taken by another child is a fault.
  void insert(TreeChild child);
  // Children arriving already in key order, as a snapshot holds them.
  void push_back(TreeChild child);
  // Nothing when `id` is not a child here.
  void remove(TreeID id);
  std::optional<std::size_t> index_of(TreeID id) const;

  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex, const TreeChildElem& e) { f(TreeChild{*e.position, e.id}); });
  }
  std::vector<TreeChild> to_vector() const;

 private:
  TreeChildrenTree tree_;
  std::unordered_map<TreeID, LeafIndex, TreeIdHash> leaves_;
};

}  // namespace vorn
