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
  FractionalIndex position;  // null only for a node moved into the deleted area without one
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
  TreeID target;
  Action action = Action::Create;
  TreeParent parent;  // Create, Move
  std::size_t index = 0;
  FractionalIndex position;
  TreeParent old_parent;  // Move, Delete
  std::size_t old_index = 0;
};
struct TreeDiff {
  std::vector<TreeDiffItem> diff;
};

enum class TreeNodeStatus : std::uint8_t { Unknown, Alive, Deleted };

// The single byte 0x80, shared.
const FractionalIndex& default_fractional_index();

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

  // Places `target` under `parent`. Checked moves refuse a missing parent node and a parent
  // inside the target's own subtree and then change nothing; unchecked moves never fail.
  Status move_node(TreeID target, const TreeParent& parent, IdFull last_move, FractionalIndex position, bool checked);
  TreeNodeStatus deletion_status(TreeID target) const;
  std::optional<std::size_t> index_among_siblings(TreeID target) const;
  bool is_ancestor_of(TreeID target, const TreeParent& parent) const;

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
  void insert_child(const TreeParent& parent, TreeChild child);

  ContainerIdx idx_;
  PeerID peer_;
  std::unordered_map<TreeID, TreeNodeRecord, TreeIdHash> nodes_;
  std::unordered_map<TreeParent, TreeChildren, TreeParentHash> child_lists_;
};

}  // namespace vorn
