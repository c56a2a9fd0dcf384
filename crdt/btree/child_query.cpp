/*
 * Finds where a position belongs among siblings kept in a B-tree, walking once from root to leaf
 * by the first and last positions cached for each subtree, and returns a leaf cursor with an
 * exact-match flag.
 */
#include "crdt/btree/child_query.h"

#include "crdt/common/fault.h"

namespace vorn {

namespace {

const std::pair<SharedPosition, SharedPosition>& range_of(const Child<TreeChildCache>& c) {
  if (!c.cache.range || !c.cache.range->first || !c.cache.range->second) fault("a tree child's cache has no range");
  return *c.cache.range;
}

}  // namespace

std::optional<QueryResult> query_child_key(const TreeChildrenTree& tree, const NodePosition& key) {
  const auto* node = tree.root_node();
  if (!node || node->children.empty()) return std::nullopt;
  bool found = true;
  for (;;) {
    const auto& children = node->children;
    if (children.empty()) fault("an internal node below the root has no children");
    // The last child whose range starts at or before the key; the first when none does.
    std::size_t lo = 0, hi = children.size();
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      // Halving is valid only while the children's ranges stand in ascending order.
      if (*range_of(children[mid]).first <= key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    std::size_t chosen = lo == 0 ? 0 : lo - 1;
    const auto& range = range_of(children[chosen]);
    if (key < *range.first) {
      found = false;
    } else if (key > *range.second) {
      // The key falls in the gap after this child, so the next one gives the insertion point. With
      // ranges 1..3 and 5..8, key 4 ends at leaf 5 with offset 0; key 9 has no next child and ends
      // at leaf 8 with offset 1.
      if (chosen + 1 < children.size()) ++chosen;
      found = false;
    }
    const Child<TreeChildCache>& c = children[chosen];
    if (c.index.is_internal()) {
      node = tree.get_internal(c.index.index);
      if (!node) fault("internal node " + debug_text(c.index.index) + " is not live");
      continue;
    }
    const TreeChildElem* e = tree.get_elem(LeafIndex{c.index.index});
    if (!e) fault("leaf " + debug_text(c.index.index) + " is not live");
    if (!e->position) fault("a tree child has no position");
    auto order = key <=> *e->position;
    // Offset 1 means just after this leaf's element, 0 before or on it.
    return QueryResult{TreeCursor{LeafIndex{c.index.index}, order > 0 ? 1u : 0u}, found && order == 0};
  }
}

}  // namespace vorn
