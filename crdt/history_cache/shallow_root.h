// What the history cache reads of the container states at the shallow root: the oldest version
// that a document whose older history was dropped still holds. Those states stand in for the
// operations that no longer exist. The document state's store provides them; the cache only asks
// for decoded states, so it needs nothing of how they are stored.
#pragma once

#include <functional>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/state/container_state.h"

namespace vorn {

class ShallowRootStates {
 public:
  virtual ~ShallowRootStates() = default;
  // The Tree and MovableList containers held.
  virtual Result<std::vector<ContainerIdx>> tree_and_movable_list_ids() = 0;
  // Calls `read` with the container's state, decoded now when it was not yet, while the store's
  // lock is held; with null when no state is held for it. A stored state that does not decode
  // gives its decode error, and `read` is not called.
  virtual Status read_state(ContainerIdx idx, const std::function<void(const AnyContainerState*)>& read) = 0;
};

}  // namespace vorn
