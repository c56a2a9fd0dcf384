/*
 * Keeps the distinct root names and the sum of their byte lengths, but only in the tracking state.
 */
#include "crdt/oplog/change_store/root_name_registry.h"

#include "crdt/common/mergeable.h"

namespace vorn {

void RootNameRegistry::start_tracking() {
  state_ = State::Tracking;
  total_ = 0;
  names_.clear();
}

void RootNameRegistry::add(const ContainerID& id) {
  // A repeated name adds no bytes: a root called list added twice leaves the total at 4.
  if (state_ != State::Tracking || !id.is_root || is_mergeable(id) || names_.contains(id.name)) return;
  const std::uint64_t total = total_ + id.name.as_str().size();
  if (total > kLimit) {
    stop();
    return;
  }
  total_ = total;
  names_.insert(id.name);
}

void RootNameRegistry::stop() {
  state_ = State::Stopped;
  total_ = 0;
  names_ = {};
}

void RootNameRegistry::reset() {
  stop();
  state_ = State::NotBuilt;
}

}  // namespace vorn
