// The part of the container store that the document state works through: a slot per container,
// holding its decoded state once asked for. Stored entries are decoded lazily, so every read may
// meet damaged stored bytes and answers with that decode error rather than stopping.
#pragma once

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/state/container_state.h"

namespace vorn {

class ContainerStates {
 public:
  virtual ~ContainerStates() = default;

  // The container's decoded state, decoding its stored entry when needed; null when the store
  // has neither a state nor an entry for it. The state is not marked as changed.
  virtual Result<AnyContainerState*> get_state(ContainerIdx idx) = 0;
  // As `get_state`, making an empty state when there is none, and marks it as changed (to be
  // written back before the next export); such a state is never evicted.
  virtual Result<AnyContainerState*> get_decoded_state(ContainerIdx idx) = 0;
  // Makes sure the container has a slot (its stored entry is not decoded).
  virtual Status get_or_create_wrapper(ContainerIdx idx) = 0;
  virtual bool contains(ContainerIdx idx) const = 0;
};

}  // namespace vorn
