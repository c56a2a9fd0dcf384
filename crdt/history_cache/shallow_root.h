// What the history cache reads of the container states at the shallow root: the oldest version
// that a document whose older history was dropped still holds. Those states stand in for the
// operations that no longer exist. The document state's store provides them; the cache only asks
// for decoded states, so it needs nothing of how they are stored.
#pragma once

#include <memory>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/state/container_state.h"
#include "crdt/sync/named_lock.h"

namespace vorn {

class ShallowRootStates {
 public:
  virtual ~ShallowRootStates() = default;
  // The Tree and MovableList containers held, in the store's order.
  virtual std::vector<ContainerIdx> tree_and_movable_list_ids() = 0;
  // The container's state, decoded now when it was not yet; null when no state is held for it.
  // A stored state that does not decode gives its decode error; the pointer stays valid while
  // the store's lock is held.
  virtual Result<const AnyContainerState*> decoded_state(ContainerIdx idx) = 0;
};

// Shared with the document state's store; taken inside the history cache's lock.
using ShallowRootStore = NamedMutex<std::unique_ptr<ShallowRootStates>>;

inline std::shared_ptr<ShallowRootStore> make_shallow_root_store(std::unique_ptr<ShallowRootStates> states) {
  return std::make_shared<ShallowRootStore>("mutex", std::in_place, std::move(states));
}

}  // namespace vorn
