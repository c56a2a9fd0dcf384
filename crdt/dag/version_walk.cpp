#include "crdt/dag/version_walk.h"

#include <algorithm>
#include <compare>

#include "crdt/common/fault.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {

VersionVector& SharedVersionCell::take() {
  check(!in_use_, "the walk's scratch version is already in use");
  in_use_ = true;
  return vv_;
}

void SharedVersionCell::give_back() { in_use_ = false; }

namespace {

// The spans of `upper` above `lower`.
std::vector<IdSpan> spans_above(const VersionVector& upper, const VersionVector& lower) { return lower.diff(upper).second; }

bool below_or_apart(std::partial_ordering o) { return o == std::partial_ordering::less || o == std::partial_ordering::unordered; }

// Whether the decoded changes of a block are the ones its header lists. Stored blocks whose
// counters overlap can make a lookup answer from another block than the walk's.
bool decoded_matches_header(const ChangesBlock& block) {
  if (!block.changes || block.changes->size() != block.change_count()) return false;
  for (std::size_t i = 0; i < block.changes->size(); ++i) {
    if ((*block.changes)[i].id != ID{block.peer, block.counter_at(i)}) return false;
  }
  return true;
}

// Visits the changes of `span` in counter order, with their operations when `with_ops` (else
// the change pointer is null), until `visit` answers false or fails; damaged stored history is
// an error.
template <class Visit>
Result<bool> visit_span_changes(ChangeStore& store, const SharedArena& arena, const IdSpan& span, bool with_ops, Visit&& visit) {
  auto runs = store.iter_changes_in_span(span, true);
  if (!runs) return fail(runs.error());
  for (const ChangesInBlock& run : *runs) {
    std::shared_ptr<const ChangesBlock> block = run.block;
    const auto damaged = [&] {
      // The store keeps the first damage it met; that is what the walk reports.
      store.record_block_error(ID{run.block->peer, run.block->counter_range.start}, err::DecodeDataCorruptionError{});
      return fail(store.check_block_error().error());
    };
    if (with_ops && !block->changes) {
      auto found = store.get_change_with_ops(ID{block->peer, block->counter_at(run.first)}, arena);
      if (!found) return damaged();
      block = found->block;
    }
    // Operations that disagree with the block's own header are damage like any other.
    if (with_ops && (block->counter_range != run.block->counter_range || !decoded_matches_header(*block))) return damaged();
    for (std::size_t i = run.first; i < run.end; ++i) {
      Result<bool> go;
      if (with_ops) {
        const Change& c = (*block->changes)[i];
        go = visit(c.id, c.deps, &c);
      } else {
        const ChangeSummary c = block->change(i);
        go = visit(c.id, c.deps, static_cast<const Change*>(nullptr));
      }
      if (!go || !*go) return go;
    }
  }
  return true;
}

// Adds the containers the changes of `spans` touch to `out`, stopping early, with true, at the
// first one `stop` answers true for (then `out` is incomplete).
template <class Stop>
Result<bool> collect_touched_until(ChangeStore& store, const SharedArena& arena, const std::vector<IdSpan>& spans,
                                   ContainerSet& out, Stop&& stop) {
  bool stopped = false;
  for (const IdSpan& span : spans) {
    const Counter start = span.counter.start, end = span.counter.end;
    auto r = visit_span_changes(store, arena, span, true, [&](const ID& id, const Frontiers&, const Change* c) -> Result<bool> {
      const Counter first = std::max(start, id.counter);
      // The operations of a long change that end before the span are skipped by bisection.
      auto op = std::partition_point(c->ops.begin(), c->ops.end(), [&](const ChangeOp& o) {
        return std::int64_t{o.counter} + o.atom_len() - 1 < first;
      });
      std::optional<ContainerIdx> last;
      for (; op != c->ops.end() && op->counter < end; ++op) {
        if (last != op->container) {
          out.insert(op->container);
          if (stop(op->container)) {
            stopped = true;
            return false;
          }
        }
        last = op->container;
      }
      return true;
    });
    if (!r) return fail(r.error());
    if (stopped) return true;
  }
  return false;
}

Status collect_touched(ChangeStore& store, const SharedArena& arena, const std::vector<IdSpan>& spans, ContainerSet& out) {
  auto r = collect_touched_until(store, arena, spans, out, [](ContainerIdx) { return false; });
  if (!r) return fail(r.error());
  return {};
}

// Whether a container keeps an order that concurrent edits can disturb: any kind but map and
// counter, unknown kinds included.
bool order_sensitive(ContainerIdx c) {
  constexpr std::uint8_t kMap = 0, kCounter = 5;
  return c.kind_code() != kMap && c.kind_code() != kCounter;
}

// The version heads stand for; an id the graph does not hold is an error.
Result<VersionVector> required_vv(VornDag& dag, const Frontiers& f) {
  auto vv = dag.frontiers_to_vv(f);
  if (!vv) return fail(vv.error());
  if (*vv) return std::move(**vv);
  for (const ID& id : f.ids()) {
    auto node = dag.get_covering_node(id);
    if (!node) return fail(node.error());
    if (!*node) return fail(err::FrontiersNotFound{id});
  }
  fault("heads the graph holds stand for a version");
}

// The quick route: the source itself as the common version, when what the target adds branched
// off inside the source's history and meets it only on maps and counters. None when the general
// route must decide.
Result<std::optional<ContainerSet>> quick_route(VornDag& dag, ChangeStore& store, const SharedArena& arena,
                                                const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                const std::vector<IdSpan>& added) {
  using None = std::optional<ContainerSet>;
  if (from_vv.size() == 0) {
    // An empty source holds nothing a new change could follow: none branches off inside it
    // (a load into a fresh document). The changes are still read, so that damaged history
    // fails the route as it would otherwise.
    for (const IdSpan& span : added) {
      auto r = visit_span_changes(store, arena, span, false,
                                  [](const ID&, const Frontiers&, const Change*) -> Result<bool> { return true; });
      if (!r) return fail(r.error());
    }
    return None();
  }
  std::vector<VersionVector> branch_versions;
  bool general = false;
  for (const IdSpan& span : added) {
    const Counter s = span.counter.start;
    auto r = visit_span_changes(store, arena, span, false, [&](const ID& id, const Frontiers& deps, const Change*) -> Result<bool> {
      // What the change follows inside the new changes: its peer's counter before the span, or
      // its dependencies with its peer's previous operation.
      Frontiers preds;
      if (id.counter < s) {
        preds = Frontiers(ID{id.peer, s - 1});
      } else {
        preds = deps;
        const ID prev{id.peer, id.counter - 1};
        if (id.counter > 0 && !(deps == Frontiers(prev))) preds.push(prev);
      }
      if (preds == from_frontiers) return true;
      for (const ID& p : preds.heads()) {
        if (!from_vv.includes(p)) return true;
      }
      auto v = dag.frontiers_to_vv(preds);
      if (!v) return fail(v.error());
      if (!*v) {
        general = true;
        return false;
      }
      const auto order = (*v)->partial_cmp(from_vv);
      if (order == std::partial_ordering::equivalent || order == std::partial_ordering::greater) return true;
      branch_versions.push_back(std::move(**v));
      return true;
    });
    if (!r) return fail(r.error());
    if (general) return None();
  }
  if (branch_versions.empty()) return None();
  VersionVector branch = from_vv;
  for (const VersionVector& v : branch_versions) branch.intersect_with(v);
  if (below_or_apart(branch.partial_cmp(dag.shallow_root_vv().to_vv()))) return None();
  // What the target adds is read first (it is the new changes, a few): the history since the
  // branch, often far longer, is then read only until it meets one of their order-sensitive
  // containers, which rules the quick route out.
  const std::vector<IdSpan> since = spans_above(from_vv, branch);
  if (since.empty()) return std::optional(ContainerSet());
  ContainerSet by_target;
  if (auto r = collect_touched(store, arena, added, by_target); !r) return fail(r.error());
  ContainerSet since_branch;
  auto met = collect_touched_until(store, arena, since, since_branch,
                                   [&](ContainerIdx c) { return order_sensitive(c) && by_target.contains(c); });
  if (!met) return fail(met.error());
  if (*met) return None();
  return std::optional(std::move(since_branch));
}

// The common version by intersecting both versions down to what every change between them
// builds on. None when the graph cannot confirm it; then the dominator walk decides.
Result<std::optional<Frontiers>> refine_intersection(VornDag& dag, ChangeStore& store, const SharedArena& arena,
                                                     const VersionVector& from_vv, const VersionVector& to_vv,
                                                     const VersionVector& merged) {
  using None = std::optional<Frontiers>;
  VersionVector common = from_vv.intersection(to_vv);
  if (common.size() == 0) return std::optional(Frontiers());
  std::vector<IdSpan> work = spans_above(merged, common);
  bool undecided = false;
  bool emptied = false;
  while (!work.empty() && !undecided && !emptied) {
    const IdSpan span = work.back();
    work.pop_back();
    auto r = visit_span_changes(store, arena, span, false, [&](const ID& id, const Frontiers& deps, const Change*) -> Result<bool> {
      auto d = dag.frontiers_to_vv(deps);
      if (!d) return fail(d.error());
      if (!*d) {
        undecided = true;
        return false;
      }
      VersionVector& seen = **d;
      const Counter m = std::max(common.counter_of(id.peer), id.counter);
      seen.raise(id.peer, m);
      if (below_or_apart(seen.partial_cmp(common))) {
        const VersionVector before = common;
        common.intersect_with(seen);
        if (common.size() == 0) {
          emptied = true;
          return false;
        }
        const auto more = spans_above(before, common);
        work.insert(work.end(), more.begin(), more.end());
      }
      return true;
    });
    if (!r) return fail(r.error());
  }
  if (emptied) return std::optional(Frontiers());
  if (undecided) return None();
  auto heads = dag.vv_to_frontiers(common);
  if (!heads) return fail(heads.error());
  auto root = required_vv(dag, dag.shallow_root_frontiers());
  if (!root) return fail(root.error());
  if (below_or_apart(common.partial_cmp(*root))) return None();
  auto back = dag.frontiers_to_vv(*heads);
  if (!back) return fail(back.error());
  if (!*back || !(**back == common)) return None();
  return std::optional(std::move(*heads));
}

}  // namespace

Result<WalkRoute> route_between(VornDag& dag, ChangeStore& store, const SharedArena& arena, const VersionVector& from_vv,
                                const Frontiers& from_frontiers, const VersionVector& to_vv, const Frontiers& to_frontiers) {
  const bool target_above = to_vv.partial_cmp(from_vv) == std::partial_ordering::greater;
  WalkRoute route;
  if (target_above) {
    auto quick = quick_route(dag, store, arena, from_vv, from_frontiers, spans_above(to_vv, from_vv));
    if (!quick) return fail(quick.error());
    if (*quick) {
      route.concurrent_containers = std::move(*quick);
      route.common = from_frontiers;
      route.mode = DiffWalkMode::ImportGreaterUpdates;
      return route;
    }
  }
  if (to_frontiers.empty()) {
    route.common = Frontiers();
    route.mode = target_above ? DiffWalkMode::Import : DiffWalkMode::Checkout;
    return route;
  }
  auto ancestors = dag.find_common_ancestors(from_frontiers, to_frontiers);
  if (!ancestors) return fail(ancestors.error());
  route.common = std::move(ancestors->frontiers);
  route.mode = ancestors->mode;
  if (route.mode == DiffWalkMode::Checkout && target_above) route.mode = DiffWalkMode::Import;
  return route;
}

Result<CommonAncestorWalk> walk_from_route(VornDag& dag, ChangeStore& store, const SharedArena& arena, WalkRoute route,
                                           const VersionVector& from_vv, const Frontiers& from_frontiers,
                                           const VersionVector& to_vv, const Frontiers& to_frontiers) {
  VersionVector merged = from_vv;
  merged.merge(to_vv);
  bool exact = false;
  if (!route.common) {
    auto refined = refine_intersection(dag, store, arena, from_vv, to_vv, merged);
    if (!refined) return fail(refined.error());
    if (*refined) {
      // Confirmed heads are exact; an empty intersection is judged with the shallow root below.
      route.common = std::move(*refined);
      exact = !route.common->empty();
    } else {
      auto dominator = dag.find_common_dominator(from_frontiers, to_frontiers);
      if (!dominator) return fail(dominator.error());
      route.common = std::move(*dominator);
    }
  }
  Frontiers common = std::move(*route.common);

  const VersionVector shallow_root = dag.shallow_root_vv().to_vv();
  auto common_vv = required_vv(dag, common);
  if (!common_vv) return fail(common_vv.error());
  if (below_or_apart(common_vv->partial_cmp(shallow_root))) {
    common = dag.shallow_root_frontiers();
    auto root_vv = dag.frontiers_to_vv(common);
    if (!root_vv) return fail(root_vv.error());
    *common_vv = *root_vv ? std::move(**root_vv) : shallow_root;
    exact = false;
  } else {
    exact = exact || common_vv->size() == 0;
  }

  // The counters above the common version, peer by peer in the order both versions keep, as
  // the walk takes them: no map or list is built on the way.
  PeerSpans targets;
  for (const auto& [peer, end] : merged.entries()) {
    const Counter start = common_vv->counter_of(peer);
    if (end > start) targets.push_back({peer, CounterSpan{start, end}});
  }
  auto nodes = CausalNodeIter::make_in_peer_order(dag, common, std::move(targets));
  if (!nodes) return fail(nodes.error());
  std::optional<CausalNodeIter::Step> first = nodes->next();
  return CommonAncestorWalk{
      std::move(route.concurrent_containers), *common_vv, route.mode, exact,
      CausalChangeWalk{std::move(*nodes), std::move(first), SharedVersionCell{}, &dag, store, *common_vv,
                       std::move(merged), 0}};
}

Result<CommonAncestorWalk> walk_from_common_ancestors(VornDag& dag, ChangeStore& store, const SharedArena& arena,
                                                      const VersionVector& from_vv, const Frontiers& from_frontiers,
                                                      const VersionVector& to_vv, const Frontiers& to_frontiers) {
  auto route = route_between(dag, store, arena, from_vv, from_frontiers, to_vv, to_frontiers);
  if (!route) return fail(route.error());
  return walk_from_route(dag, store, arena, std::move(*route), from_vv, from_frontiers, to_vv, to_frontiers);
}

Result<ContainerSet> containers_touched_between(ChangeStore& store, const SharedArena& arena, const VersionVector& a,
                                                const VersionVector& b) {
  ContainerSet out;
  if (auto r = collect_touched(store, arena, spans_above(a, b), out); !r) return fail(r.error());
  if (auto r = collect_touched(store, arena, spans_above(b, a), out); !r) return fail(r.error());
  return out;
}

}  // namespace vorn
