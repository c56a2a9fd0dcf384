// Which containers of a document are alive: reachable from a root through parents that still
// hold them. Exports of state-only and shallow snapshots keep only those.
#include <unordered_map>

#include "crdt/common/hashing.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"
#include "crdt/state/container_store/container_paths.h"
#include "crdt/state/doc_state.h"

namespace vorn {

namespace {

// A cached set may hold at most this many bytes: 4 per root and 12 per slot of the set.
constexpr std::size_t kAliveCacheBytes = 4u << 20;

std::string parent_text(const std::optional<ContainerID>& p) {
  return p ? "Some(" + debug_text(*p) + ")" : std::string("None");
}

}  // namespace

// Gives the roots the store holds, in the arena's order; collect_alive_containers compares these
// lists, order included, to judge its cache. Stored ids are registered first, because the arena's
// root list is where the loop finds its candidates.
Result<std::vector<ContainerIdx>> DocState::walk_roots() {
  if (auto s = store_.inner().register_all_ids(); !s) return fail(s.error());
  std::vector<ContainerIdx> out;
  for (ContainerIdx root : arena_.roots()) {
    auto held = store_.contains_id(*arena_.idx_to_id(root));
    if (!held) return fail(held.error());
    if (*held) out.push_back(root);
  }
  return out;
}

// Walks from the held roots through collect_reachable_containers and shares the set as const, so a
// caller's set outlives a cache reset. The cached set is reused when no transaction is open and
// both the frontiers and the freshly walked roots equal those it was stored with.
Result<std::shared_ptr<const std::unordered_set<ContainerIdx>>> DocState::collect_alive_containers() {
  auto roots = walk_roots();
  if (!roots) return fail(roots.error());
  if (!in_transaction_ && alive_cache_ && alive_cache_->frontiers == frontiers_ && alive_cache_->roots == *roots) {
    return alive_cache_->alive;
  }
  // Dropped before the walk, so neither a failure below nor a call inside a transaction leaves an
  // old set behind.
  alive_cache_.reset();
  auto reached = collect_reachable_containers(store_, *roots);
  if (!reached) return fail(reached.error());
  for (ContainerIdx idx : *reached) {
    auto held = store_.contains_id(*arena_.idx_to_id(idx));
    if (!held) return fail(held.error());
    if (*held) continue;
    if (auto w = store_.get_or_create_wrapper_at(idx); !w) return fail(w.error());
  }
  auto alive = std::make_shared<const std::unordered_set<ContainerIdx>>(std::move(*reached));
  if (!in_transaction_) {
    // The loop above may have added wrappers to the store, so the roots are walked again; the next
    // call compares its own walk with this list.
    auto again = walk_roots();
    if (!again) return fail(again.error());
    // Counts hash buckets rather than elements: 10 roots and 1000 buckets make 40 + 12000 = 12040
    // bytes, well under the limit of 4194304. A larger set is returned uncached.
    if (4 * again->size() + 12 * alive->bucket_count() <= kAliveCacheBytes) {
      alive_cache_ = AliveCache{frontiers_, std::move(*again), alive};
    }
  }
  return alive;
}

// Asks whether the container exists, not whether its parents still hold it. The cheap answers come
// first: a plain root, then an arena depth other than zero, and then the store.
Result<bool> DocState::has_container(const ContainerID& id) {
  if (is_plain_root(id)) return true;
  const std::optional<ContainerIdx> idx = arena_.id_to_idx(id);
  if (idx && !id.is_root) {
    auto depth = arena_.depth_of(*idx);
    if (depth && *depth != 0) return true;
  }
  auto held = store_.contains_id(id);
  if (!held) return fail(held.error());
  if (*held) return true;
  if (is_mergeable(id)) return is_container_active(id);
  // The arena offers no way here to load the history of an unknown container, so one that the
  // arena and the store do not know does not exist for this state.
  return false;
}

Result<bool> DocState::is_container_active(const ContainerID& id) {
  if (is_plain_root(id)) return true;
  std::optional<ContainerIdx> idx = arena_.id_to_idx(id);
  if (!idx) {
    // A mergeable id skips has_container, which for an id missing from the store would call back
    // here with the same id, still unregistered, without end.
    if (!is_mergeable(id)) {
      auto has = has_container(id);
      if (!has) return has;
      if (!*has) return false;
    }
    auto r = arena_.register_container(id);
    if (!r) return fail(r.error());
    idx = *r;
  }
  ContainerIdx at = *idx;
  ContainerID at_id = id;
  std::unordered_set<ContainerIdx> visited;
  for (;;) {
    // Links that loop (only crafted stored data makes them) never reach a root.
    if (!visited.insert(at).second) return false;
    const ParentLookup p = arena_.get_parent(at);
    // The climb ends where no parent is recorded. That is success for a plain root; a mergeable id
    // counts as inactive there, even with is_root set.
    if (p.kind != ParentLookup::Kind::Parent) return at_id.is_root && !is_mergeable(at_id);
    auto pos = child_position(store_, p.parent, at_id);
    if (!pos) return fail(pos.error());
    if (!*pos) return false;
    at = p.parent;
    at_id = *arena_.idx_to_id(at);
  }
}

// Finds stored containers created within `version` that no walk from a stored root reaches, and
// returns their keys in no fixed order. It reads raw entries and peeks at values instead of
// loading states.
Result<std::vector<Bytes>> DocState::unreachable_container_keys(const VersionVector& version) {
  std::vector<KvPair> entries;
  {
    SharedKvStore copy = locked_kv_clone_store(store_.inner().kv());
    auto all = locked_kv_entries(copy);
    if (!all) return fail(all.error());
    entries = std::move(*all);
  }
  struct Candidate {
    Bytes key;
    std::optional<ContainerID> parent;
  };
  std::vector<ContainerID> roots;
  std::unordered_map<ContainerID, Candidate, ContainerIdHash> candidates;
  std::unordered_set<ContainerID, ContainerIdHash> encoded_parents;
  std::unordered_map<ContainerID, std::vector<ContainerID>, ContainerIdHash> unknown_kind_children;
  for (const KvPair& entry : entries) {
    auto id = container_id_from_bytes(entry.first);
    if (!id) return fail(id.error());
    if (id->is_root) {
      roots.push_back(std::move(*id));
      continue;
    }
    const std::optional<Counter> end = version.get(id->peer);
    // The version's end is exclusive: with an end of 20, counters 0 to 19 qualify and 20 does not.
    // Entries skipped here are never reported as unreachable.
    if (id->counter < 0 || !end || id->counter >= *end) continue;
    auto header = decode_entry_header(entry.second);
    if (!header) return fail(header.error());
    if (header->parent) {
      // The walk does not read children from the value of an unknown kind, so they are gathered
      // from the headers naming it as parent.
      if (header->parent->type.kind == ContainerKind::Unknown) unknown_kind_children[*header->parent].push_back(*id);
      encoded_parents.insert(*header->parent);
    }
    candidates.emplace(std::move(*id), Candidate{entry.first, header->parent});
  }

  std::vector<ContainerID> stack;
  for (ContainerID& root : roots) {
    if (encoded_parents.contains(root)) stack.push_back(std::move(root));
  }
  std::unordered_set<ContainerID, ContainerIdHash> reached;
  while (!stack.empty()) {
    ContainerID c = std::move(stack.back());
    stack.pop_back();
    std::vector<ContainerID> children;
    if (c.type.kind == ContainerKind::Unknown) {
      if (auto it = unknown_kind_children.find(c); it != unknown_kind_children.end()) {
        children = std::move(it->second);
        unknown_kind_children.erase(it);
      }
    } else {
      auto idx = arena_.register_container(c);
      if (!idx) return fail(idx.error());
      if (c.type.kind == ContainerKind::Tree) {
        auto peeked = store_.inner().peek_children(*idx);
        if (!peeked) return fail(peeked.error());
        if (*peeked) children = std::move((*peeked)->second);
      } else {
        auto peeked = store_.inner().peek_value(*idx);
        if (!peeked) return fail(peeked.error());
        if (*peeked) {
          const VornValue& v = (*peeked)->second;
          if (v.is(VornValue::Kind::List)) {
            for (const VornValue& e : v.as_list())
              if (e.is(VornValue::Kind::Container)) children.push_back(e.as_container());
          } else if (v.is(VornValue::Kind::Map)) {
            for (const auto& [key, e] : v.as_map())
              if (e.is(VornValue::Kind::Container)) children.push_back(e.as_container());
          }
        }
      }
    }
    for (ContainerID& ch : children) {
      auto it = candidates.find(ch);
      if (it == candidates.end()) continue;
      if (it->second.parent != c) {
        return decode_error("container " + debug_text(ch) + " is referenced by " + debug_text(c) +
                            ", but its snapshot state encodes parent " + parent_text(it->second.parent));
      }
      // Containers that no candidate names as parent are not descended into. The check against
      // `reached` stops repeats and loops, and the push copies `ch` before the next line moves
      // from it.
      if (encoded_parents.contains(ch) && !reached.contains(ch)) stack.push_back(ch);
      reached.insert(std::move(ch));
    }
  }
  std::vector<Bytes> out;
  for (const auto& [id, candidate] : candidates) {
    if (!reached.contains(id)) out.push_back(candidate.key);
  }
  return out;
}

}  // namespace vorn
