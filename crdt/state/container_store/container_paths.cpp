/*
 * Follows the links between containers in both directions. The downward walk reads children out of
 * stored values and checks that each container's recorded parent agrees with the one it was
 * reached from, adding links the arena lacks. The upward walks, for deletion and for paths, climb
 * the arena's parent links and ask the parent's state at each step whether it still holds the
 * child. They remember the containers already met, so cyclic links end a walk, and they hand
 * decode errors back to the caller.
 */
#include "crdt/state/container_store/container_paths.h"

#include <algorithm>

#include "crdt/common/diag_log.h"
#include "crdt/common/mergeable.h"

namespace vorn {

namespace {

std::string optional_debug(const std::optional<ContainerID>& id) {
  return id ? "Some(" + debug_text(*id) + ")" : std::string("None");
}

// The containers a container's value names: container elements of a list, container entries of
// a map and the mergeable children its markers stand for.
void value_children(const ContainerID& self, const VornValue& value, std::vector<ContainerID>& out) {
  if (value.is(VornValue::Kind::List)) {
    for (const VornValue& v : value.as_list())
      if (v.is(VornValue::Kind::Container)) out.push_back(v.as_container());
  } else if (value.is(VornValue::Kind::Map)) {
    // A container entry names its child directly. A marker does not: the child's id is built from
    // this map's id, the key and the marker's kind, which is why `self` is needed.
    for (const auto& [key, v] : value.as_map()) {
      if (v.is(VornValue::Kind::Container)) out.push_back(v.as_container());
      else if (self.type.kind == ContainerKind::Map)
        if (auto kind = is_mergeable_marker(self, key, v)) out.push_back(mergeable_child_id(self, key, *kind));
    }
  }
}

// A container still to visit and the parent it was reached from; no parent means it was given as a
// plain root.
struct ParentWalkItem {
  ContainerIdx idx;
  std::optional<ContainerIdx> expected_parent;
};

Status check_parent(const InnerStore& inner, const ParentWalkItem& item) {
  const SharedArena& arena = inner.arena();
  const std::optional<ContainerID> expected =
      item.expected_parent ? std::optional(inner.id_of(*item.expected_parent)) : std::nullopt;
  auto stored = inner.stored_parent(item.idx);
  if (!stored) return fail(stored.error());
  // Two levels of optional: an empty outer one means there is no stored record to compare, while
  // an empty inner one is a record saying the container has no parent, which must match too.
  if (*stored && **stored != expected) {
    return decode_error("container " + debug_text(inner.id_of(item.idx)) + " expects parent " + optional_debug(expected) +
                        ", but its snapshot state encodes parent " + optional_debug(**stored));
  }
  // The same two levels apply here: no link at all is filled in below, but a link registered as
  // "no parent" conflicts with an expected parent.
  if (auto link = arena.parent_link(item.idx)) {
    if (*link != item.expected_parent) {
      const std::optional<ContainerID> registered = *link ? std::optional(inner.id_of(**link)) : std::nullopt;
      return decode_error("container " + debug_text(inner.id_of(item.idx)) + " expects parent " +
                          optional_debug(expected) + ", but its registered parent is " + optional_debug(registered));
    }
  } else {
    arena.link_parent(item.idx, item.expected_parent);
  }
  return {};
}

Result<std::vector<ContainerID>> children_of(const InnerStore& inner, ContainerIdx idx) {
  std::vector<ContainerID> out;
  switch (idx.container_type().kind) {
    case ContainerKind::Tree: {
      auto c = inner.peek_children(idx);
      if (!c) return fail(c.error());
      // A tree without an entry yields no children rather than an error.
      if (*c) out = std::move((*c)->second);
      break;
    }
    case ContainerKind::Map:
    case ContainerKind::List:
    case ContainerKind::MovableList: {
      auto v = inner.peek_value(idx);
      if (!v) return fail(v.error());
      if (*v) value_children(inner.id_of(idx), (*v)->second, out);
      break;
    }
    default: break;  // texts, counters and unknown kinds hold no containers
  }
  return out;
}

}  // namespace

Result<std::unordered_set<ContainerIdx>> collect_reachable_containers(ContainerStore& store,
                                                                      std::span<const ContainerIdx> roots) {
  const InnerStore& inner = store.inner();
  const SharedArena& arena = store.arena();
  std::vector<ParentWalkItem> stack;
  for (ContainerIdx root : roots) {
    ParentWalkItem item{root, std::nullopt};
    // A mergeable child can be passed in as a root although its id names a parent. That parent
    // becomes the expected one; otherwise the check would compare its links with none.
    if (auto m = parse_mergeable_child_id(inner.id_of(root))) {
      auto parent = arena.register_container(m->parent);
      if (!parent) return fail(parent.error());
      item.expected_parent = *parent;
    }
    stack.push_back(item);
  }
  std::unordered_set<ContainerIdx> visited;
  while (!stack.empty()) {
    const ParentWalkItem item = stack.back();
    stack.pop_back();
    // Marked before its children are read, so a container that is its own descendant is not
    // expanded again.
    if (!visited.insert(item.idx).second) continue;
    if (auto r = check_parent(inner, item); !r) return fail(r.error());
    auto children = children_of(inner, item.idx);
    if (!children) return fail(children.error());
    for (const ContainerID& child : *children) {
      auto c = arena.register_container(child);
      if (!c) return fail(c.error());
      stack.push_back({*c, item.idx});
    }
  }
  return visited;
}

// Keeps three answers apart: an error when the parent's state cannot be read, an empty optional
// when the parent has no state or does not hold the child, and otherwise the position.
Result<std::optional<ContainerPosition>> child_position(ContainerStore& store, ContainerIdx parent,
                                                        const ContainerID& child) {
  auto st = store.get_state(parent);
  if (!st) return fail(st.error());
  if (!*st) return std::optional<ContainerPosition>();
  using P = ContainerPosition;
  auto key = [](std::optional<std::string> k) { return k ? std::optional(P::of_key(std::move(*k))) : std::nullopt; };
  auto seq = [](std::optional<std::size_t> i) { return i ? std::optional(P::of_seq(*i)) : std::nullopt; };
  const AnyContainerState& state = **st;
  if (auto* map = std::get_if<std::unique_ptr<MapState>>(&state)) {
    const ContainerID parent_id = store.inner().id_of(parent);
    if (auto m = parse_mergeable_child_id(child); m && m->parent == parent_id) {
      const MapValue* v = (*map)->get(m->key);
      // The marker under the key must stand for the same kind as the child's id. If the key was
      // removed or now holds something else, the comparison fails and the ordinary lookup below
      // decides.
      if (v && v->value && is_mergeable_marker(parent_id, m->key, *v->value) == m->kind) return P::of_key(m->key);
    }
    return key((*map)->get_child_index(child));
  }
  if (auto* list = std::get_if<std::unique_ptr<ListState>>(&state)) return seq((*list)->get_child_index(child));
  if (auto* mlist = std::get_if<std::unique_ptr<MovableListState>>(&state))
    return seq((*mlist)->get_child_index(child, true));
  if (auto* tree = std::get_if<std::unique_ptr<TreeState>>(&state)) {
    // Only node metadata maps live under a tree; a stored entry may claim otherwise.
    if (child.is_root) return std::optional<P>();
    auto node = (*tree)->get_child_index(child);
    return node ? std::optional(P::of_node(*node)) : std::nullopt;
  }
  return std::optional<P>();
}

// Climbs towards a root and reports the container deleted as soon as a parent on the way no longer
// holds the child below it. Reaching a plain root means it is alive.
Result<bool> is_container_deleted(ContainerStore& store, DeadContainersCache& cache, ContainerIdx idx) {
  if (container_idx_in_either_set(cache, idx)) return true;
  const SharedArena& arena = store.arena();
  // Holds the containers whose place is still being decided; a parent joins only after it was
  // found to hold its child.
  std::vector<ContainerIdx> walked{idx};
  bool met_mergeable = false;
  ContainerIdx at = idx;
  while (true) {
    const ContainerID id = store.inner().id_of(at);
    met_mergeable = met_mergeable || is_mergeable(id);
    const ParentLookup p = arena.get_parent(at);
    // An unknown parent is treated as none: nothing attaches the container to a root.
    if (p.kind != ParentLookup::Kind::Parent) return !id.is_root || is_mergeable(id);
    // Crafted parent links can loop; a loop reaches no root.
    if (std::find(walked.begin(), walked.end(), p.parent) != walked.end()) return true;
    auto pos = child_position(store, p.parent, id);
    if (!pos) return fail(pos.error());
    if (*pos) {
      walked.push_back(p.parent);
      at = p.parent;
      continue;
    }
    // Everything walked shares the verdict. If C lies in B and A no longer holds B, then C and B
    // are cached but A is not. The set is picked by A's kind, where the chain broke, not by the
    // kind of C's own parent. Chains through a mergeable container are not cached, since its place
    // can depend on a marker in the parent map.
    if (!met_mergeable && p.parent.raw <= 0x2FFFFFFFu) {
      const ContainerKind kind = p.parent.container_type().kind;
      auto* set = kind == ContainerKind::Tree || kind == ContainerKind::MovableList ? &cache.under_tree_or_movable_list
                  : kind == ContainerKind::Map || kind == ContainerKind::List     ? &cache.under_map_or_list
                                                                                  : nullptr;
      if (set) set->insert(walked.begin(), walked.end());
    }
    return true;
  }
}

// Collects steps from the container upwards and reverses them at the root, so the path reads root
// first. A container that is detached, or caught in a loop, gives an empty optional; an error
// means that a parent's state could not be read.
Result<std::optional<std::vector<PathStep>>> container_path(ContainerStore& store, ContainerIdx idx) {
  const SharedArena& arena = store.arena();
  std::vector<PathStep> steps;
  std::unordered_set<ContainerIdx> seen{idx};
  ContainerIdx at = idx;
  while (true) {
    ContainerID id = store.inner().id_of(at);
    const ParentLookup p = arena.get_parent(at);
    if (p.kind != ParentLookup::Kind::Parent) {
      if (!id.is_root) {
        log_event(LogLevel::Info, "Missing parent - container is deleted");
        return std::optional<std::vector<PathStep>>();
      }
      if (is_mergeable(id)) {
        log_event(LogLevel::Info, "Missing parent - mergeable container is inactive");
        return std::optional<std::vector<PathStep>>();
      }
      // Copied out first because the id is moved into the step on the next line. A root has no
      // parent to give it a position, so its own name serves as the key.
      std::string name(id.name.as_str());
      steps.push_back({std::move(id), ContainerPosition::of_key(std::move(name))});
      std::reverse(steps.begin(), steps.end());
      return std::optional(std::move(steps));
    }
    if (!seen.insert(p.parent).second) return std::optional<std::vector<PathStep>>();
    auto pos = child_position(store, p.parent, id);
    if (!pos) return fail(pos.error());
    if (!*pos) {
      log_event(LogLevel::Warn, "Missing in parent's children");
      return std::optional<std::vector<PathStep>>();
    }
    // The id is moved only now, after the position lookup has used it.
    steps.push_back({std::move(id), std::move(**pos)});
    at = p.parent;
  }
}

}  // namespace vorn
