#include "crdt/dag/vorn_dag.h"

#include <algorithm>
#include <array>
#include <limits>

#include "crdt/common/fault.h"

namespace vorn {

bool VornDag::below_shallow_root(const ID& id) const {
  if (id.counter < 0) return false;
  const auto root = shallow_root_vv_.get(id.peer);
  return root && id.counter < *root;
}

void VornDag::handle_new_change(const ChangeSummary& c, bool from_local) {
  add_change(c.id, c.len, c.lamport, c.deps, from_local);
}

void VornDag::handle_new_change(const Change& c, bool from_local) {
  add_change(c.id, c.content_len(), c.lamport, c.deps, from_local);
}

void VornDag::add_change(const ID id, const Counter n, const Lamport lamport, const Frontiers& deps, bool from_local) {
  const PeerID peer = id.peer;
  if (from_local) {
    check(pending_txn_node_ != nullptr, "a local commit needs the pending transaction node");
    pending_txn_node_.reset();
    check(vv_.counter_of(peer) == saturating_counter_add(id.counter, n), "the version must end where a local commit ends");
  } else {
    // Every check runs before anything changes, so that a refused change leaves the graph as it was.
    check(pending_txn_node_ == nullptr, "no pending transaction node may exist while a remote change arrives");
    Counter* slot = vv_.counter_slot(peer);
    const Counter held = slot && *slot > 0 ? *slot : 0;
    check(held == id.counter, "the version must end where a new change begins");
    frontiers_.update_for_change(ID{peer, saturating_counter_add(id.counter, std::int64_t{n} - 1)}, deps);
    const Counter end = saturating_counter_add(id.counter, n);
    if (end > 0) {
      const Counter raised = std::max(held, end);
      if (slot) *slot = raised;
      else vv_.set(peer, raised);
    }
    // The change's time lies above each of its dependencies, so the heads now reach no further
    // than the later of it and the heads before. A change whose last id was held at the largest
    // counter leaves the time to be looked up.
    if (next_lamport_ && n > 0 && end == std::int64_t{id.counter} + n)
      next_lamport_ = std::max(*next_lamport_, lamport + static_cast<Lamport>(n));
    else
      next_lamport_.reset();
  }

  std::lock_guard lock(mu_);
  const ID* only_dep = deps.single();
  if (only_dep && only_dep->peer == peer) {
    auto it = last_node_of(peer);
    const DagNode& last = *it->second;
    if (!last.has_successor) {
      record_node(it);
      check(last.peer == peer, "peer id is not the same");
      check(last.end() == id.counter, "counter is not continuous");
      check(last.lamport + last.len == lamport, "lamport is not continuous");
      const std::size_t len = static_cast<std::size_t>(id.counter - last.cnt) + static_cast<std::size_t>(n);
      // Grown where it lies when the map holds it alone (not a reader, nor the import record).
      it->second.make_mut().len = len;
      last_added_ = it;
      return;
    }
  }
  record_node(id);
  last_added_ = nodes_.insert_or_assign(
      id, std::make_shared<DagNode>(DagNode{peer, id.counter, lamport, static_cast<std::size_t>(n), deps, false, std::nullopt})).first;
  for (const ID d : deps.heads()) {
    if (d.peer != peer) cut_at_dependency(d);
  }
}

std::map<ID, CowPtr<DagNode>>::iterator VornDag::last_node_of(PeerID peer) {
  if (last_added_ != nodes_.end() && last_added_->first.peer == peer) {
    const auto next = std::next(last_added_);
    if (next == nodes_.end() || next->first.peer != peer) return last_added_;
  }
  auto it = nodes_.upper_bound(ID{peer, std::numeric_limits<Counter>::max()});
  check(it != nodes_.begin(), "a change continuing its peer's history needs that history's node");
  return std::prev(it);
}

void VornDag::cut_at_dependency(const ID& d) {
  auto it = nodes_.upper_bound(d);
  if (it != nodes_.begin()) {
    --it;
    const DagNode& node = *it->second;
    if (node.contains(d)) {
      record_node(it);
      // Changed where it lies when the map holds it alone; a reader or the import record that
      // holds it keeps the node as it was.
      if (d.counter == node.end() - 1) {
        if (!node.has_successor) it->second.make_mut().has_successor = true;
        return;
      }
      auto back = slice_node(node, static_cast<std::size_t>(d.counter - node.cnt + 1), node.len);
      it->second.make_mut().len -= back->len;
      record_node(ID{back->peer, back->cnt});
      // The back part starts inside the node, where no other key can be: it goes right after it.
      const ID back_key{back->peer, back->cnt};
      nodes_.emplace_hint(std::next(it), back_key, std::move(back));
      return;
    }
  }
  if (split_points_.insert(d).second) record_split_point(d, true);
}

Status VornDag::init_from_store(const BatchDecodeInfo& info) {
  check(vv_.size() == 0, "a graph is filled from a store only while empty");
  {
    std::lock_guard lock(mu_);
    unparsed_vv_ = info.vv;
  }
  vv_ = info.vv;
  frontiers_ = info.frontiers;
  next_lamport_.reset();
  if (info.start_version) {
    const auto& [start_vv, start_frontiers] = *info.start_version;
    // The start comes from stored bytes: a root of several ids, or one that begins no change of
    // the kept history, is damage, not an engine fault.
    const auto roots = start_frontiers.ids();
    if (roots.size() > 1) return fail(err::DecodeDataCorruptionError{});
    if (roots.size() == 1) {
      auto node = get_covering_node(roots[0]);
      if (!node) return fail(node.error());
      if (*node == nullptr || (*node)->cnt != roots[0].counter) return fail(err::DecodeDataCorruptionError{});
      shallow_root_deps_ = (*node)->deps;
    }
    shallow_root_frontiers_ = start_frontiers;
    shallow_root_vv_ = ImVersionVector::from_vv(start_vv);
  }
  return {};
}

Status VornDag::ensure_loaded(const ID& id) {
  if (below_shallow_root(id)) return {};
  for (;;) {
    Counter unparsed;
    {
      std::lock_guard lock(mu_);
      unparsed = unparsed_vv_.counter_of(id.peer);
    }
    if (id.counter >= unparsed) return {};
    auto nodes = store_.dag_nodes_containing(ID{id.peer, unparsed - 1});
    if (!nodes || nodes->empty()) {
      if (auto e = store_.check_block_error(); !e) return e;
      // The stored version promises changes that no stored block holds: the bytes are damaged,
      // which the store records like any other damaged block.
      store_.record_block_error(ID{id.peer, unparsed - 1}, err::DecodeDataCorruptionError{});
      return fail(store_.check_block_error().error());
    }
    load_block_nodes(std::move(*nodes), id.peer);
  }
}

void VornDag::load_block_nodes(std::vector<DagNode> nodes, PeerID peer) {
  std::lock_guard lock(mu_);
  const Counter first = nodes.front().cnt;
  const Counter end = nodes.back().end();
  const auto e_opt = unparsed_vv_.get(peer);
  check(e_opt.has_value(), "no entry found for key");
  const Counter e = *e_opt;
  check(e <= end, "a loaded block reaches the unparsed end");
  std::vector<ID> deps;
  for (DagNode& n : nodes) {
    if (n.cnt >= e) break;
    std::shared_ptr<DagNode> node = n.end() > e ? slice_node(n, 0, static_cast<std::size_t>(e - n.cnt)) : std::make_shared<DagNode>(std::move(n));
    for (const ID& d : node->deps.ids()) {
      if (d.peer != peer) deps.push_back(d);
    }
    auto lo = split_points_.lower_bound(ID{peer, node->cnt});
    auto hi = split_points_.lower_bound(ID{peer, node->end()});
    if (lo == hi) {
      record_node(ID{peer, node->cnt});
      const ID node_key{peer, node->cnt};
      nodes_[node_key] = std::move(node);
      continue;
    }
    std::size_t a = 0;
    for (auto it = lo; it != hi; ++it) {
      const std::size_t o = static_cast<std::size_t>(it->counter - node->cnt + 1);
      auto run = slice_node(*node, a, o);
      run->has_successor = true;
      record_node(ID{peer, run->cnt});
      const ID run_key{peer, run->cnt};
      nodes_[run_key] = std::move(run);
      a = o;
    }
    if (a < node->len) {
      auto rest = slice_node(*node, a, node->len);
      record_node(ID{peer, rest->cnt});
      const ID rest_key{peer, rest->cnt};
      nodes_[rest_key] = std::move(rest);
    }
    for (auto it = lo; it != hi; ++it) record_split_point(*it, false);
    split_points_.erase(lo, hi);
  }
  if (first == 0) unparsed_vv_.remove(peer);
  else unparsed_vv_.set(peer, first);
  for (const ID& d : deps) cut_at_dependency(d);
}

void VornDag::record_node(const ID& key) {
  if (!recording_) return;
  save_node(key, nodes_.find(key));
}

void VornDag::record_node(std::map<ID, CowPtr<DagNode>>::iterator at) {
  if (recording_) save_node(at->first, at);
}

void VornDag::save_node(const ID& key, std::map<ID, CowPtr<DagNode>>::iterator at) {
  if (key.counter >= record_.before_of.of(*record_.version_before, key.peer)) return;
  std::vector<SavedNode>& saved = record_.saved_nodes;
  // The changes of one peer grow its last node one after another: the entry is there already.
  if (!saved.empty() && saved.back().key == key) return;
  if (at == nodes_.end()) {
    saved.push_back(SavedNode{key, false, false, 0});
    return;
  }
  const DagNode& node = *at->second;
  saved.push_back(SavedNode{key, true, node.has_successor, node.len});
}

void VornDag::record_split_point(const ID& id, bool added) {
  if (recording_) record_.split_point_changes.emplace_back(id, added);
}

void VornDag::begin_import_record(std::shared_ptr<const VersionVector> version_before) {
  std::lock_guard lock(mu_);
  recording_ = vv_.size() != 0;
  ImportRecord& r = record_;
  r.open = true;
  r.frontiers = frontiers_;
  r.shallow_root_frontiers = shallow_root_frontiers_;
  r.shallow_root_deps = shallow_root_deps_;
  r.split_point_changes.clear();
  r.version_before = std::move(version_before);
  r.unparsed = unparsed_vv_;
  r.shallow_root_vv = shallow_root_vv_;
  r.next_lamport = next_lamport_;
  r.saved_nodes.clear();
  r.before_of = PeerCounterCache();
}

// The record lets go of what it shares with the graph (a head list the graph would otherwise
// copy before its next change) and keeps only the room of its lists.
void VornDag::close_import_record() {
  recording_ = false;
  ImportRecord& r = record_;
  r.open = false;
  r.frontiers = Frontiers();
  r.shallow_root_frontiers = Frontiers();
  r.shallow_root_deps = Frontiers();
  r.split_point_changes.clear();
  r.version_before.reset();
  r.unparsed.clear();
  r.shallow_root_vv = ImVersionVector();
  r.saved_nodes.clear();
}

void VornDag::end_import_record() {
  std::lock_guard lock(mu_);
  close_import_record();
}

void VornDag::rollback_import() {
  std::lock_guard lock(mu_);
  recording_ = false;
  if (!record_.open) return;
  ImportRecord& r = record_;
  last_added_ = nodes_.end();
  for (const auto& [peer, end] : vv_.entries()) {
    const Counter start = std::max<Counter>(r.version_before->counter_of(peer), 0);
    if (start >= end) continue;
    nodes_.erase(nodes_.lower_bound(ID{peer, start}), nodes_.lower_bound(ID{peer, end}));
  }
  // Latest first, so that a key saved more than once ends as its first entry had it.
  for (auto it = r.saved_nodes.rbegin(); it != r.saved_nodes.rend(); ++it) {
    auto node = nodes_.find(it->key);
    if (!it->held) {
      if (node != nodes_.end()) nodes_.erase(node);
      continue;
    }
    check(node != nodes_.end(), "an import takes no node below the version before it out of the graph");
    if (node->second->len == it->len && node->second->has_successor == it->has_successor) continue;
    DagNode& restored = node->second.make_mut();
    restored.len = it->len;
    restored.has_successor = it->has_successor;
  }
  vv_ = *r.version_before;
  frontiers_ = std::move(r.frontiers);
  shallow_root_frontiers_ = std::move(r.shallow_root_frontiers);
  shallow_root_deps_ = std::move(r.shallow_root_deps);
  shallow_root_vv_ = std::move(r.shallow_root_vv);
  unparsed_vv_ = std::move(r.unparsed);
  next_lamport_ = r.next_lamport;
  if (r.version_before->size() == 0) split_points_.clear();
  for (auto it = r.split_point_changes.rbegin(); it != r.split_point_changes.rend(); ++it) {
    if (it->second) split_points_.erase(it->first);
    else split_points_.insert(it->first);
  }
  close_import_record();
}

DagNodePtr VornDag::covering_locked(const ID& id) const {
  const DagNodePtr* slot = covering_slot_locked(id);
  return slot ? *slot : nullptr;
}

const DagNodePtr* VornDag::covering_slot_locked(const ID& id) const {
  // Mostly the last id of the node a change last grew: what the next change depends on.
  if (last_added_ != nodes_.end() && last_added_->second->contains(id)) return &last_added_->second.shared();
  auto it = nodes_.upper_bound(id);
  if (it != nodes_.begin() && std::prev(it)->second->contains(id)) return &std::prev(it)->second.shared();
  const DagNodePtr& p = pending_txn_node_;
  if (p && p->peer == id.peer && p->cnt <= id.counter) {
    check(id.counter < p->end(), "the pending transaction node ends after every id looked up in it");
    return &p;
  }
  return nullptr;
}

DagNodePtr VornDag::note_local_ops(const Frontiers& deps, PeerID peer, Counter first, Lamport lamport, Counter len) {
  const Counter last = saturating_counter_add(first, std::int64_t{len} - 1);
  if (last >= 0) vv_.set(peer, saturating_counter_add(last, 1));
  else vv_.remove(peer);
  frontiers_.update_for_change(ID{peer, last}, deps);
  // As for an imported change: the operations come after every head they depend on.
  if (next_lamport_ && len > 0 && std::int64_t{last} == std::int64_t{first} + len - 1)
    next_lamport_ = std::max(*next_lamport_, lamport + static_cast<Lamport>(len));
  else
    next_lamport_.reset();
  std::lock_guard lock(mu_);
  if (pending_txn_node_) {
    const DagNode& p = *pending_txn_node_;
    const auto ids = deps.ids();
    check(p.peer == peer && p.end() == first && ids.size() == 1 && ids[0].peer == peer,
          "a transaction's operations continue its pending node: same peer, starting at its end, depending on its "
          "own last id");
    auto grown = std::make_shared<DagNode>(p);
    grown->len += static_cast<std::size_t>(len);
    pending_txn_node_ = std::move(grown);
  } else {
    pending_txn_node_ =
        std::make_shared<DagNode>(DagNode{peer, first, lamport, static_cast<std::size_t>(len), deps, false, std::nullopt});
  }
  return pending_txn_node_;
}

Result<bool> VornDag::lamport_from_deps(Change& change) {
  {
    // Dependencies already turned into nodes (all of them, during an import) are read under one
    // look at the lock, as `get_lamport` reads each; at the first that is not, the change is
    // left as it came and the lookups below decide.
    std::lock_guard lock(mu_);
    Lamport lamport = change.lamport;
    bool parsed = true;
    for (const ID d : change.deps.heads()) {
      const Counter unparsed = unparsed_vv_.size() == 0 ? 0 : unparsed_vv_.counter_of(d.peer);
      if (d.counter < unparsed && !below_shallow_root(d)) {
        parsed = false;
        break;
      }
      const DagNodePtr* slot = covering_slot_locked(d);
      if (!slot || !*slot) {
        change.lamport = lamport;
        return true;
      }
      const DagNode& node = **slot;
      lamport = std::max(lamport, node.lamport + static_cast<Lamport>(d.counter - node.cnt) + 1);
    }
    if (parsed) {
      change.lamport = lamport;
      return false;
    }
  }
  for (const ID d : change.deps.heads()) {
    auto l = get_lamport(d);
    if (!l) return fail(l.error());
    if (!*l) return true;
    change.lamport = std::max(change.lamport, **l + 1);
  }
  return false;
}

bool VornDag::has_ops_of_peer(PeerID peer) const {
  const auto c = vv_.get(peer);
  return c && *c > 0;
}

bool VornDag::precedes_shallow_root(const Frontiers& f) const {
  if (shallow_root_vv_.size() == 0) return false;
  if (f.empty()) return true;
  const auto ids = f.ids();
  if (std::any_of(ids.begin(), ids.end(), [&](const ID& id) { return below_shallow_root(id); })) return true;
  const auto roots = shallow_root_frontiers_.ids();
  const bool meets_root = std::any_of(ids.begin(), ids.end(), [&](const ID& id) {
    return std::find(roots.begin(), roots.end(), id) != roots.end();
  });
  return meets_root && !(f == shallow_root_frontiers_);
}

Result<bool> VornDag::version_precedes_shallow_root(const Frontiers& f) {
  if (shallow_root_vv_.size() == 0) return false;
  if (f.empty() || f == shallow_root_deps_) return true;
  auto vv = frontiers_to_vv(f);
  if (!vv) return fail(vv.error());
  if (*vv) {
    const auto order = (*vv)->partial_cmp(shallow_root_vv_.to_vv());
    return order == std::partial_ordering::less || order == std::partial_ordering::unordered;
  }
  const auto ids = f.ids();
  const auto roots = shallow_root_frontiers_.ids();
  const auto is_root = [&](const ID& id) { return std::find(roots.begin(), roots.end(), id) != roots.end(); };
  if (ids.size() == 1) return !is_root(ids[0]) && below_shallow_root(ids[0]);
  return std::none_of(ids.begin(), ids.end(), is_root) &&
         std::any_of(ids.begin(), ids.end(), [&](const ID& id) { return below_shallow_root(id); });
}

bool VornDag::holds_frontiers(const Frontiers& f) const {
  for (const ID& id : f.ids()) {
    if (id.counter < 0 || vv_.size() == 0 || id.counter >= vv_.counter_of(id.peer)) return false;
  }
  return !precedes_shallow_root(f);
}

Result<DagNodePtr> VornDag::get_covering_node(const ID& id) {
  {
    // The walks ask this for every step: history already turned into nodes is answered under one
    // look at the lock, as `get_lamport` does; anything else is loaded first.
    std::lock_guard lock(mu_);
    const Counter unparsed = unparsed_vv_.size() == 0 ? 0 : unparsed_vv_.counter_of(id.peer);
    if (id.counter >= unparsed || below_shallow_root(id)) return covering_locked(id);
  }
  if (auto r = ensure_loaded(id); !r) return fail(r.error());
  std::lock_guard lock(mu_);
  return covering_locked(id);
}

Status VornDag::covering_run(PeerID peer, Counter from, Counter to, NodeSink& out) {
  // One past the node's last counter, held at the largest counter, as the walks count it.
  const auto end_of = [](const DagNode& n) {
    const std::int64_t end = std::int64_t{n.cnt} + static_cast<std::int64_t>(n.len);
    return static_cast<Counter>(std::min<std::int64_t>(end, std::numeric_limits<Counter>::max()));
  };
  Counter at = from;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      const Counter unparsed = unparsed_vv_.size() == 0 ? 0 : unparsed_vv_.counter_of(peer);
      // The map entry right after the node found last: mostly the node holding the next counter.
      auto next = nodes_.end();
      for (;;) {
        const ID x{peer, at};
        if (at < unparsed && !below_shallow_root(x)) break;  // not yet read from the store
        const DagNodePtr* slot = nullptr;
        if (next != nodes_.end() && next->first == x && next->second->contains(x)) {
          slot = &next->second.shared();
          ++next;
        } else {
          // As `covering_slot_locked` finds it, keeping the place in the map.
          next = nodes_.upper_bound(x);
          const auto holder = next != nodes_.begin() ? std::prev(next) : nodes_.end();
          if (holder != nodes_.end() && holder->second->contains(x)) {
            slot = &holder->second.shared();
          } else {
            next = nodes_.end();
            slot = covering_slot_locked(x);
          }
        }
        if (!slot || !*slot) return fail(err::FrontiersNotFound{x});
        const Counter last = end_of(**slot) - 1;
        out.take(*slot);
        if (last >= to - 1) return {};
        at = last + 1;
      }
    }
    const ID x{peer, at};
    auto node = get_covering_node(x);
    if (!node) return fail(node.error());
    if (!*node) return fail(err::FrontiersNotFound{x});
    const Counter last = end_of(**node) - 1;
    out.take(std::move(*node));
    if (last >= to - 1) return {};
    at = last + 1;
  }
}

Result<std::optional<Lamport>> VornDag::get_lamport(const ID& id) {
  const auto lamport_in = [&](const DagNode* node) {
    if (!node) return std::optional<Lamport>();
    return std::optional<Lamport>(node->lamport + static_cast<Lamport>(id.counter - node->cnt));
  };
  {
    // History already turned into nodes (all of it, during an import) is answered under one
    // look at the lock; anything else is loaded first. The node is read before the lock goes.
    std::lock_guard lock(mu_);
    const Counter unparsed = unparsed_vv_.size() == 0 ? 0 : unparsed_vv_.counter_of(id.peer);
    if (id.counter >= unparsed || below_shallow_root(id)) {
      const DagNodePtr* slot = covering_slot_locked(id);
      return lamport_in(slot ? slot->get() : nullptr);
    }
  }
  auto node = get_covering_node(id);
  if (!node) return fail(node.error());
  return lamport_in(node->get());
}

Result<ImVersionVector> VornDag::node_vv(const DagNodePtr& start) {
  // A replay asks this for every part it visits, and the version is mostly known; when not, it
  // visits the parts in causal order: the versions of a node's few dependencies are mostly known
  // already, and the node's own is made from them at once, under the same look at the lock. Its
  // dependencies are looked at as the walk below looks at them first, so a refusal is the same;
  // when one of them is unknown or not yet read from the store, that walk starts over.
  if ((shallow_root_vv_.size() > 0 && start->deps == shallow_root_deps_) || start->deps.size() > 4) {
    std::lock_guard lock(mu_);
    if (start->cached_vv) return *start->cached_vv;
  } else {
    std::lock_guard lock(mu_);
    if (start->cached_vv) return *start->cached_vv;
    std::array<const DagNode*, 4> known{};
    std::size_t held = 0;
    bool direct = true;
    for (const ID d : start->deps.heads()) {
      const Counter unparsed = unparsed_vv_.size() == 0 ? 0 : unparsed_vv_.counter_of(d.peer);
      if (d.counter < unparsed && !below_shallow_root(d)) {
        direct = false;
        break;
      }
      const DagNodePtr* slot = covering_slot_locked(d);
      const DagNode* dn = slot ? slot->get() : nullptr;
      if (!dn) {
        if (!below_shallow_root(d)) return fail(err::FrontiersNotFound{d});
      } else if (std::uint64_t{dn->lamport} + static_cast<std::uint64_t>(d.counter - dn->cnt) >= start->lamport) {
        return fail(err::FrontiersNotFound{d});
      } else if (!dn->cached_vv) {
        direct = false;
        break;
      }
      known[held++] = dn;
    }
    if (direct) {
      VersionVector& vv = vv_scratch_;
      vv.clear();
      for (std::size_t i = 0; i < held; ++i) {
        if (known[i]) {
          vv.extend(*known[i]->cached_vv);
          vv.raise(known[i]->peer, known[i]->end());
        } else {
          vv.extend(shallow_root_vv_);
        }
      }
      if (!start->cached_vv) start->cached_vv = ImVersionVector::from_vv(vv);
      return *start->cached_vv;
    }
  }
  std::vector<DagNodePtr> stack{start};
  std::vector<DagNodePtr> dep_nodes;
  while (!stack.empty()) {
    const DagNodePtr node = stack.back();
    {
      std::lock_guard lock(mu_);
      if (node->cached_vv) {
        stack.pop_back();
        continue;
      }
    }
    if (node->deps == shallow_root_deps_ && shallow_root_vv_.size() > 0) {
      std::lock_guard lock(mu_);
      if (!node->cached_vv) node->cached_vv = shallow_root_vv_;
      stack.pop_back();
      continue;
    }
    dep_nodes.clear();
    bool waiting = false;
    // The heads are read in place: the node's deps never change while it is in the graph.
    for (const ID d : node->deps.heads()) {
      auto dn = get_covering_node(d);
      if (!dn) return fail(dn.error());
      if (!*dn) {
        // Stored history may name a dependency that was never sent; only ids before the shallow
        // root are legitimately absent.
        if (!below_shallow_root(d)) return fail(err::FrontiersNotFound{d});
      } else if (std::uint64_t{(*dn)->lamport} + static_cast<std::uint64_t>(d.counter - (*dn)->cnt) >= node->lamport) {
        // A dependency is always older than what depends on it; damaged history that says
        // otherwise could name a cycle, which this walk would never leave.
        return fail(err::FrontiersNotFound{d});
      } else {
        std::lock_guard lock(mu_);
        if (!(*dn)->cached_vv) {
          stack.push_back(*dn);
          waiting = true;
        }
      }
      dep_nodes.push_back(*dn);
    }
    if (waiting) continue;
    std::lock_guard lock(mu_);
    VersionVector& vv = vv_scratch_;
    vv.clear();
    for (std::size_t i = 0; i < dep_nodes.size(); ++i) {
      if (dep_nodes[i]) {
        vv.extend(*dep_nodes[i]->cached_vv);
        vv.raise(dep_nodes[i]->peer, dep_nodes[i]->end());
      } else {
        vv.extend(shallow_root_vv_);
      }
    }
    if (!node->cached_vv) node->cached_vv = ImVersionVector::from_vv(vv);
    stack.pop_back();
  }
  std::lock_guard lock(mu_);
  return *start->cached_vv;
}

Result<std::optional<VersionVector>> VornDag::frontiers_to_vv(const Frontiers& f) {
  if (f == shallow_root_deps_ && shallow_root_vv_.size() > 0) return std::optional(shallow_root_vv_.to_vv());
  VersionVector vv;
  for (const ID& id : f.ids()) {
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return std::optional<VersionVector>();
    auto nvv = node_vv(*node);
    if (!nvv) return fail(nvv.error());
    vv.extend(*nvv);
    vv.raise(id.peer, saturating_counter_add(id.counter, 1));
  }
  return std::optional(std::move(vv));
}

Result<std::optional<ImVersionVector>> VornDag::vv_at_id(const ID& id) {
  auto node = get_covering_node(id);
  if (!node) return fail(node.error());
  if (!*node) return std::optional<ImVersionVector>();
  auto vv = node_vv(*node);
  if (!vv) return fail(vv.error());
  vv->insert(id.peer, id.counter + 1);
  return std::optional(std::move(*vv));
}

Result<Frontiers> VornDag::vv_to_frontiers(const VersionVector& vv) {
  if (vv.size() == 0) return Frontiers();
  Frontiers f;
  for (const auto& [peer, end] : vv.entries()) {
    if (end < 1) continue;
    const auto root = shallow_root_vv_.get(peer);
    if (root && *root >= end) continue;
    f.push(ID{peer, end - 1});
  }
  if (f.empty()) return shallow_root_frontiers_;
  return shrink_frontiers(f);
}

Result<Frontiers> VornDag::shrink_frontiers(const Frontiers& f) {
  if (f.size() <= 1) return f;
  const auto ids = f.ids();
  // An id stays unless the version at another id already includes it.
  std::vector<ImVersionVector> versions;
  for (const ID& id : ids) {
    auto v = vv_at_id(id);
    if (!v) return fail(v.error());
    if (!*v) return fail(err::FrontiersNotFound{id});
    versions.push_back(std::move(**v));
  }
  Frontiers out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    bool reached = false;
    for (std::size_t j = 0; j < ids.size() && !reached; ++j) {
      if (i == j) continue;
      const auto c = versions[j].get(ids[i].peer);
      reached = c && ids[i].counter < *c;
    }
    if (!reached) out.push(ids[i]);
  }
  return out;
}

Result<Lamport> VornDag::frontiers_next_lamport(const Frontiers& f) {
  const bool own_heads = f == frontiers_;
  if (own_heads && next_lamport_) return *next_lamport_;
  Lamport next = 0;
  for (const ID id : f.heads()) {
    auto l = get_lamport(id);
    if (!l) return fail(l.error());
    check(l->has_value(), "a head of the document is in the graph");
    next = std::max(next, **l + 1);
  }
  if (own_heads) next_lamport_ = next;
  return next;
}

std::size_t VornDag::node_count() const {
  std::lock_guard lock(mu_);
  return nodes_.size();
}

std::vector<DagNode> VornDag::nodes() const {
  std::lock_guard lock(mu_);
  std::vector<DagNode> out;
  for (const auto& [k, n] : nodes_) out.push_back(*n);
  return out;
}

std::set<ID> VornDag::split_points() const {
  std::lock_guard lock(mu_);
  return split_points_;
}

VersionVector VornDag::unparsed_vv() const {
  std::lock_guard lock(mu_);
  return unparsed_vv_;
}

bool VornDag::all_parsed() const {
  std::lock_guard lock(mu_);
  return unparsed_vv_.size() == 0;
}

Result<Lamport> VornDag::min_lamport_beyond(const VersionVector& a, const VersionVector& b, Lamport start) {
  for (const auto& [peer, end] : a.entries()) {
    const Counter first_missing = b.counter_of(peer);
    if (first_missing >= end) continue;
    auto lamport = get_lamport(ID{peer, first_missing});
    if (!lamport) return fail(lamport.error());
    check(lamport->has_value(), "the first id beyond a version is not in the change graph");
    start = std::min(start, **lamport);
  }
  return start;
}

void push_dag_node(std::vector<CowPtr<DagNode>>& nodes, DagNodePtr node) {
  if (!nodes.empty() && continues_node(*nodes.back(), *node)) {
    CowPtr<DagNode>& last = nodes.back();
    // Other holders keep the node they saw.
    DagNode& grown = last.make_mut();
    grown.len += node->len;
    grown.has_successor = node->has_successor;
    return;
  }
  nodes.push_back(std::move(node));
}

std::vector<std::int64_t> dag_node_prefix_lengths(const DagNode& node, std::span<const ID> ids) {
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (const ID& id : ids) out.push_back(std::int64_t{id.counter - node.cnt} + 1);
  return out;
}

void take_ready_ids(std::unordered_map<ID, std::uint64_t, IdHash>& counts, std::vector<ID>& ready) {
  std::erase_if(counts, [&](const auto& entry) {
    if (entry.second != 0) return false;
    ready.push_back(entry.first);
    return true;
  });
}

Lamport max_lamport_at_ids(const std::unordered_map<PeerID, Counter>& ids, ChangeStore& store,
                           const SharedArena& arena, Lamport start) {
  constexpr Lamport kUnknown = std::numeric_limits<Lamport>::max();
  for (const auto& [peer, counter] : ids) {
    const auto found = store.get_change_with_ops(ID{peer, counter}, arena);
    if (!found || !found->block->changes) return kUnknown;
    const Change& change = (*found->block->changes)[found->index];
    if (change.ops.empty()) return kUnknown;
    const Lamport last = change.lamport + static_cast<Lamport>(change.ops.back().counter - change.id.counter);
    start = std::max(start, last);
  }
  return start;
}

void trim_changes_after(std::vector<Change>& changes, const VersionVector& v) {
  std::vector<Change> kept;
  kept.reserve(changes.size());
  for (Change& change : changes) {
    const auto peer_end = v.get(change.id.peer);
    const Counter s = peer_end.value_or(0);
    if (s <= change.id.counter) {
      kept.push_back(std::move(change));
      continue;
    }
    const std::int64_t end = std::int64_t{change.id.counter} + change.content_len();
    if (end <= s) continue;
    kept.push_back(change.slice(s - change.id.counter, static_cast<Counter>(end - change.id.counter)));
  }
  changes = std::move(kept);
}

}  // namespace vorn
