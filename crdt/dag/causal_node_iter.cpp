#include "crdt/dag/causal_node_iter.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "crdt/common/fault.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {

namespace {

// The first and last counter of a non-empty span, whatever its direction.
Counter span_min(const CounterSpan& s) { return s.start < s.end ? s.start : s.end + 1; }
Counter span_max(const CounterSpan& s) { return s.start < s.end ? s.end - 1 : s.start; }

Counter saturating_end(const DagNode& node) {
  const std::int64_t end = std::int64_t{node.cnt} + static_cast<std::int64_t>(node.len);
  return static_cast<Counter>(std::min<std::int64_t>(end, std::numeric_limits<Counter>::max()));
}

}  // namespace

Result<CausalNodeIter> CausalNodeIter::make(VornDag& dag, Frontiers frontiers, SpanTargets targets) {
  CausalNodeIter it(dag);
  it.frontiers_ = std::move(frontiers);
  // Forward spans from here on: the same counters, in the direction the steps move.
  for (auto i = targets.begin(); i != targets.end();) {
    if (i->second.start == i->second.end) {
      i = targets.erase(i);
      continue;
    }
    i->second = CounterSpan{span_min(i->second), span_max(i->second) + 1};
    ++i;
  }
  it.targets_ = std::move(targets);

  std::vector<ID> work;
  for (const auto& [peer, span] : it.targets_) work.push_back(ID{peer, span.start});
  while (!work.empty()) {
    const ID x = work.back();
    work.pop_back();
    auto node = dag.get_covering_node(x);
    if (!node) return fail(node.error());
    if (!*node) return fail(err::FrontiersNotFound{x});
    std::uint64_t count = 0;
    for (const ID& d : (*node)->deps.ids()) {
      auto t = it.targets_.find(d.peer);
      if (t == it.targets_.end() || d.counter < t->second.start || d.counter >= t->second.end) continue;
      ++count;
      it.successors_[d].push_back(x);
    }
    it.in_degrees_[x] = count;
    const CounterSpan& own = it.targets_.at(x.peer);
    const Counter last = saturating_end(**node) - 1;
    if (last < own.end - 1) work.push_back(ID{x.peer, last + 1});
  }
  // Each peer's parts come in counter order: a part waits for the one before it.
  const ID* prev = nullptr;
  std::vector<ID> keys;
  for (const auto& [id, count] : it.in_degrees_) keys.push_back(id);
  for (const ID& id : keys) {
    if (prev && prev->peer == id.peer) {
      ++it.in_degrees_[id];
      it.successors_[*prev].push_back(id);
    }
    prev = &id;
  }
  for (auto i = it.in_degrees_.begin(); i != it.in_degrees_.end();) {
    if (i->second == 0) {
      it.stack_.push_back(i->first);
      i = it.in_degrees_.erase(i);
    } else {
      ++i;
    }
  }
  return it;
}

std::optional<CausalNodeIter::Step> CausalNodeIter::next() {
  while (!stack_.empty()) {
    const ID x = stack_.back();
    stack_.pop_back();
    auto t = targets_.find(x.peer);
    check(t != targets_.end(), "a ready part belongs to a peer of the walk");
    CounterSpan& span = t->second;
    if (span.start == span.end || x.counter != span.start) continue;  // stale: visited through another entry
    auto found = dag_->get_covering_node(x);
    check(found.has_value() && *found != nullptr, "the node of a ready part was found when the walk was made");
    DagNodePtr node = std::move(*found);
    const std::int64_t from = std::max<std::int64_t>(std::int64_t{span.start} - node->cnt, 0);
    const Counter b = std::min(saturating_end(*node), span.end);
    const std::int64_t to = std::int64_t{b} - node->cnt;
    if (from >= to) continue;

    span.start = std::min(b, span.end);
    if (span.start < span.end) {
      const ID next_part{x.peer, span.start};
      if (!in_degrees_.contains(next_part) && std::find(stack_.begin(), stack_.end(), next_part) == stack_.end()) {
        stack_.push_back(next_part);
      }
    }
    frontiers_ = Frontiers(ID{x.peer, b - 1});
    release(x.peer, node->cnt, saturating_end(*node));
    return Step{std::move(node), static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
  }
  return std::nullopt;
}

void CausalNodeIter::release(PeerID peer, Counter first, Counter end) {
  // (other peer, peer, counter): the part's own peer comes first, then the others by peer.
  std::vector<std::tuple<bool, PeerID, Counter>> ready;
  auto lo = successors_.lower_bound(ID{peer, first});
  auto hi = successors_.lower_bound(ID{peer, end});
  for (auto i = lo; i != hi; ++i) {
    for (const ID& y : i->second) {
      auto d = in_degrees_.find(y);
      if (d == in_degrees_.end()) continue;
      if (--d->second == 0) {
        in_degrees_.erase(d);
        ready.emplace_back(y.peer != peer, y.peer, y.counter);
      }
    }
  }
  successors_.erase(lo, hi);
  std::sort(ready.begin(), ready.end(), std::greater<>());
  for (const auto& [other, p, c] : ready) stack_.push_back(ID{p, c});
}

}  // namespace vorn
