// The state of a Tree container: a forest of nodes, each under another node, the root level or
// the deleted area, ordered among its siblings by (position bytes, lamport, peer) of the move
// that placed it. Every parent chain ends at the root level or the deleted area: checked moves
// refuse cycles, and snapshots that would form one are refused when read, so walks up a chain
// always end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/btree/caches.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/tree_children.h"

namespace vorn {

// Stands for the deleted area where a parent is given as a plain node id.
inline constexpr TreeID kDeletedTreeRoot{kPeerIdMax, 2147483647};

struct TreeNodeRecord {
  TreeParent parent;
  FractionalIndex position;  // null when the last move carried none
  IdFull last_move_id;
};

struct TreeParentHash {
  std::size_t operator()(const TreeParent& p) const noexcept {
    return TreeIdHash()(p.id) * 31 + static_cast<std::size_t>(p.kind);
  }
};

// What a tree diff did, for events: indexes count among the parent's visible children.
struct TreeDiffItem {
  enum class Action : std::uint8_t { Create, Move, Delete };
  TreeID target{};
  Action action = Action::Create;
  TreeParent parent{};  // Create, Move
  std::size_t index = 0;
  FractionalIndex position{};
  TreeParent old_parent{};  // Move, Delete
  std::size_t old_index = 0;
};
struct TreeDiff {
  std::vector<TreeDiffItem> diff;
};

// The parent an operation names: none is the root level, `kDeletedTreeRoot` the deleted area.
inline TreeParent tree_parent_of(const std::optional<TreeID>& parent) {
  if (!parent) return TreeParent::root();
  return *parent == kDeletedTreeRoot ? TreeParent::deleted() : TreeParent::node(*parent);
}

// The single byte 0x80, shared.
const FractionalIndex& default_fractional_index();
// The bytes of a position; none reads as empty.
const std::vector<std::uint8_t>& position_bytes(const FractionalIndex& p);
// The metadata Map of a node: the normal container id with the node's peer and counter.
ContainerID tree_meta_container(TreeID id);

// One node as a walk yields it; `position` is the one its parent's child list holds.
struct TreeNodeEntry {
  TreeParent parent;
  FractionalIndex position;
  TreeID id;
  std::uint64_t index = 0;  // among its siblings, 0 = first
  IdFull last_move_id;
};

// A node with its whole subtree, children in sibling order. Move-only; a deep subtree is taken
// apart without recursion.
struct TreeNodeWithChildren {
  TreeID id;
  TreeParent parent;
  FractionalIndex position;
  std::uint64_t index = 0;
  std::vector<TreeNodeWithChildren> children;

  TreeNodeWithChildren() = default;
  TreeNodeWithChildren(TreeID id, TreeParent parent, FractionalIndex position, std::uint64_t index)
      : id(id), parent(parent), position(std::move(position)), index(index) {}
  TreeNodeWithChildren(TreeNodeWithChildren&&) noexcept = default;
  TreeNodeWithChildren& operator=(TreeNodeWithChildren&&) noexcept = default;
  TreeNodeWithChildren(const TreeNodeWithChildren&) = delete;
  TreeNodeWithChildren& operator=(const TreeNodeWithChildren&) = delete;
  ~TreeNodeWithChildren();
};

// The tables a tree snapshot carries. Nodes are numbered alive first, then deleted, in walk
// order; a parent is 0 for the root level, 1 for the deleted area and 2 + the parent's number
// for a node. Positions are the distinct positions in ascending byte order.
struct EncodedTreeNodeId {
  std::uint64_t peer_idx = 0;
  Counter counter = 0;
  friend bool operator==(const EncodedTreeNodeId&, const EncodedTreeNodeId&) = default;
};
struct EncodedTreeNode {
  std::uint64_t parent = 0;
  std::uint64_t last_set_peer_idx = 0;
  std::uint64_t fractional_index_idx = 0;
  Counter last_set_counter = 0;
  std::int32_t last_set_lamport_sub_counter = 0;
  friend bool operator==(const EncodedTreeNode&, const EncodedTreeNode&) = default;
};
struct EncodedTreeTables {
  std::vector<PeerID> peers;  // node-id peers in node order, then further last-move peers
  std::vector<EncodedTreeNodeId> node_ids;
  std::vector<EncodedTreeNode> nodes;
  std::vector<std::vector<std::uint8_t>> positions;
  std::vector<std::uint8_t> reserved;  // always empty
};

// One node as a stored snapshot lists it, before it is attached.
struct DecodedTreeNode {
  TreeParent parent;
  FractionalIndex position;
  NodePosition key;  // position with the last move's lamport and peer
  TreeID target;
  IdFull last_move;
};

class TreeState {
 public:
  TreeState(ContainerIdx idx, PeerID peer) : idx_(idx), peer_(peer) {}

  ContainerIdx idx() const { return idx_; }
  PeerID peer() const { return peer_; }
  std::uint64_t generator_seed() const { return 0; }
  std::uint8_t jitter() const { return 0; }
  const TreeNodeRecord* node(TreeID id) const;
  std::size_t node_count() const { return nodes_.size(); }
  // The children of `parent` in sibling order (empty when it has none), as a copy.
  std::vector<TreeChild> children(const TreeParent& parent) const;

  // Places `target` under `parent`; without a position the node sorts at the shared default
  // one and its record keeps none. Checked moves refuse a missing parent node and a parent
  // inside the target's own subtree (the target itself included) and then change nothing;
  // unchecked moves never fail.
  Status move_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position, bool checked);
  // Places a node read from a snapshot; the reader has checked the family it joins.
  void attach_decoded_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position);
  // None for an unknown node or one whose chain reaches a node without a record; true when its
  // chain ends in the deleted area.
  std::optional<bool> is_node_deleted(TreeID target) const;
  // The node's place among its siblings; none for an unknown node or one directly in the
  // deleted area, whose children have no order.
  std::optional<std::size_t> get_index_by_tree_id(TreeID target) const;
  // Whether `maybe_ancestor` is `node` itself or on its parent chain (the chain ends at a node
  // without a record, which may itself be the maybe-ancestor).
  bool is_ancestor_of(TreeID maybe_ancestor, const TreeParent& node) const;

  // Every node under `start`: parents in depth-first pre-order, each parent's children appended
  // together in sibling order when it is reached.
  void nodes_depth_first(const TreeParent& start, std::vector<TreeNodeEntry>& out) const;
  // Every node under `start`, level by level, siblings in order.
  std::vector<TreeNodeEntry> nodes_breadth_first(const TreeParent& start) const;
  // The children of `start`, each with its whole subtree.
  std::vector<TreeNodeWithChildren> nested_children(const TreeParent& start) const;

  Status apply_diff(const TreeDelta& diff, DiffApplyMode mode);
  // As `apply_diff`, and says what changed among the visible nodes.
  TreeDiff apply_diff_and_convert(const TreeDelta& diff, DiffApplyMode mode);
  // The visible forest as a list of node maps ("id", "parent", "meta", "index",
  // "fractional_index", "children"), built without recursion.
  VornValue get_value() const;
  // One Create per visible node, parents before children, siblings in order.
  TreeDiff get_all_tree_nodes() const;
  // A parent of none is the root level, `kDeletedTreeRoot` the deleted area. Returns the
  // metadata containers a delete removed.
  Result<std::vector<ContainerID>> apply_local_op(const TreeOp& op, IdFull id);
  std::optional<TreeID> get_child_index(const ContainerID& child) const;
  std::vector<ContainerID> get_child_containers() const;

  void encode_snapshot(std::vector<std::uint8_t>& out) const;
  static Result<TreeState> decode_snapshot(ContainerIdx idx, PeerID peer, std::span<const std::uint8_t> bytes);

  friend bool operator==(const TreeState& a, const TreeState& b);

 private:
  void remove_child(const TreeParent& parent, TreeID id);
  void uncreate(TreeID target);
  bool visible_parent(const TreeParent& parent) const;
  bool alive(TreeID target) const { return is_node_deleted(target) == false; }
  const NodeChildren* child_list(const TreeParent& parent) const;
  // The record of a node that a child list names; a missing one is a broken invariant.
  const TreeNodeRecord& listed_node(TreeID id) const;

  ContainerIdx idx_;
  PeerID peer_;
  std::unordered_map<TreeID, TreeNodeRecord, TreeIdHash> nodes_;
  std::unordered_map<TreeParent, NodeChildren, TreeParentHash> child_lists_;
};

// The node as a map ("id", "parent", "meta", "index", "fractional_index", "children"), its
// subtree included, built without recursion.
VornValue tree_node_value(const TreeNodeWithChildren& node);

// The snapshot tables of the alive and then the deleted nodes as the depth-first walks list them.
EncodedTreeTables encode_tree_tables(std::span<const TreeNodeEntry> alive, std::span<const TreeNodeEntry> deleted);

// The reader's check over its nodes in stored order: no two siblings may share a key
// ("Decode tree state failed: duplicate sibling position"). True when every node sorts after
// the one before it under the same parent.
Result<bool> check_sibling_positions(std::span<const DecodedTreeNode> nodes);

}  // namespace vorn
