// The graph's ancestor walks: the newest-first walk over one id's history, the common-ancestor
// search of two versions with the reachability tests that judge it, and the simpler dominator
// walk. They move over whole runs, shorten a run to the next Lamport time of interest instead of
// stepping operation by operation, and reach nodes only through `get_covering_node`, so that they
// parse stored history on demand and pass its errors on.
//
// History that decoded but names ids the graph does not hold (dependencies never sent, heads
// past the version) gives errors or the answers for missing history, never a fault; a parent
// that is not older than its child by Lamport time is treated as missing, so that damaged
// history with a cycle cannot keep a walk going.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <queue>
#include <set>
#include <unordered_map>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {

namespace {

// `Below` marks what lies under a meet of both walks: both versions hold it, and nothing under
// it can be a further meet.
enum class WalkSide : std::uint8_t { A = 0, B = 1, Below = 2 };

struct MeetEntry {
  DagNodeSlice slice;
  WalkSide side = WalkSide::A;
  std::vector<ID> candidates;  // the heads a walk from a many-head version started at
};

// Max-heap order: the slice, then the side (below a meet above B above A), then the candidates, a
// longer list winning a tie of its common prefix.
bool entry_less(const MeetEntry& x, const MeetEntry& y) {
  if (auto c = compare_slices(x.slice, y.slice); c != 0) return c < 0;
  if (x.side != y.side) return x.side < y.side;
  return std::lexicographical_compare(x.candidates.begin(), x.candidates.end(), y.candidates.begin(), y.candidates.end());
}

bool slice_less(const DagNodeSlice& x, const DagNodeSlice& y) { return compare_slices(x, y) < 0; }

// A max-heap whose entries stay in place in a pool while the heap orders their slots: the walks'
// entries are large (a slice with its shared dependencies and a list of heads), and sifting four-
// byte slots instead of the entries themselves spares most of the moving. The order of pops is
// the one a heap of the entries themselves gives, ties included: the heap steps depend only on
// what `less` answers. `top()` stays valid until the next push or pop.
template <class T, class Less>
class Heap {
 public:
  explicit Heap(Less less) : less_(less) {}
  bool empty() const { return order_.empty(); }
  const T& top() const { return pool_[order_.front()]; }
  void push(T item) {
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(pool_.size());
      pool_.push_back(std::move(item));
    } else {
      slot = free_.back();
      free_.pop_back();
      pool_[slot] = std::move(item);
    }
    order_.push_back(slot);
    std::push_heap(order_.begin(), order_.end(), by_entry());
  }
  T pop() {
    std::pop_heap(order_.begin(), order_.end(), by_entry());
    const std::uint32_t slot = order_.back();
    order_.pop_back();
    free_.push_back(slot);
    return std::move(pool_[slot]);
  }

 private:
  auto by_entry() const {
    return [this](std::uint32_t a, std::uint32_t b) { return less_(pool_[a], pool_[b]); };
  }

  Less less_;
  std::vector<T> pool_;
  std::vector<std::uint32_t> free_;   // slots of popped entries, to reuse
  std::vector<std::uint32_t> order_;  // the heap, over slots of `pool_`
};

// The length that shortens `cur` (of two or more operations) towards the next slice's last
// Lamport time: down to its first operation when it lies wholly above, never its whole length.
std::size_t shortened_len(const DagNodeSlice& cur, const DagNodeSlice& top) {
  const Lamport top_last = top.last_lamport();
  if (cur.lamport > top_last) return 1;
  return std::min<std::size_t>(std::size_t{top_last - cur.lamport} + 1, cur.len - 1);
}

void cut_at(DagNodeSlice& s, const ID& last) { s.len = static_cast<std::size_t>(std::int64_t{last.counter} - s.cnt + 1); }

std::uint64_t wide_last_lamport(const DagNodeSlice& s) { return std::uint64_t{s.lamport} + s.len - 1; }

// `parents` without those that another of them already builds on. A run's own previous
// operation is a parent beside its dependencies, though a dependency usually holds it (peers
// taking turns), and stored history may name a dependency twice over. Such a parent is a
// shortcut past the operations between: a walk that follows it keeps a branch open below them,
// and the dominator walk, which ends only where its branches meet, would then pass every
// operation of a chain by and answer far too early.
Result<std::vector<DagNodeSlice>> direct_parents(VornDag& dag, std::vector<DagNodeSlice> parents) {
  if (parents.size() < 2) return parents;
  std::vector<DagNodeSlice> distinct;
  for (DagNodeSlice& p : parents) {
    const ID last = p.last_id();
    if (std::none_of(distinct.begin(), distinct.end(), [&](const DagNodeSlice& d) { return d.last_id() == last; })) {
      distinct.push_back(std::move(p));
    }
  }
  std::vector<DagNodeSlice> kept;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    Frontiers others;
    for (std::size_t j = 0; j < distinct.size(); ++j) {
      if (j != i) others.push(distinct[j].last_id());
    }
    auto below = dag.all_reachable(others, {distinct[i].last_id()});
    if (!below) return fail(below.error());
    if (!*below) kept.push_back(distinct[i]);
  }
  return kept;
}

}  // namespace

Status VornDag::walk_ancestors(const ID& id, const std::function<bool(const DagNodePtr&)>& visitor) {
  auto start = get_covering_node(id);
  if (!start) return fail(start.error());
  if (!*start) return fail(err::FrontiersNotFound{id});
  const auto less = [](const DagNodePtr& x, const DagNodePtr& y) {
    const Lamport lx = x->lamport + static_cast<Lamport>(x->len) - 1;
    const Lamport ly = y->lamport + static_cast<Lamport>(y->len) - 1;
    return lx != ly ? lx < ly : x->peer < y->peer;
  };
  Heap<DagNodePtr, decltype(less)> heap(less);
  std::set<ID> visited;
  heap.push(std::move(*start));
  while (!heap.empty()) {
    DagNodePtr node = heap.pop();
    if (visitor(node)) return {};
    for (const ID& d : node->deps.ids()) {
      auto dep = get_covering_node(d);
      if (!dep) return fail(dep.error());
      if (!*dep || !visited.insert(ID{(*dep)->peer, (*dep)->cnt}).second) continue;
      heap.push(std::move(*dep));
    }
  }
  return {};
}

Result<std::optional<std::vector<DagNodeSlice>>> VornDag::head_slices(const Frontiers& f) {
  std::vector<DagNodeSlice> out;
  // One more than the heads: a parent walk may add the slice's own previous counter.
  out.reserve(f.size() + 1);
  for (const ID id : f.heads()) {
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return std::optional<std::vector<DagNodeSlice>>();
    out.push_back(DagNodeSlice::of(**node, id.counter));
  }
  return std::optional(std::move(out));
}

Result<std::optional<std::vector<DagNodeSlice>>> VornDag::parent_slices(const DagNodeSlice& s) {
  auto parents = head_slices(s.deps);
  if (!parents || !*parents) return parents;
  if (s.cnt > 0) {
    const ID prev{s.peer, s.cnt - 1};
    const bool held = std::any_of((*parents)->begin(), (*parents)->end(), [&](const DagNodeSlice& p) { return p.contains(prev); });
    if (!held) {
      auto node = get_covering_node(prev);
      if (!node) return fail(node.error());
      if (*node) (*parents)->push_back(DagNodeSlice::of(**node, prev.counter));
    }
  }
  for (const DagNodeSlice& p : **parents) {
    if (wide_last_lamport(p) >= s.lamport) return std::optional<std::vector<DagNodeSlice>>();
  }
  return parents;
}

Result<bool> VornDag::touches_missing_history(const Frontiers& f) {
  for (const ID& id : f.ids()) {
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return true;
    for (const ID& d : (*node)->deps.ids()) {
      auto dep = get_covering_node(d);
      if (!dep) return fail(dep.error());
      if (!*dep) return true;
    }
  }
  return false;
}

Result<bool> VornDag::all_reachable(const Frontiers& from, const std::vector<ID>& targets) {
  if (targets.empty()) return true;
  std::vector<DagNodeSlice> left;
  for (const ID& t : targets) {
    auto node = get_covering_node(t);
    if (!node) return fail(node.error());
    if (!*node) return false;
    left.push_back(DagNodeSlice::of(**node, t.counter));
  }
  const auto lowest = [&] {
    Lamport m = left.front().last_lamport();
    for (const DagNodeSlice& t : left) m = std::min(m, t.last_lamport());
    return m;
  };
  Lamport min_lamport = lowest();
  std::vector<DagNodeSlice> work;
  for (const ID& id : from.ids()) {  // ids without a node are passed over
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (*node) work.push_back(DagNodeSlice::of(**node, id.counter));
  }
  std::set<ID> visited;
  while (!work.empty()) {
    const DagNodeSlice s = std::move(work.back());
    work.pop_back();
    std::erase_if(left, [&](const DagNodeSlice& t) { return s.contains(t.last_id()); });
    if (left.empty()) return true;
    min_lamport = lowest();
    if (s.last_lamport() < min_lamport || !visited.insert(s.first_id()).second) continue;
    auto parents = parent_slices(s);
    if (!parents) return fail(parents.error());
    if (*parents) work.insert(work.end(), (*parents)->begin(), (*parents)->end());
  }
  return false;
}

Result<bool> VornDag::builds_on_all_of(const Frontiers& a, const Frontiers& b) {
  const std::vector<ID> a_ids = a.ids();
  const std::set<ID> set_a(a_ids.begin(), a_ids.end());
  const auto on_a = [&](const ID& id) -> Result<bool> {
    if (set_a.contains(id)) return true;
    return all_reachable(a, {id});
  };
  std::vector<DagNodeSlice> stack;
  for (const ID& id : b.ids()) {
    auto reached = on_a(id);
    if (!reached) return fail(reached.error());
    if (*reached) continue;
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return false;
    stack.push_back(DagNodeSlice::of(**node, id.counter));
  }
  std::set<ID> visited;
  while (!stack.empty()) {
    const DagNodeSlice s = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(s.first_id()).second) continue;
    auto parents = parent_slices(s);
    if (!parents) return fail(parents.error());
    if (!*parents) return false;
    Frontiers front;
    bool all_on_a = true;
    for (const DagNodeSlice& p : **parents) {
      auto reached = on_a(p.last_id());
      if (!reached) return fail(reached.error());
      if (*reached) {
        front.push(p.last_id());
      } else {
        stack.push_back(p);
        all_on_a = false;
      }
    }
    if (all_on_a && !(front == a)) {
      auto all = all_reachable(front, a_ids);
      if (!all) return fail(all.error());
      if (!*all) return false;
    }
  }
  return true;
}

Result<VornDag::CommonAncestors> VornDag::find_common_ancestors(const Frontiers& a, const Frontiers& b) {
  using Mode = DiffWalkMode;
  if (b.empty()) return CommonAncestors{Frontiers(), Mode::Checkout};
  const std::vector<ID> a_ids = a.ids();
  const std::vector<ID> b_ids = b.ids();
  const auto node_of = [&](const ID& id) -> Result<DagNodePtr> {
    auto node = get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return fail(err::FrontiersNotFound{id});
    return std::move(*node);
  };

  if (a.empty()) {
    if (b_ids.size() >= 2) return CommonAncestors{Frontiers(), Mode::ImportGreaterUpdates};
    auto node = node_of(b_ids[0]);
    if (!node) return fail(node.error());
    DagNodePtr n = std::move(*node);
    for (;;) {
      const auto deps = n->deps.ids();
      if (deps.empty()) return CommonAncestors{Frontiers(), Mode::Linear};
      if (deps.size() >= 2) return CommonAncestors{Frontiers(), Mode::ImportGreaterUpdates};
      auto dep = get_covering_node(deps[0]);
      if (!dep) return fail(dep.error());
      const DagNodePtr& d = *dep;
      // A dependency that is not older than its child is damaged history: as good as missing.
      if (!d || std::uint64_t{d->lamport} + static_cast<std::uint64_t>(deps[0].counter - d->cnt) >= n->lamport) {
        return CommonAncestors{Frontiers(), Mode::ImportGreaterUpdates};
      }
      n = d;
    }
  }

  unsigned bits = 0;  // bit 0: linear so far; bit 1: `b` builds on `a`
  if (a_ids.size() == 1 && b_ids.size() == 1) {
    if (a_ids[0].peer == b_ids[0].peer) {
      auto na = node_of(a_ids[0]);
      if (!na) return fail(na.error());
      auto nb = node_of(b_ids[0]);
      if (!nb) return fail(nb.error());
      if ((*na)->cnt == (*nb)->cnt) {
        if (a_ids[0].counter < b_ids[0].counter) return CommonAncestors{a, Mode::Linear};
        return CommonAncestors{b, Mode::Checkout};
      }
      const auto da = (*na)->deps.ids();
      if (da.size() == 1 && (*nb)->contains(da[0])) return CommonAncestors{b, Mode::Checkout};
      const auto db = (*nb)->deps.ids();
      if (db.size() == 1 && (*na)->contains(db[0])) return CommonAncestors{a, Mode::Linear};
    }
    bits = 1;
  }

  Heap<MeetEntry, decltype(&entry_less)> queue(&entry_less);
  for (const auto& [f, ids, side] : {std::tuple{&a, &a_ids, WalkSide::A}, std::tuple{&b, &b_ids, WalkSide::B}}) {
    for (const ID& id : *ids) {
      auto node = node_of(id);
      if (!node) return fail(node.error());
      MeetEntry e{DagNodeSlice::of(**node, id.counter), side, {}};
      if (ids->size() >= 2) e.candidates.push_back(id);
      queue.push(std::move(e));
    }
  }

  // The walks colour every slice with the versions that reach it. Where both reach a slice
  // first, it is a meet; the walk goes on under it as `Below`, so that a lineage of one side
  // that passes under a meet by another route merges there instead of walking on to the roots.
  // Once only `Below` slices are left, every meet is found: what is left lies under one. A
  // lineage of one side that reached a root, or passed under a meet by another route, leaves
  // where it forked in `ends`: the meets stand only if those lie under them, else the versions'
  // intersection decides.
  Frontiers shared;
  std::set<ID> ends;
  bool missing = false;
  bool only_b = true;
  std::size_t open = a_ids.size() + b_ids.size();  // slices on the queue that are not under a meet
  const auto add_ends = [&](const MeetEntry& e) {
    if (e.candidates.empty()) ends.insert(e.slice.last_id());
    else ends.insert(e.candidates.begin(), e.candidates.end());
  };
  const auto push = [&](MeetEntry e) {
    if (e.side != WalkSide::Below) ++open;
    queue.push(std::move(e));
  };
  const auto pop = [&] {
    MeetEntry e = queue.pop();
    if (e.side != WalkSide::Below) --open;
    return e;
  };
  while (open > 0) {
    MeetEntry cur = pop();
    bool meet = false;
    while (!queue.empty() && (queue.top().slice == cur.slice || queue.top().slice.last_id() == cur.slice.last_id())) {
      MeetEntry same = pop();
      if (same.side == WalkSide::Below || cur.side == WalkSide::Below) {
        // A lineage of one side that passes under a meet by another route: the answer stands
        // only if where it forked lies under the meets too, as if it had walked on to a root.
        for (const MeetEntry* e : {&cur, &same}) {
          if (e->side == WalkSide::A) only_b = false;
          if (e->side != WalkSide::Below && !e->candidates.empty()) ends.insert(e->candidates.begin(), e->candidates.end());
        }
        cur.side = WalkSide::Below;
      } else if (same.side != cur.side) {
        meet = true;
      }
      for (const ID& c : same.candidates) {
        if (std::find(cur.candidates.begin(), cur.candidates.end(), c) == cur.candidates.end()) cur.candidates.push_back(c);
      }
    }
    if (cur.side == WalkSide::Below) {
      meet = false;
    } else if (meet) {
      shared.push(cur.slice.last_id());
      cur.side = WalkSide::Below;
    }
    const bool below = cur.side == WalkSide::Below;
    if (below) {
      cur.candidates.clear();
      if (open == 0) break;
    } else if (queue.empty()) {
      add_ends(cur);
      break;
    }
    const MeetEntry& top = queue.top();
    if (cur.side == WalkSide::A) only_b = false;
    if (top.slice.peer == cur.slice.peer && cur.slice.contains(top.slice.last_id()) && top.side != cur.side) {
      cut_at(cur.slice, top.slice.last_id());
      push(std::move(cur));
      continue;
    }
    if (cur.slice.len > 1) {
      cur.slice.len = shortened_len(cur.slice, top.slice);
      push(std::move(cur));
      continue;
    }
    auto parents = parent_slices(cur.slice);
    if (!parents) return fail(parents.error());
    if (!*parents) {
      missing = true;
      continue;
    }
    if ((*parents)->empty()) {
      if (!below) add_ends(cur);
      continue;
    }
    if (!below) bits &= ~1u;
    const bool keep_candidates = below || !cur.candidates.empty() || (*parents)->size() == 1;
    for (DagNodeSlice& p : **parents) {
      std::vector<ID> candidates = keep_candidates ? cur.candidates : std::vector<ID>{p.last_id()};
      push(MeetEntry{std::move(p), cur.side, std::move(candidates)});
    }
  }

  if (shared.size() >= 2) {
    std::vector<DagNodeSlice> candidates;
    for (const ID& id : shared.ids()) {
      auto node = node_of(id);  // every meet id came from a slice the graph holds
      if (!node) return fail(node.error());
      candidates.push_back(DagNodeSlice::of(**node, id.counter));
    }
    std::sort(candidates.begin(), candidates.end(), slice_less);
    std::vector<DagNodeSlice> kept;
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
      bool reached = false;
      for (auto k = kept.rbegin(); k != kept.rend() && !reached; ++k) {
        std::vector<DagNodeSlice> stack{*k};
        std::set<ID> visited;
        while (!stack.empty() && !reached) {
          const DagNodeSlice s = std::move(stack.back());
          stack.pop_back();
          if (s.contains(c->last_id())) {
            reached = true;
            break;
          }
          if (s.last_lamport() < c->last_lamport() || !visited.insert(s.first_id()).second) continue;
          auto parents = parent_slices(s);
          if (!parents) return fail(parents.error());
          if (*parents) stack.insert(stack.end(), (*parents)->begin(), (*parents)->end());
        }
      }
      if (!reached) kept.push_back(*c);
    }
    Frontiers reduced;
    for (const DagNodeSlice& k : kept) reduced.push(k.last_id());
    shared = std::move(reduced);
  }

  if (!missing) {
    auto reach = all_reachable(shared, std::vector<ID>(ends.begin(), ends.end()));
    if (!reach) return fail(reach.error());
    if (*reach) {
      if (shared == a || only_b) {
        if (a_ids.size() >= 2) {
          auto builds = builds_on_all_of(a, b);
          if (!builds) return fail(builds.error());
          if (!*builds) return CommonAncestors{std::nullopt, Mode::Checkout};
        }
        bits |= 2u;
      } else {
        bits = 0;
      }
      return CommonAncestors{std::move(shared), static_cast<Mode>(bits)};
    }
  }
  auto touches = touches_missing_history(shared);
  if (!touches) return fail(touches.error());
  if (*touches) return CommonAncestors{std::move(shared), Mode::Checkout};
  return CommonAncestors{std::nullopt, Mode::Checkout};
}

namespace {

// What a quick dominator walk left out: the own previous operations it did not follow, and the
// counter ranges of every slice it took off its queue.
struct SkippedOwnParents {
  std::vector<ID> skipped;
  std::unordered_map<PeerID, std::vector<std::pair<Counter, std::int64_t>>> passed;  // [first, end)

  // The largest skipped id per peer that no taken slice covers.
  std::vector<ID> not_passed() {
    std::unordered_map<PeerID, Counter> highest;
    for (auto& [peer, ranges] : passed) {
      std::sort(ranges.begin(), ranges.end());
      // Each range's end becomes the furthest end of it and every range before it.
      for (std::size_t i = 1; i < ranges.size(); ++i) ranges[i].second = std::max(ranges[i].second, ranges[i - 1].second);
    }
    for (const ID& id : skipped) {
      auto it = passed.find(id.peer);
      bool covered = false;
      if (it != passed.end()) {
        const auto& ranges = it->second;
        const auto past = std::upper_bound(ranges.begin(), ranges.end(), std::pair{id.counter, std::numeric_limits<std::int64_t>::max()});
        covered = past != ranges.begin() && std::prev(past)->second > id.counter;
      }
      if (covered) continue;
      auto [h, inserted] = highest.try_emplace(id.peer, id.counter);
      if (!inserted) h->second = std::max(h->second, id.counter);
    }
    std::vector<ID> out;
    for (const auto& [peer, counter] : highest) out.push_back({peer, counter});
    return out;
  }
};

// The merged walk from both versions down to the first operation where all of its branches meet.
// With `quick`, a run that has dependencies does not follow its peer's previous operation (in
// ordinary history a dependency already builds on it) and notes it there instead.
Result<Frontiers> dominator_walk(VornDag& dag, const Frontiers& a, const Frontiers& b, SkippedOwnParents* quick) {
  Heap<DagNodeSlice, decltype(&slice_less)> queue(&slice_less);
  for (const Frontiers* f : {&a, &b}) {
    auto heads = dag.head_slices(*f);
    if (!heads) return fail(heads.error());
    if (!*heads) return Frontiers();
    for (DagNodeSlice& s : **heads) queue.push(std::move(s));
  }
  while (!queue.empty()) {
    DagNodeSlice cur = queue.pop();
    if (quick != nullptr) quick->passed[cur.peer].emplace_back(cur.cnt, std::int64_t{cur.cnt} + static_cast<std::int64_t>(cur.len));
    while (!queue.empty() && (queue.top() == cur || queue.top().last_id() == cur.last_id())) queue.pop();
    if (queue.empty()) return Frontiers(cur.last_id());
    const DagNodeSlice& top = queue.top();
    if (top.peer == cur.peer && cur.contains(top.last_id())) {
      cut_at(cur, top.last_id());
      queue.push(std::move(cur));
      continue;
    }
    if (cur.len > 1) {
      cur.len = shortened_len(cur, top);
      queue.push(std::move(cur));
      continue;
    }
    auto parents = dag.parent_slices(cur);
    if (!parents) return fail(parents.error());
    if (!*parents || (*parents)->empty()) return Frontiers();
    std::vector<DagNodeSlice>& list = **parents;
    // The dependencies' slices come first; a further one is the peer's previous operation.
    if (quick != nullptr && !cur.deps.empty() && list.size() > cur.deps.size()) {
      quick->skipped.push_back(list.back().last_id());
      list.pop_back();
    }
    auto direct = direct_parents(dag, std::move(list));
    if (!direct) return fail(direct.error());
    for (DagNodeSlice& p : *direct) queue.push(std::move(p));
  }
  return Frontiers();
}

}  // namespace

// Following every run's own previous operation costs a reachability test per run, as many runs
// deep as peers take turns. The quick walk leaves those parents out and is then checked: its
// answer stands when every operation it left out was passed by the walk or lies below the
// answer, for then each operation of both histories is still ordered against it. Otherwise the
// full walk decides. An empty quick answer stands: the quick walk reaches the same roots and
// missing history as the full one.
Result<Frontiers> VornDag::find_common_dominator(const Frontiers& a, const Frontiers& b) {
  SkippedOwnParents left_out;
  auto quick = dominator_walk(*this, a, b, &left_out);
  if (!quick || quick->empty()) return quick;
  const std::vector<ID> not_passed = left_out.not_passed();
  auto below = all_reachable(*quick, not_passed);
  if (!below) return fail(below.error());
  if (*below) return quick;
  return dominator_walk(*this, a, b, nullptr);
}

}  // namespace vorn
