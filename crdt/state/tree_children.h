// The children of one tree node (or of the root level, or of the deleted area) in sibling
// order: by position bytes, then by the Lamport time and the peer of the move that placed the
// child. Most nodes have few children, so a family starts as a small sorted vector searched by
// halving; at the first insertion or append that finds it holding `kVectorCapacity` children it
// moves into the sequence tree, keyed by the same order, with an index from child id to leaf
// beside it, so that placing, removing and counting the siblings before a child stay log n. It
// never moves back. No two children share a key: the state's readers refuse stored families
// that would, so an equal key arriving here is a broken invariant.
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

class NodeChildren {
 public:
  static constexpr std::size_t kVectorCapacity = 16;

  std::size_t size() const { return in_tree_ ? leaves_.size() : small_.size(); }
  bool empty() const { return size() == 0; }
  bool in_tree_form() const { return in_tree_; }

  // Puts the child at its sorted place.
  void insert_child(TreeChild child);
  // Appends a child whose key sorts after every child present, as stored families arrive.
  void push_child_in_order(TreeChild child);
  // Moves the vector form into the tree form, keeping the order; the tree form is a fault.
  void upgrade();
  // Nothing when `id` is not a child here.
  void remove(TreeID id);
  std::optional<std::size_t> index_of(TreeID id) const;

  template <class F>
  void for_each(F&& f) const {
    if (!in_tree_) {
      for (const TreeChild& c : small_) f(c);
      return;
    }
    tree_.for_each([&](LeafIndex, const TreeChildElem& e) { f(TreeChild{*e.position, e.id}); });
  }
  std::vector<TreeChild> to_vector() const;

 private:
  void tree_push(TreeChild child);

  bool in_tree_ = false;
  std::vector<TreeChild> small_;
  TreeChildrenTree tree_;
  std::unordered_map<TreeID, LeafIndex, TreeIdHash> leaves_;
};

}  // namespace vorn
