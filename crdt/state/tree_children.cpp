#include "crdt/state/tree_children.h"

#include <memory>

#include "crdt/btree/child_query.h"
#include "crdt/common/fault.h"

namespace vorn {

void TreeChildren::insert(TreeChild child) {
  check(!leaves_.contains(child.id), "a tree node placed twice among its siblings");
  auto at = query_child_key(tree_, child.position);
  TreeChildElem elem{{}, std::make_shared<const NodePosition>(std::move(child.position)), child.id};
  if (!at) {
    leaves_.emplace(child.id, tree_.push(std::move(elem)).leaf);
    return;
  }
  check(!at->found, "a tree child position taken twice");
  TreeCursor c = at->cursor;
  leaves_.emplace(child.id, tree_.insert_at_cursor(c, std::move(elem)).cursor.leaf);
}

void TreeChildren::push_back(TreeChild child) {
  check(!leaves_.contains(child.id), "a tree node placed twice among its siblings");
  TreeChildElem elem{{}, std::make_shared<const NodePosition>(std::move(child.position)), child.id};
  leaves_.emplace(child.id, tree_.push(std::move(elem)).leaf);
}

void TreeChildren::remove(TreeID id) {
  auto it = leaves_.find(id);
  if (it == leaves_.end()) return;
  tree_.remove_leaf(it->second);
  leaves_.erase(it);
}

std::optional<std::size_t> TreeChildren::index_of(TreeID id) const {
  auto it = leaves_.find(id);
  if (it == leaves_.end()) return std::nullopt;
  return static_cast<std::size_t>(
      tree_.prefix_len(TreeCursor{it->second, 0}, [](const TreeChildCache& c) { return c.len; }));
}

std::vector<TreeChild> TreeChildren::to_vector() const {
  std::vector<TreeChild> out;
  out.reserve(size());
  for_each([&](const TreeChild& c) { out.push_back(c); });
  return out;
}

}  // namespace vorn
