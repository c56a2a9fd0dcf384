/*
 * Finds the containers that a diff introduces, for two forms of diff. An event diff has its
 * children registered in the arena and their indices handed to a callback, while an internal diff
 * only yields ids and leaves the arena alone. Both take a created tree node's metadata id from
 * tree_node_meta_id, so the two forms agree on it. NewChildren sorts such indices into sets that
 * its caller owns.
 */
#include "crdt/state/diff_children.h"

#include "crdt/common/mergeable.h"

namespace vorn {

ContainerID tree_node_meta_id(TreeID node) {
  return ContainerID::normal(node.peer, node.counter, ContainerType{ContainerKind::Map});
}

namespace {

// Only the value itself is looked at: a container nested inside a list or map value is not found.
// A plain value succeeds without touching the arena.
Status visit_value(const VornValue& v, const SharedArena& arena, const std::function<void(ContainerIdx)>& visit) {
  if (!v.is(VornValue::Kind::Container)) return {};
  auto idx = arena.register_container(v.as_container());
  if (!idx) return fail(idx.error());
  visit(*idx);
  return {};
}

void push_container(const VornValue& v, std::vector<ContainerID>& out) {
  if (v.is(VornValue::Kind::Container)) out.push_back(v.as_container());
}

}  // namespace

Status visit_child_containers(const EventDiff& diff, const SharedArena& arena,
                              const std::function<void(ContainerIdx)>& visit) {
  Status status;
  switch (diff.variant().index()) {
    case 0:
      std::get<0>(diff.variant()).for_each([&](LeafIndex, const ListDeltaItem& item) {
        // This callback cannot stop the walk, so after a failure the remaining items return here
        // and the first error is the one kept.
        if (!status || item.is_retain() || item.as_replace().attr.from_move) return;
        for (const VornValue& v : item.as_replace().value) {
          status = visit_value(v, arena, visit);
          if (!status) return;
        }
      });
      return status;
    case 2:
      for (const auto& [key, entry] : std::get<2>(diff.variant()).updated) {
        if (!entry || !entry->value) continue;
        if (auto s = visit_value(*entry->value, arena, visit); !s) return s;
      }
      return {};
    case 3:
      for (const TreeDiffItem& item : std::get<3>(diff.variant()).diff) {
        if (item.action != TreeDiffItem::Action::Create) continue;
        auto idx = arena.register_container(tree_node_meta_id(item.target));
        if (!idx) return fail(idx.error());
        visit(*idx);
      }
      return {};
    default:
      return {};
  }
}

Status collect_child_containers(const EventDiff& diff, const SharedArena& arena, std::unordered_set<ContainerIdx>& out) {
  return visit_child_containers(diff, arena, [&](ContainerIdx idx) { out.insert(idx); });
}

std::vector<ContainerID> internal_diff_children(const InternalDiff& diff) {
  std::vector<ContainerID> out;
  if (const auto* list = std::get_if<ListDiff>(&diff)) {
    for (const ListDiffItem& item : list->items) {
      if (item.kind != ListDiffItem::Kind::Insert) continue;
      for (const VornValue& v : item.values) push_container(v, out);
    }
  } else if (const auto* movable = std::get_if<MovableListInnerDelta>(&diff)) {
    for (const auto& [id, element] : movable->elements) {
      // An element that only changed place has neither mark and adds nothing.
      if (element.value_updated || element.value_id) push_container(element.value, out);
    }
  } else if (const auto* map = std::get_if<MapDelta>(&diff)) {
    for (const auto& [key, entry] : map->updated) {
      if (entry && entry->value) push_container(*entry->value, out);
    }
  } else if (const auto* tree = std::get_if<TreeDelta>(&diff)) {
    for (const TreeDeltaItem& item : tree->diff) {
      if (item.action == TreeDeltaItem::Action::Create) out.push_back(tree_node_meta_id(item.target));
    }
  }
  return out;
}

bool is_mergeable_idx(const SharedArena& arena, ContainerIdx idx) {
  auto id = arena.idx_to_id(idx);
  return id && is_mergeable(*id);
}

// A skipped mergeable child reaches neither set, but reviving overrides the skip. `present` is
// read only when both reviving and listed, so it may be null otherwise. In a listed revival, a
// plain child already in `present` goes to `met` alone, while a mergeable one goes to `next_layer`
// too.
void NewChildren::operator()(const SharedArena& arena, ContainerIdx child) const {
  const bool mergeable = is_mergeable_idx(arena, child);
  if (skip_mergeable && !reviving && mergeable) return;
  met->insert(child);
  if (reviving) {
    if (!listed) return;
    if (!present->contains(child) || mergeable) next_layer->insert(child);
    return;
  }
  if (mergeable) next_layer->insert(child);
}

bool diff_target_filter(ContainerIdx idx, std::span<const ContainerIdx> targets) {
  // Refuses the index even when it is listed, so this test must stay ahead of the search.
  if (idx.kind_code() >= 16) return false;
  for (ContainerIdx t : targets) {
    if (t == idx) return true;
  }
  return false;
}

}  // namespace vorn
