// Common ancestors: two branches of 10,000 graph nodes each over one root (every change of a
// branch depends on the one before it, made by the other of two alternating peers, so no two
// changes share a node), asked where their heads meet. Beside it, a plain breadth-first search
// over the same parent lists in flat arrays, finding the same meeting point: mark everything
// the first head reaches, then walk from the second head and stop at marked nodes. Reported,
// no target: the ratio of the two, in CPU and wall time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

#include "crdt/dag/vorn_dag.h"

namespace {

using namespace vorn;

constexpr int kBranchNodes = 10'000;
constexpr PeerID kRoot = 1;

struct Branches {
  VornDag dag{ChangeStore::new_mem()};
  Frontiers a, b;
  // The same history as parent lists: node 0 is the root, then branch A, then branch B.
  std::vector<std::vector<std::uint32_t>> parents;
  std::uint32_t head_a = 0, head_b = 0;
};

ChangeSummary change(PeerID peer, Counter counter, Lamport lamport, const ID& dep) {
  ChangeSummary c;
  c.id = {peer, counter};
  c.len = 1;
  c.lamport = lamport;
  c.deps.push(dep);
  return c;
}

Branches& branches() {
  static Branches* made = [] {
    auto* h = new Branches;
    ChangeSummary root;
    root.id = {kRoot, 0};
    root.len = 1;
    h->dag.handle_new_change(root);
    h->parents.push_back({});
    for (PeerID first : {PeerID{10}, PeerID{20}}) {
      ID last{kRoot, 0};
      std::uint32_t last_index = 0;
      for (int i = 0; i < kBranchNodes; ++i) {
        const PeerID peer = first + static_cast<PeerID>(i % 2);
        const ID id{peer, i / 2};
        h->dag.handle_new_change(change(peer, id.counter, static_cast<Lamport>(i + 1), last));
        h->parents.push_back({last_index});
        last = id;
        last_index = static_cast<std::uint32_t>(h->parents.size() - 1);
      }
      (first == 10 ? h->a : h->b) = Frontiers(last);
      (first == 10 ? h->head_a : h->head_b) = last_index;
    }
    return h;
  }();
  return *made;
}

std::vector<std::uint32_t> bfs_meet(const Branches& h) {
  std::vector<char> from_a(h.parents.size(), 0), from_b(h.parents.size(), 0);
  std::deque<std::uint32_t> queue{h.head_a};
  from_a[h.head_a] = 1;
  while (!queue.empty()) {
    const std::uint32_t n = queue.front();
    queue.pop_front();
    for (std::uint32_t p : h.parents[n]) {
      if (!from_a[p]) {
        from_a[p] = 1;
        queue.push_back(p);
      }
    }
  }
  std::vector<std::uint32_t> meet;
  queue.push_back(h.head_b);
  from_b[h.head_b] = 1;
  while (!queue.empty()) {
    const std::uint32_t n = queue.front();
    queue.pop_front();
    if (from_a[n]) {
      meet.push_back(n);
      continue;
    }
    for (std::uint32_t p : h.parents[n]) {
      if (!from_b[p]) {
        from_b[p] = 1;
        queue.push_back(p);
      }
    }
  }
  return meet;
}

void BM_CommonAncestorsOfTwoBranches(benchmark::State& state) {
  Branches& h = branches();
  for (auto _ : state) {
    auto r = h.dag.find_common_ancestors(h.a, h.b);
    if (!r || !r->frontiers || !(*r->frontiers == Frontiers(ID{kRoot, 0}))) throw std::runtime_error("wrong meeting point");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBranchNodes);
}
BENCHMARK(BM_CommonAncestorsOfTwoBranches)->Unit(benchmark::kMillisecond);

void BM_BreadthFirstOverParentLists(benchmark::State& state) {
  const Branches& h = branches();
  for (auto _ : state) {
    auto meet = bfs_meet(h);
    if (meet.size() != 1 || meet[0] != 0) throw std::runtime_error("wrong meeting point");
    benchmark::DoNotOptimize(meet);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBranchNodes);
}
BENCHMARK(BM_BreadthFirstOverParentLists)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
