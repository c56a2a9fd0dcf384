// Where a container stands in the document tree, asked of its container store: which containers
// the roots reach (checking that each stored entry names the parent that holds it), whether a
// container was deleted (an ancestor no longer holds it), and the path from its root to it.
// The reachability walk reads containers through peeks and keeps none of them loaded; the other
// two ask each parent for its child's position, which decodes the parent's state.
//
// Stored entries come from other devices: a parent that disagrees, or an entry that does not
// decode, is a `VornError`. Every walk is iterative and visits each container once, so crafted
// parent links that loop end the walk instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "crdt/arena/dead_containers.h"
#include "crdt/common/error.h"
#include "crdt/state/container_store/container_store.h"

namespace vorn {

// A child's place in its parent: a map key, a list position or a tree node; a root's place is
// its name (as a key).
struct ContainerPosition {
  enum class Kind : std::uint8_t { Key, Seq, Node };
  Kind kind = Kind::Key;
  std::string key;
  std::size_t seq = 0;
  TreeID node;

  static ContainerPosition of_key(std::string key) { return {Kind::Key, std::move(key), 0, {}}; }
  static ContainerPosition of_seq(std::size_t seq) { return {Kind::Seq, {}, seq, {}}; }
  static ContainerPosition of_node(TreeID node) { return {Kind::Node, {}, 0, node}; }
  friend bool operator==(const ContainerPosition&, const ContainerPosition&) = default;
};

struct PathStep {
  ContainerID id;
  ContainerPosition position;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// Every container reachable from `roots`. A mergeable root expects the map it derives from as
// its parent, any other root none. A parent link the arena does not know yet is recorded.
Result<std::unordered_set<ContainerIdx>> collect_reachable_containers(ContainerStore& store,
                                                                      std::span<const ContainerIdx> roots);

// The position of `child` in the container `parent`; none when the parent does not hold it.
Result<std::optional<ContainerPosition>> child_position(ContainerStore& store, ContainerIdx parent,
                                                        const ContainerID& child);

// Whether the container is deleted: some ancestor no longer holds it, or it is a detached
// container (no parent, not a root) or an inactive mergeable child. Proofs are remembered in
// `cache`: under a Map or List ancestor (stable until a checkout) apart from those under a
// Tree or MovableList (which a move can revive).
Result<bool> is_container_deleted(ContainerStore& store, DeadContainersCache& cache, ContainerIdx idx);

// The steps from the root down to the container; none when it is not attached to a plain root.
Result<std::optional<std::vector<PathStep>>> container_path(ContainerStore& store, ContainerIdx idx);

}  // namespace vorn
