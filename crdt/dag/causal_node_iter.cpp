#include "crdt/dag/causal_node_iter.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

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
  PeerSpans flat;
  flat.reserve(targets.size());
  for (const auto& [peer, span] : targets) flat.push_back({peer, span});
  return make_in_peer_order(dag, std::move(frontiers), std::move(flat));
}

Result<CausalNodeIter> CausalNodeIter::make_in_peer_order(VornDag& dag, Frontiers frontiers, PeerSpans targets) {
  CausalNodeIter it(dag);
  if (auto r = it.start_in_peer_order(std::move(frontiers), std::move(targets)); !r) return fail(r.error());
  return it;
}

Status CausalNodeIter::start_in_peer_order(Frontiers frontiers, PeerSpans targets) {
  VornDag& dag = *dag_;
  parts_.clear();
  edges_.clear();
  edge_start_.clear();
  stack_.clear();
  in_order_ = false;
  next_in_order_ = 0;
  frontiers_ = std::move(frontiers);
  // Forward spans from here on: the same counters, in the direction the steps move.
  for (auto i = targets.begin(); i != targets.end();) {
    if (i->second.start == i->second.end) {
      i = targets.erase(i);
      continue;
    }
    i->second = CounterSpan{span_min(i->second), span_max(i->second) + 1};
    ++i;
  }
  targets_ = std::move(targets);

  // The nodes are looked up peer by peer from the last peer down, each peer's in counter order
  // (so a walk that cannot be made names the same id whatever else is wrong). That leaves one
  // block of parts per peer, in descending peer order: turning the table round, then each block
  // round again, gives the table sorted by id without sorting it or keeping a second table. Each
  // peer's nodes come from the graph in one run, filed straight into the table: the part of each
  // starts where the one before it ends.
  //
  // The blocks are kept, in peer order, for the search below: a dependency's holder is searched
  // for inside its peer's block only. The blocks of a walk of a few peers (one delivery's) sit on
  // the stack: nothing is allocated for them.
  struct PeerBlock {  // filled whole before it is read
    PeerID peer;
    CounterSpan span;
    std::size_t begin;
    std::size_t end;
    std::size_t last_holder;  // the part the last dependency on this peer lay in
  };
  const std::size_t peers = targets_.size();
  std::array<PeerBlock, 16> few_blocks;
  std::vector<PeerBlock> many_blocks;
  if (peers > few_blocks.size()) many_blocks.resize(peers);
  const std::span<PeerBlock> blocks =
      many_blocks.empty() ? std::span<PeerBlock>(few_blocks.data(), peers) : std::span<PeerBlock>(many_blocks);
  std::vector<Part>& parts = parts_;
  struct PartFiler final : VornDag::NodeSink {
    std::vector<Part>* parts = nullptr;
    PeerID peer = 0;
    Counter at = 0;
    void take(DagNodePtr node) override {
      const Counter last = saturating_end(*node) - 1;
      parts->push_back(Part{ID{peer, at}, std::move(node), 0});
      at = last + 1;
    }
  };
  PartFiler filer;
  filer.parts = &parts;
  std::size_t next_block = peers;
  for (auto t = std::make_reverse_iterator(targets_.end()); t != std::make_reverse_iterator(targets_.begin()); ++t) {
    filer.peer = t->first;
    filer.at = t->second.start;
    const std::size_t before = parts.size();
    if (auto r = dag.covering_run(t->first, t->second.start, t->second.end, filer); !r) return fail(r.error());
    blocks[--next_block] = PeerBlock{t->first, t->second, before, parts.size(), 0};  // places before the turn
  }
  if (peers == 1) {
    // One peer's span: each part waits only for the one before it (a dependency inside the span
    // lies in an earlier part), so the parts are visited in table order and no waits are kept.
    in_order_ = true;
    return {};
  }
  const std::size_t n = parts.size();
  std::reverse(parts.begin(), parts.end());
  for (PeerBlock& b : blocks) {
    const std::size_t begin = n - b.end;
    b.end = n - b.begin;
    b.begin = begin;
    b.last_holder = begin;
    std::reverse(parts.begin() + static_cast<std::ptrdiff_t>(b.begin), parts.begin() + static_cast<std::ptrdiff_t>(b.end));
  }

  // A part waits for its dependencies inside the spans, and for its peer's part before it. The
  // spans are covered by the parts, so an id inside them lies in the last part of its peer's
  // block that starts at or before it. A small walk (one delivery) has a handful of parts:
  // nothing here allocates per part beyond the tables the walk keeps and the one list of waits.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> waits;  // (holder, waiting part)
  for (std::uint32_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    for (const ID& d : part.node->deps.heads()) {
      const auto block = std::lower_bound(blocks.begin(), blocks.end(), d.peer,
                                          [](const PeerBlock& b, PeerID p) { return b.peer < p; });
      if (block == blocks.end() || block->peer != d.peer || d.counter < block->span.start || d.counter >= block->span.end)
        continue;
      ++part.waiting;
      // The holder is the block's last part starting at or before the id. The parts come in id
      // order and a peer's dependencies on another mostly climb with them, so it is mostly the
      // holder of the last dependency on that peer or the part after it: those two are tried
      // before the search.
      const auto holds = [&](std::size_t k) {
        return k < block->end && parts[k].id.counter <= d.counter && (k + 1 == block->end || parts[k + 1].id.counter > d.counter);
      };
      std::size_t found = block->last_holder;
      if (!holds(found)) {
        if (holds(found + 1)) {
          ++found;
        } else {
          const auto first = parts.begin() + static_cast<std::ptrdiff_t>(block->begin);
          const auto after = std::upper_bound(first, parts.begin() + static_cast<std::ptrdiff_t>(block->end), d.counter,
                                              [](Counter c, const Part& p) { return c < p.id.counter; });
          check(after != first, "an id inside the spans lies in a part");
          found = static_cast<std::size_t>(after - parts.begin()) - 1;
        }
      }
      block->last_holder = found;
      const auto holder = static_cast<std::uint32_t>(found);
      check(parts[holder].node->contains(d), "an id inside the spans lies in a part");
      waits.emplace_back(holder, i);
    }
    if (i > 0 && parts[i - 1].id.peer == part.id.peer) {
      ++part.waiting;
      waits.emplace_back(i - 1, i);
    }
  }
  // Grouped by holder by counting: `start` first holds each group's beginning, serves as the
  // cursor that fills it (ending at the group's end, the next one's beginning), and is then
  // moved one place up to hold the beginnings again.
  std::vector<std::uint32_t>& start = edge_start_;
  start.assign(parts.size() + 1, 0);
  for (const auto& [holder, waiting] : waits) ++start[holder + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  edges_.resize(waits.size());
  for (const auto& [holder, waiting] : waits) edges_[start[holder]++] = Edge{waiting, false};
  for (std::size_t k = start.size() - 1; k > 0; --k) start[k] = start[k - 1];
  start[0] = 0;
  for (std::uint32_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].waiting != 0) continue;
    parts_[i].released = true;
    push_ready(i);
  }
  return {};
}

void CausalNodeIter::push_ready(std::uint32_t part) {
  stack_.push_back(part);
  ++parts_[part].stacked;
}

std::optional<CausalNodeIter::Step> CausalNodeIter::next() {
  if (in_order_) {
    // The one peer's span: its part starting where the span does, if any, comes next. A part
    // that yields nothing stops the walk, as it holds back the parts after it.
    CounterSpan& span = targets_.begin()->second;
    while (next_in_order_ < parts_.size()) {
      const std::uint32_t k = next_in_order_++;
      if (span.start == span.end || parts_[k].id.counter != span.start) continue;
      std::optional<Step> step = take_part(k, span);
      if (!step) continue;
      frontiers_ = Frontiers(ID{parts_[k].id.peer, span.start - 1});
      return step;
    }
    return std::nullopt;
  }
  while (!stack_.empty()) {
    const std::uint32_t k = stack_.back();
    stack_.pop_back();
    Part& part = parts_[k];
    --part.stacked;
    const ID x = part.id;
    auto t = std::lower_bound(targets_.begin(), targets_.end(), x.peer,
                              [](const PeerSpans::value_type& e, PeerID p) { return e.first < p; });
    check(t != targets_.end() && t->first == x.peer, "a ready part belongs to a peer of the walk");
    CounterSpan& span = t->second;
    if (span.start == span.end || x.counter != span.start) continue;  // stale: visited through another entry
    std::optional<Step> step = take_part(k, span);
    if (!step) continue;
    if (span.start < span.end) {
      // The peer's next part lies right after this one in the table.
      const ID next_part{x.peer, span.start};
      std::uint32_t j = k + 1;
      if (j >= parts_.size() || parts_[j].id != next_part) {
        auto at = std::lower_bound(parts_.begin(), parts_.end(), next_part,
                                   [](const Part& p, const ID& id) { return p.id < id; });
        check(at != parts_.end() && at->id == next_part, "the next part of a peer was found when the walk was made");
        j = static_cast<std::uint32_t>(at - parts_.begin());
      }
      if (parts_[j].released && parts_[j].stacked == 0) push_ready(j);
    }
    frontiers_ = Frontiers(ID{x.peer, span.start - 1});
    release(k);
    return step;
  }
  return std::nullopt;
}

std::optional<CausalNodeIter::Step> CausalNodeIter::take_part(std::uint32_t k, CounterSpan& span) {
  Part& part = parts_[k];
  check(part.node != nullptr, "the node of a ready part was found when the walk was made");
  const DagNode& n = *part.node;
  const std::int64_t from = std::max<std::int64_t>(std::int64_t{span.start} - n.cnt, 0);
  const Counter b = std::min(saturating_end(n), span.end);
  const std::int64_t to = std::int64_t{b} - n.cnt;
  if (from >= to) return std::nullopt;
  span.start = b;
  return Step{std::move(part.node), static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
}

void CausalNodeIter::release(std::uint32_t holder) {
  // (other peer, peer, counter): the part's own peer comes first, then the others by peer.
  const PeerID peer = parts_[holder].id.peer;
  std::vector<std::tuple<bool, PeerID, Counter, std::uint32_t>>& ready = ready_scratch_;
  ready.clear();
  const auto lo = edges_.begin() + edge_start_[holder];
  const auto hi = edges_.begin() + edge_start_[holder + 1];
  for (auto i = lo; i != hi; ++i) {
    if (i->spent) continue;
    i->spent = true;
    Part& y = parts_[i->part];
    if (y.released) continue;
    if (--y.waiting == 0) {
      y.released = true;
      ready.emplace_back(y.id.peer != peer, y.id.peer, y.id.counter, i->part);
    }
  }
  std::sort(ready.begin(), ready.end(), std::greater<>());
  for (const auto& r : ready) push_ready(std::get<3>(r));
}

}  // namespace vorn
