// Finding a tree node's child by its order key. The children tree keeps its elements sorted by
// key and each cache spans the smallest and largest key beneath it, so one descent finds the
// child or the place where it would go.
#pragma once

#include <optional>

#include "crdt/btree/instances.h"

namespace vorn {

// The child whose key equals `key` (found true), else the child the key would go beside: offset
// 1 when the key sorts after that child, 0 when before. None for a node without children.
std::optional<QueryResult> query_child_key(const TreeChildrenTree& tree, const NodePosition& key);

}  // namespace vorn
