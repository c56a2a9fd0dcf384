// The full check of a tree's invariants, used by tests and by callers that verify a tree after
// a batch of edits. Included by btree.h only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crdt/btree/btree.h"

namespace vorn {

template <class E, class C>
std::string BTree<E, C>::check_invariants(std::size_t min_children) const {
  const Internal* r = internal_.get(root_.index);
  // A tree that never held an element has no node yet.
  if (!r && internal_.len() == 0 && leaves_.len() == 0) return "";
  if (!r || r->parent) return "root missing or has a parent";
  std::optional<std::size_t> leaf_depth;
  std::uint32_t leaves_seen = 0, internals_seen = 0;
  std::string err;
  // One post-order pass: each node's cache is recomputed from its children once. The depth is
  // at most ten levels, so recursion is bounded here.
  auto visit = [&](auto&& self, NodeIndex n, std::size_t depth) -> C {
    if (n.is_leaf()) {
      ++leaves_seen;
      if (leaf_depth && *leaf_depth != depth && err.empty()) err = "leaves at different depths";
      leaf_depth = depth;
      return must_leaf(n.index).elem.elem_cache();
    }
    ++internals_seen;
    const Internal& in = must_internal(n.index);
    if (n != root_ && err.empty()) {
      if (in.children.empty() || in.children.size() > kMaxChildren - 1) err = "child count out of range";
      if (in.children.size() < min_children) err = "underfull node";
    }
    bool kind_leaf = !in.children.empty() && in.children[0].index.is_leaf();
    std::vector<Child<C>> tmp;
    for (std::size_t i = 0; i < in.children.size(); ++i) {
      const Child<C>& c = in.children[i];
      if (c.index.is_leaf() != kind_leaf && err.empty()) err = "mixed child kinds";
      if (c.index.is_leaf()) {
        const Leaf* l = leaves_.get(c.index.index);
        if (!l) {
          if (err.empty()) err = "dead leaf";
          continue;
        }
        if (l->parent != n.index && err.empty()) err = "leaf parent wrong";
      } else {
        const Internal* ci = internal_.get(c.index.index);
        if (!ci) {
          if (err.empty()) err = "dead internal child";
          continue;
        }
        if ((!ci->parent || *ci->parent != n || ci->slot_in_parent != i) && err.empty()) {
          err = "slot_in_parent wrong";
        }
      }
      C below = self(self, c.index, depth + 1);
      if (!(below == c.cache) && err.empty()) err = "child cache differs from a recompute";
      tmp.push_back(Child<C>{c.index, std::move(below)});
    }
    return C::cache_of_children(tmp.data(), tmp.data() + tmp.size());
  };
  C all = visit(visit, root_, 0);
  if (!err.empty()) return err;
  if (!(all == tree_cache_)) return "tree_cache differs from a recompute";
  if (leaves_seen != leaves_.len()) return "leaf arena holds unreachable leaves";
  if (internals_seen != internal_.len()) return "internal arena holds unreachable nodes";
  return "";
}

}  // namespace vorn
