// The states at the shallow root as the container store keeps them, for the history cache: each
// read takes the store's lock, loads the container's entry and decodes its state in place.
#pragma once

#include <memory>

#include "crdt/history_cache/shallow_root.h"
#include "crdt/state/container_store/container_store.h"

namespace vorn {

class StoredShallowRootStates final : public ShallowRootStates {
 public:
  explicit StoredShallowRootStates(std::shared_ptr<ShallowRootStore> root) : root_(std::move(root)) {}

  Result<std::vector<ContainerIdx>> tree_and_movable_list_ids() override;
  Status read_state(ContainerIdx idx, const std::function<void(const AnyContainerState*)>& read) override;

 private:
  std::shared_ptr<ShallowRootStore> root_;
};

}  // namespace vorn
