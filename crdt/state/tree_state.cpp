/*
 * Keeps a movable tree in two tables that have to agree: nodes_ gives a node's parent, position
 * and last move, and child_lists_ gives the ordered children of a parent. move_node updates both,
 * for creations and deletions as well as moves, and the local and diff paths go through it.
 * Whether a node is deleted is not stored but found by walking up its parents. apply_diff only
 * changes the state, while apply_diff_and_convert also reports what became visible, moved or
 * vanished, which is why it reads old places before a change and new ones after it.
 */
#include "crdt/state/tree_state.h"

#include <algorithm>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Two missing positions are equal, but a missing one differs from an explicit one, even from the
// default bytes it sorts at. Comparing the pointers first saves the byte comparison for shared
// positions.
bool same_position(const FractionalIndex& a, const FractionalIndex& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

// Builds the sort key of a child. A missing position sorts as the default one, and the peer and
// Lamport time of the last move separate siblings with the same bytes.
NodePosition node_position(const FractionalIndex& position, const IdFull& last_move) {
  return {position ? position : default_fractional_index(), IdLp{last_move.peer, last_move.lamport}};
}

TreeError tree_error(TreeErrorKind kind, TreeID id = {}) { return TreeError{kind, id, 0, 0}; }

}  // namespace

// A null position reads as empty bytes. Otherwise the reference points into the shared vector and
// lives only as long as something holds that vector.
const std::vector<std::uint8_t>& position_bytes(const FractionalIndex& p) {
  static const std::vector<std::uint8_t> kNone;
  return p ? *p : kNone;
}

// The node's own peer and counter become the id of its map container, so get_child_index can turn
// the container id back into the node id.
ContainerID tree_meta_container(TreeID id) {
  return ContainerID::normal(id.peer, id.counter, ContainerType{ContainerKind::Map});
}

const FractionalIndex& default_fractional_index() {
  // The arguments are a count and a value: one byte, 0x80.
  static const FractionalIndex kDefault = std::make_shared<const std::vector<std::uint8_t>>(1, 0x80);
  return kDefault;
}

// The pointer looks into nodes_. A later move_node of the same id overwrites the record behind it,
// and uncreate destroys it, so callers copy what they need first.
const TreeNodeRecord* TreeState::node(TreeID id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Returns a copy in sibling order; a parent without a list gives an empty vector.
std::vector<TreeChild> TreeState::children(const TreeParent& parent) const {
  auto it = child_lists_.find(parent);
  if (it == child_lists_.end()) return {};
  return it->second.to_vector();
}

// An emptied list stays in the map, so having a list does not mean having children.
void TreeState::remove_child(const TreeParent& parent, TreeID id) {
  auto it = child_lists_.find(parent);
  if (it == child_lists_.end()) return;
  it->second.remove(id);
}

// Walks up from node looking for maybe_ancestor. A node counts as its own ancestor, which is how a
// move under itself gets refused.
bool TreeState::is_ancestor_of(TreeID maybe_ancestor, const TreeParent& node) const {
  if (nodes_.empty()) return false;
  if (node.kind == TreeParent::Kind::Node && node.id == maybe_ancestor) return true;
  // A node without children is nobody's ancestor. Most asks are about a node being created, so
  // this keeps building a deep tree from walking the whole chain above every new node.
  auto kids = child_lists_.find(TreeParent::node(maybe_ancestor));
  if (kids == child_lists_.end() || kids->second.empty()) return false;
  TreeParent at = node;
  // Chains end at the root level, the deleted area or a node without a record (a node that
  // received history hung under before its own creation arrived). The walk goes to the end even
  // when the maybe-ancestor has no record itself: it is still the parent such a node names, and
  // placing it under that node would close a cycle. More steps than nodes would be a cycle.
  for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
    if (at.kind != TreeParent::Kind::Node) return false;
    if (at.id == maybe_ancestor) return true;
    auto it = nodes_.find(at.id);
    if (it == nodes_.end()) return false;
    // Catches a node recorded as its own parent at once, before the step limit is used up.
    check(!(it->second.parent == at), "is_ancestor_of loop");
    at = it->second.parent;
  }
  fault("tree parent cycle");
}

// Places target under parent, creating its record if there is none. With checked set, a missing
// parent or a cycle is refused before anything is changed; without it, the caller answers for
// both.
Status TreeState::move_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position,
                            bool checked) {
  if (checked) {
    if (parent.kind == TreeParent::Kind::Node && !nodes_.contains(parent.id))
      return fail(err::TreeError{tree_error(TreeErrorKind::TreeNodeParentNotFound, parent.id)});
    if (is_ancestor_of(target, parent)) return fail(err::TreeError{tree_error(TreeErrorKind::CyclicMoveError)});
  }
  // The old parent is known only from the record, so this has to run before the record is
  // overwritten. It also runs when the parent stays the same, as a new position would otherwise
  // leave a second entry in the list.
  if (auto it = nodes_.find(target); it != nodes_.end()) remove_child(it->second.parent, target);
  // Uses position before the next line moves it away.
  child_lists_[parent].insert_child(TreeChild{node_position(position, last_move), target});
  nodes_[target] = TreeNodeRecord{parent, std::move(position), last_move};
  return {};
}

// The loading variant of move_node, without checks and without removal from an old place. It is
// only right for a target the state does not hold yet.
void TreeState::attach_decoded_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position) {
  child_lists_[parent].insert_child(TreeChild{node_position(position, last_move), target});
  nodes_[target] = TreeNodeRecord{parent, std::move(position), last_move};
}

// Gives true or false when the chain ends in the deleted area or at the root level, and nothing
// when the target or a node above it has no record. Callers that compare with true thus treat
// unknown as not deleted.
std::optional<bool> TreeState::is_node_deleted(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return std::nullopt;
  TreeParent at = it->second.parent;
  // With three nodes in one chain, the lowest one passes its two ancestors and then the root
  // level, three rounds of the four allowed. Running out of rounds means the links loop.
  for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
    if (at.kind == TreeParent::Kind::Root) return false;
    if (at.kind == TreeParent::Kind::Deleted) return true;
    check(at.kind == TreeParent::Kind::Node, "an Unexist parent in a tree state");
    auto up = nodes_.find(at.id);
    if (up == nodes_.end()) return std::nullopt;  // hung under a node not created here
    at = up->second.parent;
  }
  fault("tree parent cycle");
}

// A node directly in the deleted area has no index, but one under a deleted node still has its
// place among its siblings.
std::optional<std::size_t> TreeState::get_index_by_tree_id(TreeID target) const {
  auto it = nodes_.find(target);
  if (it == nodes_.end() || it->second.parent.kind == TreeParent::Kind::Deleted) return std::nullopt;
  auto list = child_lists_.find(it->second.parent);
  if (list == child_lists_.end()) return std::nullopt;
  return list->second.index_of(target);
}

Status TreeState::apply_diff(const TreeDelta& diff, DiffApplyMode mode) {
  // Only the two import modes check creates and moves for a missing parent or a cycle; the others
  // apply them as given.
  const bool checked = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
  for (const auto& item : diff.diff) {
    switch (item.action) {
      case TreeDeltaItem::Action::Create:
      case TreeDeltaItem::Action::Move:
        // A refused move is skipped; the rest of the diff still applies.
        (void)move_node(item.target, item.parent, item.last_effective_move_op_id, item.position, checked);
        break;
      case TreeDeltaItem::Action::UnCreate:
        uncreate(item.target);
        break;
      case TreeDeltaItem::Action::Delete:
      case TreeDeltaItem::Action::MoveInDelete:
        if (auto r = move_node(item.target, item.parent, item.last_effective_move_op_id, item.position, false); !r) return r;
        break;
    }
  }
  return {};
}

// Removes the record as if the node had not been created; an unknown target is left alone. Records
// of its children stay, and walks up from them then end at the missing node.
void TreeState::uncreate(TreeID target) {
  auto it = nodes_.find(target);
  if (it == nodes_.end()) return;
  if (it->second.parent.kind != TreeParent::Kind::Deleted) {
    check(child_lists_.contains(it->second.parent), "an uncreated node's parent has no children");
    remove_child(it->second.parent, target);
  }
  nodes_.erase(it);
}

// Whether something placed under this parent can be seen: the deleted area, an Unexist parent and
// a node that is not alive all say no.
bool TreeState::visible_parent(const TreeParent& parent) const {
  return parent.kind == TreeParent::Kind::Root ||
         (parent.kind == TreeParent::Kind::Node && alive(parent.id));
}

// Applies the items one by one and emits events along the way, so an index in an event refers to
// the tree as it stood at that item, not to the final tree.
TreeDiff TreeState::apply_diff_and_convert(const TreeDelta& diff, DiffApplyMode mode) {
  TreeDiff out;
  // Call this after the move, since the index is read from the state.
  auto created = [&](TreeID target, const TreeParent& parent, const FractionalIndex& position) {
    TreeDiffItem e{target, TreeDiffItem::Action::Create, parent, 0, position, {}, 0};
    e.index = get_index_by_tree_id(target).value_or(0);
    out.diff.push_back(std::move(e));
  };
  // Takes the old place as arguments because the state may no longer hold it when this is called.
  auto removed = [&](TreeID target, const TreeParent& old_parent, std::size_t old_index) {
    out.diff.push_back({target, TreeDiffItem::Action::Delete, {}, 0, nullptr, old_parent, old_index});
  };
  const bool checked = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
  for (const auto& item : diff.diff) {
    const IdFull& id = item.last_effective_move_op_id;
    const bool move_like = item.action == TreeDeltaItem::Action::Create || item.action == TreeDeltaItem::Action::Move;
    if (move_like && mode == DiffApplyMode::Checkout) {
      const TreeNodeRecord* rec = node(item.target);
      if (item.action == TreeDeltaItem::Action::Move) check(rec != nullptr, "a checkout move of an unknown node");
      const bool was_deleted = rec && is_node_deleted(item.target) == true;
      // Copied, not referenced: rec points at the record that move_node is about to overwrite.
      const TreeParent old_parent = rec ? rec->parent : TreeParent::root();
      const std::size_t old_index = get_index_by_tree_id(item.target).value_or(0);
      (void)move_node(item.target, item.parent, id, item.position, false);
      // The state has already changed here; only the event is left out when the new parent cannot
      // be seen.
      if (!visible_parent(item.parent)) continue;
      // A node coming back from the deleted area is new to the reader of the events, so its move
      // is reported as a Create.
      if (item.action == TreeDeltaItem::Action::Create || was_deleted) created(item.target, item.parent, item.position);
      else
        out.diff.push_back({item.target, TreeDiffItem::Action::Move, item.parent, get_index_by_tree_id(item.target).value_or(0),
                            item.position, old_parent, old_index});
      continue;
    }
    if (move_like) {
      const TreeNodeRecord* rec = node(item.target);
      const bool position_changed = !rec || !same_position(rec->position, item.position);
      // Splits the cases: shown means known and alive, hidden means known but not alive, and both
      // are false for a node without a record.
      const bool shown = rec && alive(item.target);
      const bool hidden = rec && !shown;
      const TreeParent old_parent = rec ? rec->parent : TreeParent::root();
      const std::size_t old_index = shown ? get_index_by_tree_id(item.target).value_or(0) : 0;
      // A refused move changes nothing, so it gives no event and the remaining items go on.
      if (!move_node(item.target, item.parent, id, item.position, checked)) continue;
      const bool now_deleted = is_node_deleted(item.target) == true;
      if (!shown) {
        if (now_deleted) continue;
        created(item.target, item.parent, item.position);
        // A node without an earlier record needs only its own Create; the subtree walk is for one
        // that was hidden.
        if (!hidden) continue;
        // A revived node brings its whole subtree back into view.
        std::vector<TreeID> stack{item.target};
        // The children of a node are reported in sibling order before any of them is expanded, so
        // a parent's Create comes before those of its children and index i fits when the events
        // are replayed. For children x and y the order is x at 0, y at 1, then what is under y,
        // then what is under x.
        while (!stack.empty()) {
          const TreeID at = stack.back();
          stack.pop_back();
          auto list = children(TreeParent::node(at));
          for (std::size_t i = 0; i < list.size(); ++i)
            out.diff.push_back({list[i].id, TreeDiffItem::Action::Create, TreeParent::node(at), i, list[i].position.position, {}, 0});
          for (const auto& c : list) stack.push_back(c.id);
        }
        continue;
      }
      // A visible node that lands in the deleted area, or under something deleted, is reported as
      // a Delete from its old place.
      if (now_deleted) {
        removed(item.target, old_parent, old_index);
        continue;
      }
      const std::size_t index = get_index_by_tree_id(item.target).value_or(0);
      // Drops moves that change nothing visible. The index is compared too, because a newer move
      // id can reorder siblings with equal bytes while the position stays the same.
      if (old_parent == item.parent && index == old_index && !position_changed) continue;
      out.diff.push_back({item.target, TreeDiffItem::Action::Move, item.parent, index, item.position, old_parent, old_index});
      continue;
    }
    switch (item.action) {
      case TreeDeltaItem::Action::Delete: {
        const TreeNodeRecord* rec = node(item.target);
        check(rec != nullptr, "a delete of an unknown tree node");
        // A node that is already hidden gets no second Delete. The event comes before the move,
        // while the record and index still show the old place.
        if (alive(item.target))
          removed(item.target, rec->parent, get_index_by_tree_id(item.target).value_or(0));
        (void)move_node(item.target, item.parent, id, item.position, false);
        break;
      }
      case TreeDeltaItem::Action::UnCreate: {
        const TreeNodeRecord* rec = node(item.target);
        check(rec != nullptr, "an uncreate of an unknown tree node");
        // Has to come before uncreate, which erases the record rec points at.
        if (alive(item.target))
          removed(item.target, rec->parent, get_index_by_tree_id(item.target).value_or(0));
        uncreate(item.target);
        break;
      }
      // Creates and moves were handled above, so MoveInDelete is what arrives here: the state is
      // updated without an event.
      default:
        (void)move_node(item.target, item.parent, id, item.position, false);
    }
  }
  return out;
}

// Applies an operation made locally through a checked move, so an error leaves the state as it
// was. On success it returns the map container of a deleted node, for the target only and not for
// its descendants; other kinds return an empty list.
Result<std::vector<ContainerID>> TreeState::apply_local_op(const TreeOp& op, IdFull id) {
  std::vector<ContainerID> deleted;
  TreeParent parent = TreeParent::root();
  FractionalIndex position;
  if (op.kind == TreeOp::Kind::Delete) {
    deleted.push_back(tree_meta_container(op.target));
    parent = TreeParent::deleted();
  } else {
    // Copies the bytes, so the state does not depend on the operation staying alive. A delete
    // skips this and keeps a null position.
    position = std::make_shared<const std::vector<std::uint8_t>>(op.position);
    parent = tree_parent_of(op.parent);
  }
  if (auto r = move_node(op.target, parent, id, std::move(position), true); !r) return fail(r.error());
  return deleted;
}

// Maps a node's map container back to the node, and gives nothing when that node is not alive. A
// root container id has no peer and counter to map, hence the check.
std::optional<TreeID> TreeState::get_child_index(const ContainerID& child) const {
  check(!child.is_root, "a tree child container with a root id");
  const TreeID id{child.peer, child.counter};
  if (!alive(id)) return std::nullopt;
  return id;
}

std::vector<ContainerID> TreeState::get_child_containers() const {
  std::vector<ContainerID> out;
  out.reserve(nodes_.size());
  // Deleted nodes are included, as they keep their records; the order is that of the map, not of
  // the tree.
  for (const auto& [id, rec] : nodes_) out.push_back(tree_meta_container(id));
  return out;
}

// Compares records by content, with positions by bytes, so a null position equals an empty one
// here although same_position tells them apart.
bool operator==(const TreeState& a, const TreeState& b) {
  if (a.idx_ != b.idx_ || a.peer_ != b.peer_ || a.nodes_.size() != b.nodes_.size()) return false;
  for (const auto& [id, rec] : a.nodes_) {
    const TreeNodeRecord* o = b.node(id);
    if (!o || !(o->parent == rec.parent) || !(o->last_move_id == rec.last_move_id) ||
        position_bytes(o->position) != position_bytes(rec.position))
      return false;
  }
  // A list that is empty on one side and absent on the other compares equal, because children()
  // returns an empty vector for both.
  for (const auto& [parent, children] : a.child_lists_) {
    const std::vector<TreeChild> list = children.to_vector();
    const std::vector<TreeChild> other = b.children(parent);
    // Given both ends, std::equal also reports lists of different length as unequal.
    if (!std::equal(list.begin(), list.end(), other.begin(), other.end(),
                    [](const TreeChild& x, const TreeChild& y) { return x.id == y.id && x.position == y.position; }))
      return false;
  }
  return true;
}


std::string debug_text(const TreeParent& p) {
  switch (p.kind) {
    case TreeParent::Kind::Node: return "Node(" + debug_text(p.id) + ")";
    case TreeParent::Kind::Root: return "Root";
    case TreeParent::Kind::Deleted: return "Deleted";
    case TreeParent::Kind::Unexist: return "Unexist";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "?";
}

}  // namespace vorn
