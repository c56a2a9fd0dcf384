// What the diff calculation hands every container calculator: the two versions compared and
// the version at which the replay of changes started, and the callback through which a
// calculator reports each container value its diff inserts or sets.
#pragma once

#include <functional>

#include "crdt/arena/container_idx.h"
#include "crdt/common/ids.h"
#include "crdt/dag/dag_node_slice.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

using DiffMode = DiffWalkMode;

struct DiffCalcVersionInfo {
  const VersionVector& from_vv;
  const VersionVector& to_vv;
  const Frontiers& from_frontiers;
  const Frontiers& to_frontiers;
  const VersionVector& replay_base_vv;
  bool replay_base_is_critical = false;
};

// Registers the container (when new) and returns its index.
using OnNewContainer = std::function<ContainerIdx(const ContainerID&)>;

// Every peer's counter in `from` is at most its counter in `to` (counters below 1 count as 0).
inline bool is_forward(const VersionVector& from, const VersionVector& to) {
  const auto o = from.partial_cmp(to);
  return o == std::partial_ordering::less || o == std::partial_ordering::equivalent;
}

}  // namespace vorn
