/*
 * Keeps siblings sorted by position, either in a small vector or in a tree with a map from id to
 * leaf. Operations branch on `in_tree_`, and only the storage of the current form holds the
 * children. Once in tree form, `tree_` and `leaves_` must change together, because size, lookup
 * and removal go through the map while iteration goes through the tree.
 */
#include "crdt/state/tree_children.h"

#include <algorithm>
#include <memory>

#include "crdt/btree/child_query.h"
#include "crdt/common/fault.h"

namespace vorn {

// Appends at the end of the tree without comparing positions, so the caller must know that the
// child sorts last.
void NodeChildren::tree_push(TreeChild child) {
  check(!leaves_.contains(child.id), "a tree node placed twice among its siblings");
  TreeChildElem elem{{}, std::make_shared<const NodePosition>(std::move(child.position)), child.id};
  leaves_.emplace(child.id, tree_.push(std::move(elem)).leaf);
}

void NodeChildren::upgrade() {
  check(!in_tree_, "upgrading tree children twice");
  in_tree_ = true;
  std::vector<TreeChild> small = std::move(small_);
  // A moved-from vector is only promised to be in a valid state, so it is emptied explicitly.
  small_.clear();
  for (auto& c : small) tree_push(std::move(c));
}

void NodeChildren::insert_child(TreeChild child) {
  // The size is tested before the child goes in: the sixteenth still fits the vector, the
  // seventeenth causes the move. A child refused by the checks further down can therefore leave
  // the family in tree form.
  if (!in_tree_ && small_.size() >= kVectorCapacity) upgrade();
  if (!in_tree_) {
    auto at = std::lower_bound(small_.begin(), small_.end(), child.position,
                               [](const TreeChild& c, const NodePosition& key) { return c.position < key; });
    // The search stops at the first position not less than the new one, so an equal key could only
    // be there.
    check(at == small_.end() || !(at->position == child.position), "a tree child position taken twice");
    check(std::none_of(small_.begin(), small_.end(), [&](const TreeChild& c) { return c.id == child.id; }),
          "a tree node placed twice among its siblings");
    small_.insert(at, std::move(child));
    return;
  }
  check(!leaves_.contains(child.id), "a tree node placed twice among its siblings");
  auto at = query_child_key(tree_, child.position);
  if (!at) {
    tree_push(std::move(child));
    return;
  }
  check(!at->found, "a tree child position taken twice");
  TreeChildElem elem{{}, std::make_shared<const NodePosition>(std::move(child.position)), child.id};
  TreeCursor c = at->cursor;
  // Copied beforehand because the arguments of `emplace` are evaluated in no fixed order, and one
  // of them moves `elem` away.
  const TreeID id = elem.id;
  leaves_.emplace(id, tree_.insert_at_cursor(c, std::move(elem)).cursor.leaf);
}

void NodeChildren::push_child_in_order(TreeChild child) {
  if (!in_tree_ && small_.size() >= kVectorCapacity) upgrade();
  if (!in_tree_) {
    // The strict comparison refuses an equal key as well as a smaller one.
    check(small_.empty() || small_.back().position < child.position, "a tree child appended out of order");
    small_.push_back(std::move(child));
    return;
  }
  if (!tree_.is_empty()) {
    const auto last = tree_.last_leaf();
    check(last.has_value() && *tree_.get_elem(*last)->position < child.position, "a tree child appended out of order");
  }
  tree_push(std::move(child));
}

void NodeChildren::remove(TreeID id) {
  if (!in_tree_) {
    auto it = std::find_if(small_.begin(), small_.end(), [&](const TreeChild& c) { return c.id == id; });
    if (it != small_.end()) small_.erase(it);
    return;
  }
  auto it = leaves_.find(id);
  if (it == leaves_.end()) return;
  tree_.remove_leaf(it->second);
  leaves_.erase(it);
}

std::optional<std::size_t> NodeChildren::index_of(TreeID id) const {
  if (!in_tree_) {
    auto it = std::find_if(small_.begin(), small_.end(), [&](const TreeChild& c) { return c.id == id; });
    if (it == small_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - small_.begin());
  }
  auto it = leaves_.find(id);
  if (it == leaves_.end()) return std::nullopt;
  // The summed `len` of everything before the leaf is the number of earlier siblings.
  return static_cast<std::size_t>(
      tree_.prefix_len(TreeCursor{it->second, 0}, [](const TreeChildCache& c) { return c.len; }));
}

std::vector<TreeChild> NodeChildren::to_vector() const {
  std::vector<TreeChild> out;
  out.reserve(size());
  for_each([&](const TreeChild& c) { out.push_back(c); });
  return out;
}

}  // namespace vorn
