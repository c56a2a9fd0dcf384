// The state's cache of containers proven deleted, in two sets: those under a map or list, whose
// proof holds until a checkout, and those under a tree or movable list, which a move can revive
// and which is emptied more often.
#pragma once

#include <unordered_set>

#include "crdt/arena/container_idx.h"

namespace vorn {

struct DeadContainersCache {
  std::unordered_set<ContainerIdx> under_map_or_list;
  std::unordered_set<ContainerIdx> under_tree_or_movable_list;
};

// The first step of the test whether a container is deleted.
inline bool container_idx_in_either_set(const DeadContainersCache& cache, ContainerIdx idx) {
  return cache.under_map_or_list.contains(idx) || cache.under_tree_or_movable_list.contains(idx);
}

}  // namespace vorn
