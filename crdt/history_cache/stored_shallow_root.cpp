/*
 * Serves each of the history cache's reads under a single hold of the store's lock, which in
 * `read_state` lasts from the lookup until `read` returns.
 */
#include "crdt/history_cache/stored_shallow_root.h"

#include "crdt/common/fault.h"

namespace vorn {

Result<std::vector<ContainerIdx>> StoredShallowRootStates::tree_and_movable_list_ids() {
  auto store = root_->store.lock();
  return store->tree_and_movable_list_ids();
}

Status StoredShallowRootStates::read_state(ContainerIdx idx,
                                           const std::function<void(const AnyContainerState*)>& read) {
  auto store = root_->store.lock();
  auto wrapper = store->get_wrapper_mut(idx);
  // Two failures are kept apart: an error means the lookup itself failed, an empty wrapper only
  // that nothing is held.
  if (!wrapper) return fail(wrapper.error());
  if (!*wrapper) {
    read(nullptr);
    return {};
  }
  if (auto decoded = (*wrapper)->decode_state(idx, store->peer()); !decoded) return decoded;
  const AnyContainerState* state = (*wrapper)->state();
  check(state != nullptr, "ContainerWrapper state should be decoded");
  read(state);
  return {};
}

}  // namespace vorn
