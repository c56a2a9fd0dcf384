// Walks over a tree state, the value built from them and the tables a snapshot carries. Every
// walk keeps its own stack or queue, so a tree of any depth costs heap, not call stack.
#include <algorithm>
#include <map>

#include "crdt/common/fault.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/tree_state.h"

namespace vorn {
namespace {

// The text is counter@peer: peer 3 with counter 1 gives "1@3".
std::string tree_id_text(TreeID id) { return to_string(ID{id.peer, id.counter}); }

// Maps the parent to what a reader of the value sees: null for a root node, the text of
// kDeletedTreeRoot for a deleted one, otherwise the parent's own id text.
VornValue parent_value(const TreeParent& parent) {
  switch (parent.kind) {
    case TreeParent::Kind::Root: return VornValue();
    case TreeParent::Kind::Deleted: return VornValue::from_string(tree_id_text(kDeletedTreeRoot));
    case TreeParent::Kind::Node: return VornValue::from_string(tree_id_text(parent.id));
    case TreeParent::Kind::Unexist: break;
  }
  // Only an Unexist parent breaks out of the switch. A listed node always hangs somewhere, so
  // reaching this means the state is inconsistent.
  fault("a tree node under an Unexist parent");
}

VornValue node_map(const TreeNodeWithChildren& node, VornValue::List children) {
  VornValue::Map m;
  m.emplace("id", VornValue::from_string(tree_id_text(node.id)));
  m.emplace("parent", parent_value(node.parent));
  m.emplace("meta", VornValue::container(tree_meta_container(node.id)));
  m.emplace("index", VornValue::from_i64(static_cast<std::int64_t>(node.index)));
  m.emplace("fractional_index", VornValue::from_string(fractional_index_to_hex(position_bytes(node.position))));
  m.emplace("children", VornValue::list_from_vec(std::move(children)));
  return VornValue::map_from_entries(std::move(m));
}

}  // namespace

// Takes the subtree apart on the heap. Left to the vector's own destructor, each level would call
// this one again, and a long chain would exhaust the call stack.
TreeNodeWithChildren::~TreeNodeWithChildren() {
  if (children.empty()) return;
  std::vector<TreeNodeWithChildren> work = std::move(children);
  children.clear();
  while (!work.empty()) {
    // Moved out before the pop, because the pushes below may reallocate `work` and a reference
    // into it would dangle.
    TreeNodeWithChildren n = std::move(work.back());
    work.pop_back();
    for (auto& c : n.children) work.push_back(std::move(c));
    n.children.clear();  // what is left of n holds no subtree, so its end does not recurse
  }
}

// Null means the parent has no list. The walks treat that as a leaf, not as an error.
const NodeChildren* TreeState::child_list(const TreeParent& parent) const {
  auto it = child_lists_.find(parent);
  return it == child_lists_.end() ? nullptr : &it->second;
}

// Guards the rule that ties the two tables together: an id in a child list also has a node record.
const TreeNodeRecord& TreeState::listed_node(TreeID id) const {
  const TreeNodeRecord* rec = node(id);
  check(rec != nullptr, "a tree child without its record");
  return *rec;
}

// Appends to `out` without clearing it. A whole family is written before the walk descends into
// its first member, so A(A1, A2), B(B1) comes out as A, B, A1, A2, B1.
void TreeState::nodes_depth_first(const TreeParent& start, std::vector<TreeNodeEntry>& out) const {
  std::vector<TreeParent> stack{start};
  while (!stack.empty()) {
    // A copy, since the pops and pushes below would invalidate a reference into the stack.
    const TreeParent p = stack.back();
    stack.pop_back();
    const NodeChildren* list = child_list(p);
    if (!list) continue;
    // Marks where this family starts on the stack, so that the reversal leaves the families still
    // waiting below it untouched.
    const std::size_t first = stack.size();
    std::uint64_t index = 0;
    list->for_each([&](const TreeChild& c) {
      out.push_back({p, c.position.position, c.id, index++, listed_node(c.id).last_move_id});
      stack.push_back(TreeParent::node(c.id));
    });
    // The first child is popped first.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

std::vector<TreeNodeEntry> TreeState::nodes_breadth_first(const TreeParent& start) const {
  // The result is its own queue: entries still to expand are those after `next`.
  std::vector<TreeNodeEntry> out;
  // The index restarts at 0 for each parent, so it is the place among siblings and not in the
  // walk.
  auto append_children = [&](const TreeParent& p) {
    const NodeChildren* list = child_list(p);
    if (!list) return;
    std::uint64_t index = 0;
    list->for_each([&](const TreeChild& c) {
      out.push_back({p, c.position.position, c.id, index++, listed_node(c.id).last_move_id});
    });
  };
  append_children(start);
  // The size is read again on each round because the call grows `out`. The parent is passed as a
  // temporary, so a reallocation of `out` cannot pull it away.
  for (std::size_t next = 0; next < out.size(); ++next) append_children(TreeParent::node(out[next].id));
  return out;
}

// Pairs each parent with the vector its children go into, so subtrees are filled in place and
// nothing is copied upwards afterwards.
std::vector<TreeNodeWithChildren> TreeState::nested_children(const TreeParent& start) const {
  std::vector<TreeNodeWithChildren> result;
  // A family is filled once, before any of its members' families, so the pointers into it stay
  // valid.
  std::vector<std::pair<TreeParent, std::vector<TreeNodeWithChildren>*>> stack{{start, &result}};
  while (!stack.empty()) {
    const auto [p, family] = stack.back();
    stack.pop_back();
    const NodeChildren* list = child_list(p);
    if (!list) continue;
    family->reserve(list->size());
    std::uint64_t index = 0;
    list->for_each([&](const TreeChild& c) {
      (void)listed_node(c.id);
      family->emplace_back(c.id, p, c.position.position, index++);
    });
    // Pointers are taken only once the family is complete. Going backwards leaves the first child
    // on top of the stack.
    for (auto it = family->rbegin(); it != family->rend(); ++it) stack.emplace_back(TreeParent::node(it->id), &it->children);
  }
  return result;
}

// Builds values from the leaves up: a frame stays on the stack until all its children have handed
// in their values, because node_map needs the finished list.
VornValue tree_node_value(const TreeNodeWithChildren& node) {
  struct Frame {
    const TreeNodeWithChildren* node;
    std::size_t next = 0;
    VornValue::List children;
  };
  std::vector<Frame> stack;
  stack.push_back({&node, 0, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.node->children.size()) {
      if (top.next == 0) top.children.reserve(top.node->children.size());
      const TreeNodeWithChildren* child = &top.node->children[top.next++];
      // This push may move the frames, so `top` must not be used after it; the loop starts over
      // and fetches it again.
      stack.push_back({child, 0, {}});
      continue;
    }
    // Built before the pop, while `top` still refers to a live frame. The result then goes to the
    // frame below, or to the caller if this was the last one.
    VornValue done = node_map(*top.node, std::move(top.children));
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().children.push_back(std::move(done));
  }
}

// Starts at the root only, so deleted nodes do not appear; an empty tree gives an empty list.
VornValue TreeState::get_value() const {
  const std::vector<TreeNodeWithChildren> top = nested_children(TreeParent::root());
  VornValue::List out;
  out.reserve(top.size());
  for (const auto& n : top) out.push_back(tree_node_value(n));
  return VornValue::list_from_vec(std::move(out));
}

// Breadth-first order puts a parent's Create ahead of its children's, and siblings in rising
// index, so the items can be applied one after another.
TreeDiff TreeState::get_all_tree_nodes() const {
  TreeDiff out;
  for (auto& e : nodes_breadth_first(TreeParent::root()))
    out.diff.push_back({e.id, TreeDiffItem::Action::Create, e.parent, static_cast<std::size_t>(e.index), std::move(e.position), {}, 0});
  return out;
}

// Works in two passes, since a row refers to parents and positions by number and those are known
// only after all nodes were seen. Ids must be distinct across both spans, or the numbers would
// fall behind the rows.
EncodedTreeTables encode_tree_tables(std::span<const TreeNodeEntry> alive, std::span<const TreeNodeEntry> deleted) {
  EncodedTreeTables t;
  PeerRegister peers;
  std::unordered_map<TreeID, std::uint64_t, TreeIdHash> number;
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it gives the byte comparison of two vectors an impossible length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  // Compares the bytes, not the pointers, so equal positions held by different entries share one
  // slot. The map keeps pointers into the entries, which must stay alive during the call.
  auto by_bytes = [](const std::vector<std::uint8_t>* a, const std::vector<std::uint8_t>* b) { return *a < *b; };
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  std::map<const std::vector<std::uint8_t>*, std::uint64_t, decltype(by_bytes)> positions(by_bytes);
  // Both passes go through this, so row i of `nodes` describes the id in row i of `node_ids`.
  auto each = [&](auto&& f) {
    for (const auto& e : alive) f(e);
    for (const auto& e : deleted) f(e);
  };
  t.node_ids.reserve(alive.size() + deleted.size());
  each([&](const TreeNodeEntry& e) {
    t.node_ids.push_back({peers.index_of(e.id.peer), e.id.counter});
    number.emplace(e.id, number.size());
    // The 0 is a placeholder; the real index is known once the map holds all positions in byte
    // order.
    positions.emplace(&position_bytes(e.position), 0);
  });
  t.positions.reserve(positions.size());
  for (auto& [bytes, index] : positions) {
    index = t.positions.size();
    t.positions.push_back(*bytes);
  }
  t.nodes.reserve(t.node_ids.size());
  each([&](const TreeNodeEntry& e) {
    std::uint64_t parent = 0;
    switch (e.parent.kind) {
      case TreeParent::Kind::Root: parent = 0; break;
      case TreeParent::Kind::Deleted: parent = 1; break;
      case TreeParent::Kind::Node: {
        auto it = number.find(e.parent.id);
        check(it != number.end(), "a tree parent outside the written nodes");
        // 0 and 1 stand for the root and the deleted area, so row 0 is written as 2 and row 2 as
        // 4.
        parent = it->second + 2;
        break;
      }
      case TreeParent::Kind::Unexist: fault("a tree node under an Unexist parent");
    }
    const IdFull& m = e.last_move_id;
    // The lamport is stored as its distance from the counter: lamport 12 with counter 7 gives 5.
    t.nodes.push_back({parent, peers.index_of(m.peer), positions.at(&position_bytes(e.position)), m.counter,
                       static_cast<std::int32_t>(m.lamport - static_cast<Lamport>(m.counter))});
  });
  // Read last, because the second pass may still register peers that moved a node but own none.
  t.peers = peers.peers();
  return t;
}

}  // namespace vorn
