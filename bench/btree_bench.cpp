// The sequence tree beside a std::vector of the same elements doing the same edits: inserts,
// deletes and queries at random positions for 10^3 to 10^6 elements (with a complexity fit),
// appending 10^6 elements, draining a range of 10^5, and batched cache refreshes beside
// refreshing each changed leaf's path. Elements are unit-length list items, so a position is an
// index in both.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "crdt/btree/instances.h"

namespace {

using namespace vorn;

// Only the value differs between items; the ids stay at their defaults, since the benchmarks go by
// position alone.
ListItem item(std::int64_t i) { return ListItem{{}, VornValue::from_i64(i), IdFull{}}; }
// The measure handed to query_by_finder: it reads a cached length as the unsigned count that
// positions are compared in.
std::uint64_t unit(const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); }

// Pushes in order, so the item at index k holds the value k.
ListStateTree tree_of(std::int64_t n) {
  ListStateTree t;
  for (std::int64_t i = 0; i < n; ++i) t.push(item(i));
  return t;
}

// One random insert followed by one random delete, so the size stays n.
void BM_TreeInsertDelete(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  ListStateTree t = tree_of(n);
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    // Modulo n + 1 allows 0 to n, where n is the end of the tree, so an insert can also append.
    TreeCursor c = t.query_by_finder(rng() % (n + 1), unit)->cursor;
    t.insert_at_cursor(c, item(0));
    // The tree holds n + 1 elements at this point, so the same modulo now always lands on an
    // existing one: with n = 1,000 the positions 0 to 1,000 are all filled. A new query is made
    // because the insert may have changed what the earlier cursor pointed to.
    auto q = t.query_by_finder(rng() % (n + 1), unit);
    benchmark::DoNotOptimize(t.remove_leaf(q->cursor.leaf));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_TreeInsertDelete)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oLogN);

void BM_VectorInsertDelete(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::vector<ListItem> v;
  // Room for the one extra element, so the insert in the loop never reallocates and the timing
  // shows only the shifting.
  v.reserve(n + 1);
  for (std::int64_t i = 0; i < n; ++i) v.push_back(item(i));
  // The same seed as in BM_TreeInsertDelete, so both containers are edited at the same sequence of
  // positions.
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng() % (n + 1)), item(0));
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(rng() % (n + 1)));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_VectorInsertDelete)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN);

void BM_TreeQuery(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  ListStateTree t = tree_of(n);
  std::mt19937_64 rng(2);
  // Modulo n, not n + 1, because a query here must land on an element and not on the end.
  for (auto _ : state) benchmark::DoNotOptimize(t.query_by_finder(rng() % n, unit));
  state.SetComplexityN(n);
}
BENCHMARK(BM_TreeQuery)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oLogN);

void BM_VectorQuery(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::vector<ListItem> v;
  for (std::int64_t i = 0; i < n; ++i) v.push_back(item(i));
  std::mt19937_64 rng(2);
  // Takes only the address, so this is the cost of the random number and the index arithmetic,
  // without a read of the element.
  for (auto _ : state) benchmark::DoNotOptimize(&v[rng() % n]);
  state.SetComplexityN(n);
}
BENCHMARK(BM_VectorQuery)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::o1);

void BM_TreePush1M(benchmark::State& state) {
  for (auto _ : state) {
    // The tree is local to the iteration, so freeing its million elements is timed as well, as it
    // is for the vector in BM_VectorPush1M.
    ListStateTree t = tree_of(1'000'000);
    benchmark::DoNotOptimize(t.tree_cache());
  }
}
BENCHMARK(BM_TreePush1M)->Unit(benchmark::kMillisecond);

void BM_VectorPush1M(benchmark::State& state) {
  for (auto _ : state) {
    // No reserve here, so the vector's repeated growing and moving is part of what is measured.
    std::vector<ListItem> v;
    for (std::int64_t i = 0; i < 1'000'000; ++i) v.push_back(item(i));
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorPush1M)->Unit(benchmark::kMillisecond);

// Drains 10^5 elements out of the middle of 10^6.
void BM_TreeDrain100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ListStateTree t = tree_of(1'000'000);
    // Both cursors are found while the clock is stopped, so the finding is not counted, only the
    // draining between them.
    TreeCursor a = t.query_by_finder(400'000, unit)->cursor;
    TreeCursor b = t.query_by_finder(500'000, unit)->cursor;
    state.ResumeTiming();
    {
      // The inner block ends the drain's life before the clock stops, so work done in its
      // destructor is counted, and it is gone before `t` is replaced.
      auto d = t.drain(a, b);
      while (auto e = d.next()) benchmark::DoNotOptimize(e);
    }
    state.PauseTiming();
    // Frees the 900,000 elements that remain while the clock is stopped; left to the end of the
    // iteration, that would be timed.
    t = ListStateTree();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TreeDrain100k)->Unit(benchmark::kMillisecond);

void BM_VectorErase100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ListItem> v;
    for (std::int64_t i = 0; i < 1'000'000; ++i) v.push_back(item(i));
    state.ResumeTiming();
    // Closing the gap moves the 500,000 elements behind the range down by 100,000 places.
    v.erase(v.begin() + 400'000, v.begin() + 500'000);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorErase100k)->Unit(benchmark::kMillisecond);

// 10^4 changed leaves of a 10^6 style-range tree: one batched refresh beside one walk per leaf.
std::vector<LeafIndex> changed_leaves(const StyleRangeTree& t) {
  // Shuffling all the leaves and keeping the first 10,000 gives random leaves without repeats. The
  // fixed seed gives both refresh benchmarks the same choice from equally built trees. The tree
  // must have at least 10,000 leaves, or resize would fill up with default indexes.
  std::vector<LeafIndex> all;
  t.for_each([&](LeafIndex l, const StyleRangeElem&) { all.push_back(l); });
  std::mt19937_64 rng(3);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(10'000);
  return all;
}

StyleRangeTree style_tree() {
  StyleRangeTree t;
  for (int i = 0; i < 1'000'000; ++i) {
    StyleRangeElem e;
    e.len = 1;
    // Odd elements carry a style and even ones none, so no two neighbours are equal.
    if (i % 2) e.styles.emplace("b", VornValue::from_bool(true));
    t.push(std::move(e));
  }
  return t;
}

void BM_ApplyCacheDiffs10k(benchmark::State& state) {
  StyleRangeTree t = style_tree();
  auto leaves = changed_leaves(t);
  for (auto _ : state) {
    // Built inside the timed loop, because apply_cache_diffs takes the map by move and because
    // gathering the changes is part of the price of batching.
    std::unordered_map<NodeIndex, Len64Cache::Diff, NodeIndexHash> diffs;
    diffs.reserve(leaves.size());
    for (LeafIndex l : leaves) {
      t.get_elem_mut(l)->len += 1;
      // The diff has to equal the change just made to the element, here 1 each, or the cached
      // lengths would drift from the real ones. The leaves are distinct, so emplace drops none of
      // them.
      diffs.emplace(NodeIndex::leaf(l.index), Len64Cache::Diff{1});
    }
    t.apply_cache_diffs(std::move(diffs));
  }
}
BENCHMARK(BM_ApplyCacheDiffs10k)->Unit(benchmark::kMillisecond);

void BM_RefreshEachPath10k(benchmark::State& state) {
  StyleRangeTree t = style_tree();
  auto leaves = changed_leaves(t);
  for (auto _ : state) {
    for (LeafIndex l : leaves) {
      t.get_elem_mut(l)->len += 1;
      // Each call refreshes one leaf's path, so an ancestor shared by several changed leaves is
      // updated again for each of them; this repeated work is what the batched refresh is measured
      // against.
      t.update_cache_upward(NodeIndex::leaf(l.index), true, Len64Cache::Diff{1});
    }
  }
}
BENCHMARK(BM_RefreshEachPath10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
