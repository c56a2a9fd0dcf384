// The drain of a range of a tree: elements are taken out one by one, and the tree is repaired
// once when the drain is finished or dropped. Included by btree.h only.
#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/btree/btree.h"

namespace vorn {

template <class E, class C>
class BTree<E, C>::Drain {
 public:
  Drain(BTree& tree, std::optional<LeafIndex> next, std::optional<LeafIndex> stop)
      : tree_(&tree), next_(next), stop_(stop), unwinding_(std::uncaught_exceptions()) {}
  Drain(Drain&& o) noexcept
      : tree_(std::exchange(o.tree_, nullptr)), next_(o.next_), stop_(o.stop_), touched_(std::move(o.touched_)),
        unwinding_(o.unwinding_) {}
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  Drain& operator=(Drain&&) = delete;

  // A fault while repairing must reach the caller, unless the drain is dropped during unwinding.
  ~Drain() noexcept(false) {
    if (!tree_) return;
    if (std::uncaught_exceptions() > unwinding_) {
      try {
        finish();
      } catch (...) {
      }
      return;
    }
    finish();
  }

  std::optional<E> next() {
    if (!tree_ || !next_ || (stop_ && *next_ == *stop_)) return std::nullopt;
    LeafIndex cur = *next_;
    auto after = tree_->next_sibling(NodeIndex::leaf(cur.index));
    next_.reset();
    if (after) next_ = LeafIndex{after->unwrap_leaf()};
    std::optional<Leaf> taken = tree_->leaves_.remove(cur.index);
    if (!taken) fault("a drained leaf is not live");
    if (touched_.empty() || touched_.back() != taken->parent) touched_.push_back(taken->parent);
    return std::move(taken->elem);
  }

  void finish() {
    if (!tree_) return;
    while (next()) {
    }
    BTree* t = std::exchange(tree_, nullptr);
    t->finish_drain(std::move(touched_));
  }

 private:
  BTree* tree_;
  std::optional<LeafIndex> next_;
  std::optional<LeafIndex> stop_;
  std::vector<Index> touched_;
  int unwinding_;
};

}  // namespace vorn
