// Keeping the cached aggregates equal to their children's: by difference along one path, by
// recompute, and in batches level by level. Included by btree.h only.
#pragma once

#include "crdt/btree/btree.h"

namespace vorn {

template <class E, class C>
auto BTree<E, C>::update_cache_upward(NodeIndex node, bool use_diff, std::optional<Diff> diff) -> void {
  if (node.is_leaf()) {
    Leaf& l = must_leaf(node.index);
    C cache = l.elem.elem_cache();
    Internal& p = must_internal(l.parent);
    p.children[find_leaf_slot(p, l, node.index)].cache = std::move(cache);
    if (use_diff && diff) {
      add_diff_above(p, *diff);
      return;
    }
    node = NodeIndex::internal(l.parent);
  }
  Index idx = node.unwrap_internal();
  if (use_diff && diff) {
    add_cache_diff_upward(node, *diff);
    return;
  }
  if (use_diff) {
    Internal& n = must_internal(idx);
    if (!n.parent) {
      tree_cache_ = C::cache_of_children(n.children.begin(), n.children.end());
      return;
    }
    Index q = n.parent->unwrap_internal();
    auto [qp, np] = internal_.get2_mut(q, idx);
    if (!qp || !np) fault("a node on the cache path is not live");
    C now = C::cache_of_children(np->children.begin(), np->children.end());
    Child<C>& entry = qp->children[np->slot_in_parent];
    Diff d = C::diff(now, entry.cache);
    entry.cache = std::move(now);
    add_cache_diff_upward(NodeIndex::internal(q), d);
    return;
  }
  for (;;) {
    Internal& n = must_internal(idx);
    if (!n.parent) break;
    Index q = n.parent->unwrap_internal();
    auto [qp, np] = internal_.get2_mut(q, idx);
    if (!qp || !np) fault("a node on the cache path is not live");
    qp->children[np->slot_in_parent].cache = C::cache_of_children(np->children.begin(), np->children.end());
    idx = q;
  }
  Internal& r = must_internal(idx);
  tree_cache_ = C::cache_of_children(r.children.begin(), r.children.end());
}

template <class E, class C>
auto BTree<E, C>::add_cache_diff_upward(NodeIndex node, const Diff& diff) -> void {
  add_diff_above(must_internal(node.unwrap_internal()), diff);
}

template <class E, class C>
auto BTree<E, C>::add_diff_above(Internal& node, const Diff& diff) -> void {
  // Each parent is looked up once: it is the node of the next step. Adding to caches adds and
  // removes no node, so the references stay valid on the way up. The difference is read once
  // into a local: the caches written on the way could otherwise be it, so each step would read it
  // again.
  const Diff d = diff;
  Internal* n = &node;
  while (n->parent) {
    Internal& q = must_internal(n->parent->index);
    q.children[n->slot_in_parent].cache.apply(d);
    n = &q;
  }
  tree_cache_.apply(d);
}

template <class E, class C>
auto BTree<E, C>::add_leaf_cache_diff(LeafIndex leaf, const Diff& diff) -> void {
  add_leaf_cache_diff(must_leaf(leaf.index), leaf, diff);
}

template <class E, class C>
auto BTree<E, C>::add_leaf_cache_diff(Leaf& node, LeafIndex leaf, const Diff& diff) -> void {
  Internal& p = must_internal(node.parent);
  p.children[find_leaf_slot(p, node, leaf.index)].cache.apply(diff);
  add_diff_above(p, diff);
}

template <class E, class C>
auto BTree<E, C>::apply_leaf_cache_diffs(const std::vector<std::pair<LeafIndex, Diff>>& diffs) -> void {
  // Level by level: the leaves' differences go into their parents' entries, the differences of
  // one parent are summed, and each sum travels one step up, so a node shared by many changed
  // leaves is updated once per call rather than once per leaf. Differences add, so any grouping
  // gives the caches of one update per leaf, even if the leaves were not all at one depth.
  if (diffs.size() == 1) {
    // One leaf (a delete within one span, the common case): its path alone, with no batch.
    add_leaf_cache_diff(diffs.front().first, diffs.front().second);
    return;
  }
  auto& level = cache_batch_;
  level.clear();
  for (const auto& [leaf, d] : diffs) {
    Leaf& l = must_leaf(leaf.index);
    const Index pidx = l.parent;
    Internal& p = must_internal(pidx);
    p.children[find_leaf_slot(p, l, leaf.index)].cache.apply(d);
    // Leaves of one parent often come one after another: their sum is formed here at once.
    if (!level.empty() && level.back().first == pidx) {
      level.back().second = C::add_diffs(level.back().second, d);
    } else {
      level.emplace_back(pidx, d);
    }
  }
  while (level.size() > 1) {
    std::sort(level.begin(), level.end(), [](const auto& x, const auto& y) { return x.first.slot < y.first.slot; });
    std::size_t w = 0;
    for (std::size_t r = 1; r < level.size(); ++r) {
      if (level[r].first == level[w].first) {
        level[w].second = C::add_diffs(level[w].second, level[r].second);
      } else {
        level[++w] = level[r];
      }
    }
    level.resize(w + 1);
    if (level.size() == 1) break;
    w = 0;
    for (std::size_t r = 0; r < level.size(); ++r) {
      const auto [idx, d] = level[r];
      const Internal& n = must_internal(idx);
      if (!n.parent) {
        tree_cache_.apply(d);
        continue;
      }
      const Index q = n.parent->unwrap_internal();
      must_internal(q).children[n.slot_in_parent].cache.apply(d);
      // Children of one node are often next to each other in the list: their sum is formed here.
      if (w > 0 && level[w - 1].first == q) {
        level[w - 1].second = C::add_diffs(level[w - 1].second, d);
      } else {
        level[w++] = {q, d};
      }
    }
    level.resize(w);
  }
  // One node left: its sum goes up its path alone.
  if (level.size() == 1) add_diff_above(must_internal(level.front().first), level.front().second);
}

template <class E, class C>
template <class Marked, class Edit>
auto BTree<E, C>::edit_leaves_under_marked(const Marked& marked, const Edit& edit) -> void {
  edit_leaves_under_marked(marked, [](const C&) {}, edit);
}

template <class E, class C>
template <class Marked, class Passed, class Edit>
auto BTree<E, C>::edit_leaves_under_marked(const Marked& marked, const Passed& passed, const Edit& edit) -> void {
  if (!root_node()) return;
  tree_cache_.apply(edit_leaves_under_marked_in(root_.unwrap_internal(), marked, passed, edit));
}

template <class E, class C>
template <class Marked, class Passed, class Edit>
auto BTree<E, C>::edit_leaves_under_marked_in(Index node, const Marked& marked, const Passed& passed, const Edit& edit)
    -> Diff {
  // Editing elements adds and removes no node, so the reference to this node's children holds
  // across the walk below it; the depth is the tree's height.
  Diff sum{};
  for (Child<C>& c : must_internal(node).children) {
    if (!marked(c.cache)) {
      passed(c.cache);
      continue;
    }
    Diff d{};
    if (c.index.is_leaf()) {
      E& e = must_leaf(c.index.index).elem;
      const C before = e.elem_cache();
      edit(e);
      d = C::diff(e.elem_cache(), before);
    } else {
      d = edit_leaves_under_marked_in(c.index.index, marked, passed, edit);
    }
    c.cache.apply(d);
    sum = C::add_diffs(sum, d);
  }
  return sum;
}

template <class E, class C>
auto BTree<E, C>::apply_cache_diffs(std::unordered_map<NodeIndex, Diff, NodeIndexHash> diffs) -> void {
  std::unordered_set<NodeIndex, NodeIndexHash> current;
  for (auto& [k, v] : diffs) current.insert(k);
  auto carry = [&](std::unordered_set<NodeIndex, NodeIndexHash>& next, NodeIndex p, const Diff& d) {
    next.insert(p);
    auto it = diffs.find(p);
    if (it == diffs.end()) diffs.emplace(p, d);
    else it->second = C::add_diffs(it->second, d);
  };
  while (!current.empty()) {
    std::unordered_set<NodeIndex, NodeIndexHash> next;
    for (NodeIndex n : current) {
      if (n.is_leaf()) {
        Leaf& l = must_leaf(n.index);
        Index pidx = l.parent;
        auto it = diffs.find(n);
        if (it == diffs.end()) fault("a changed leaf has no cache difference");
        Diff d = std::move(it->second);
        diffs.erase(it);
        Internal& p = must_internal(pidx);
        p.children[find_leaf_slot(p, l, n.index)].cache.apply(d);
        carry(next, NodeIndex::internal(pidx), d);
        continue;
      }
      Internal& node = must_internal(n.index);
      if (!node.parent) continue;
      Index q = node.parent->unwrap_internal();
      auto [qp, np] = internal_.get2_mut(q, n.index);
      if (!qp || !np) fault("a node on the cache path is not live");
      Child<C>& entry = qp->children[np->slot_in_parent];
      auto it = diffs.find(n);
      if (it != diffs.end()) {
        Diff d = std::move(it->second);
        diffs.erase(it);
        entry.cache.apply(d);
        carry(next, *node.parent, d);
      } else {
        C now = C::cache_of_children(np->children.begin(), np->children.end());
        Diff d = C::diff(now, entry.cache);
        entry.cache = std::move(now);
        carry(next, *node.parent, d);
      }
    }
    current = std::move(next);
  }
  if (const Internal* r = root_node()) tree_cache_ = C::cache_of_children(r->children.begin(), r->children.end());
}

}  // namespace vorn
