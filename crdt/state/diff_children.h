// Which child containers a diff brings into a document's state: container values inserted into a
// list (not those only moved within it), container values set in a map, and the metadata map of
// every tree node created. The document state walks them to create or revive the children one
// depth below the container whose diff it applies.
#pragma once

#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/state/event_diff.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

// The metadata map of a tree node: the Map container named by the node's own id.
ContainerID tree_node_meta_id(TreeID node);

// Calls `visit` with every child container of `diff`, in the diff's order: list items in rope
// order, map entries in the delta's order, created tree nodes in order. Children are registered
// in the arena on the way; only a full arena refuses.
Status visit_child_containers(const EventDiff& diff, const SharedArena& arena,
                              const std::function<void(ContainerIdx)>& visit);
Status collect_child_containers(const EventDiff& diff, const SharedArena& arena, std::unordered_set<ContainerIdx>& out);

// The ids of the child containers an internal diff creates: container values a list or movable
// list diff brings, container values of a map diff, the metadata map of each created tree node.
std::vector<ContainerID> internal_diff_children(const InternalDiff& diff);

// Whether the container at `idx` is a mergeable child of a map; an index beyond the registered
// containers is not.
bool is_mergeable_idx(const SharedArena& arena, ContainerIdx idx);

// What the document state does with each child a diff brings while it applies the diff of one
// container: note it as met, and queue it for revival one depth below when that is due.
struct NewChildren {
  bool skip_mergeable = false;
  bool reviving = false;
  bool listed = false;
  // Children the container held before the diff (filled only when `listed`).
  const std::unordered_set<ContainerIdx>* present = nullptr;
  std::unordered_set<ContainerIdx>* met = nullptr;
  std::unordered_set<ContainerIdx>* next_layer = nullptr;

  void operator()(const SharedArena& arena, ContainerIdx child) const;
};

// Whether a diff calculation limited to `targets` covers `idx`: a known kind, and listed.
bool diff_target_filter(ContainerIdx idx, std::span<const ContainerIdx> targets);

}  // namespace vorn
