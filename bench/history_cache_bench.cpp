// The history cache at checkout scale: a history of 100,000 map writes (8 peers, 1,000 keys,
// one write per change) in a change store; building the cache from it and answering 10,000
// queries "which write wins this key at this version" at random versions, beside a plain sorted
// vector of (key, lamport, peer, counter) built from the same writes and scanned the same way.
// `BM_BuildAndQueryBesideSortedVector` runs both sides in each iteration and reports the wall
// and CPU time of each and their ratios (ours / raw); the others time each step alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/history_cache/history_cache.h"

namespace {

using namespace vorn;

constexpr int kWrites = 100'000;
constexpr int kPeers = 8;
constexpr int kKeys = 1'000;
constexpr int kQueries = 10'000;

struct Write {
  std::uint32_t key = 0;
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter counter = 0;
};

struct Fixture {
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem();
  ContainerIdx map = *arena.register_container(ContainerID::root("map", {ContainerKind::Map}));
  std::vector<InternalString> key_names;
  std::vector<Write> writes;
  std::vector<std::uint32_t> query_keys;
  std::vector<VersionVector> query_versions;

  Fixture() {
    std::mt19937_64 rng(7);
    for (int k = 0; k < kKeys; ++k) key_names.emplace_back("key" + std::to_string(k));
    std::vector<Counter> next(kPeers + 1, 0);
    for (int i = 0; i < kWrites; ++i) {
      const PeerID peer = 1 + rng() % kPeers;
      const auto key = static_cast<std::uint32_t>(rng() % kKeys);
      Change c;
      c.id = {peer, next[peer]++};
      c.lamport = static_cast<Lamport>(i);
      c.timestamp = i;
      c.ops.push_back(ChangeOp{c.id.counter, map, MapSet{key_names[key], VornValue::from_i64(i)}});
      store.insert_change(std::move(c), arena, false);
      writes.push_back({key, static_cast<Lamport>(i), peer, next[peer] - 1});
    }
    for (int q = 0; q < kQueries; ++q) {
      query_keys.push_back(static_cast<std::uint32_t>(rng() % kKeys));
      VersionVector vv;
      for (PeerID p = 1; p <= kPeers; ++p) vv.set(p, static_cast<Counter>(rng() % (next[p] + 1)));
      query_versions.push_back(std::move(vv));
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Ours: the cache built from the change store, then the winner of each query resolved through
// the key register and the ordered entries. Returns a checksum of the winners.
std::uint64_t ours_build(HistoryCache& cache) {
  if (!cache.ensure_all_indexes()) throw std::runtime_error("build failed");
  return cache.checkout()->map.size();
}
std::uint64_t ours_queries(const HistoryCache& cache, const Fixture& f) {
  std::uint64_t sum = 0;
  const MapHistoryCache& index = cache.checkout()->map;
  for (int q = 0; q < kQueries; ++q) {
    const auto key = index.key_number(f.key_names[f.query_keys[q]]);
    if (!key) continue;
    if (const MapHistoryEntry* e = index.last_entry_at(f.map, *key, f.query_versions[q])) sum += e->lamport;
  }
  return sum;
}

// Raw: the same writes sorted by (key, lamport, peer), each query a scan down from the key's
// newest write to the first one the version holds.
std::vector<Write> raw_build(const Fixture& f) {
  std::vector<Write> sorted = f.writes;
  std::sort(sorted.begin(), sorted.end(), [](const Write& a, const Write& b) {
    return std::tie(a.key, a.lamport, a.peer) < std::tie(b.key, b.lamport, b.peer);
  });
  return sorted;
}
std::uint64_t raw_queries(const std::vector<Write>& sorted, const Fixture& f) {
  std::uint64_t sum = 0;
  for (int q = 0; q < kQueries; ++q) {
    const std::uint32_t key = f.query_keys[q];
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), key, [](const Write& w, std::uint32_t k) { return w.key < k; });
    auto it = std::upper_bound(first, sorted.end(), key, [](std::uint32_t k, const Write& w) { return k < w.key; });
    while (it != first) {
      --it;
      if (it->counter < f.query_versions[q].counter_of(it->peer)) {
        sum += it->lamport;
        break;
      }
    }
  }
  return sum;
}

double cpu_ms() { return 1e3 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_BuildAndQueryBesideSortedVector(benchmark::State& state) {
  const Fixture& f = fixture();
  double ours_wall = 0, ours_cpu = 0, raw_wall = 0, raw_cpu = 0;
  for (auto _ : state) {
    double w = wall_ms(), c = cpu_ms();
    HistoryCache cache(f.store, f.arena);
    benchmark::DoNotOptimize(ours_build(cache));
    const std::uint64_t ours = ours_queries(cache, f);
    ours_wall += wall_ms() - w;
    ours_cpu += cpu_ms() - c;
    w = wall_ms(), c = cpu_ms();
    const std::vector<Write> sorted = raw_build(f);
    const std::uint64_t raw = raw_queries(sorted, f);
    raw_wall += wall_ms() - w;
    raw_cpu += cpu_ms() - c;
    if (ours != raw) throw std::runtime_error("the two sides disagree");
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_wall_ms"] = ours_wall / n;
  state.counters["raw_wall_ms"] = raw_wall / n;
  state.counters["ours_cpu_ms"] = ours_cpu / n;
  state.counters["raw_cpu_ms"] = raw_cpu / n;
  state.counters["ratio"] = ours_wall / raw_wall;
  state.counters["cpu_ratio"] = ours_cpu / raw_cpu;
}
BENCHMARK(BM_BuildAndQueryBesideSortedVector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    HistoryCache cache(f.store, f.arena);
    benchmark::DoNotOptimize(ours_build(cache));
  }
}
BENCHMARK(BM_CacheBuild)->Unit(benchmark::kMillisecond);

void BM_SortedVectorBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(raw_build(f).size());
}
BENCHMARK(BM_SortedVectorBuild)->Unit(benchmark::kMillisecond);

void BM_CacheQueries(benchmark::State& state) {
  const Fixture& f = fixture();
  HistoryCache cache(f.store, f.arena);
  ours_build(cache);
  for (auto _ : state) benchmark::DoNotOptimize(ours_queries(cache, f));
}
BENCHMARK(BM_CacheQueries)->Unit(benchmark::kMillisecond);

void BM_SortedVectorQueries(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::vector<Write> sorted = raw_build(f);
  for (auto _ : state) benchmark::DoNotOptimize(raw_queries(sorted, f));
}
BENCHMARK(BM_SortedVectorQueries)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
