// List and movable-list states beside a std::vector doing the same edits, for 10^3 to 10^6
// items with a complexity fit: a random insert and a random delete per iteration in the list
// state (so the length stays n), and a random move per iteration in the movable list (a new slot
// at the target, the old one removed), each beside a vector of the values (or element ids)
// erased and inserted at the same places. Tree states the same way: a random move within one
// family of n children (the family past 16 children lives in the sequence tree) beside a sorted
// vector of the same children, and a depth-first walk of n nodes beside copying n walk entries
// out of a vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "crdt/state/list_state.h"
#include "crdt/state/movable_list_state.h"
#include "crdt/state/tree_state.h"

namespace {

using namespace vorn;

const ContainerIdx kList = ContainerIdx::make(1, ContainerType{ContainerKind::List});
const ContainerIdx kMovable = ContainerIdx::make(2, ContainerType{ContainerKind::MovableList});

// The values are 0 to n-1 in order. The list, the movable list and the plain vector all start from
// them, so a list state and its vector begin with the same contents.
std::vector<VornValue> numbers(std::int64_t n) {
  std::vector<VornValue> v;
  v.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) v.push_back(VornValue::from_i64(i));
  return v;
}

// The starting batch is made under id 1 from counter 0. The timed inserts use id 2 with counter
// and lamport starting at n, so an insert never reuses an id from an earlier one.
void BM_ListStateInsertDelete(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  ListState list(kList);
  list.insert_batch(0, numbers(n), IdFull{1, 0, 0});
  std::mt19937_64 rng(1);
  Counter counter = static_cast<Counter>(n);
  for (auto _ : st) {
    // The index may equal the length, which appends. The delete below draws its index only after
    // this insert, from n+1 items, so its modulo is never zero and the length returns to n.
    list.insert(rng() % (list.len() + 1), VornValue::from_i64(7), IdFull{2, static_cast<Lamport>(counter), counter});
    ++counter;
    benchmark::DoNotOptimize(list.delete_at(rng() % list.len()));
  }
  st.SetComplexityN(n);
}
// The sizes are 1,000, 10,000, 100,000 and 1,000,000. The named curve is only what the times are
// fitted to: a poor fit shows in the reported error and fails nothing.
BENCHMARK(BM_ListStateInsertDelete)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oLogN)->MeasureProcessCPUTime()->UseRealTime();

void BM_VectorInsertDelete(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  std::vector<VornValue> v = numbers(n);
  // Same seed and same order of draws as the list state's loop (insert index, then delete index),
  // so both edit the same places iteration by iteration.
  std::mt19937_64 rng(1);
  for (auto _ : st) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng() % (v.size() + 1)), VornValue::from_i64(7));
    const auto at = static_cast<std::ptrdiff_t>(rng() % v.size());
    // Reads the value before the erase, since afterwards `at` names the next element or the end.
    benchmark::DoNotOptimize(v[static_cast<std::size_t>(at)]);
    v.erase(v.begin() + at);
  }
  st.SetComplexityN(n);
}
BENCHMARK(BM_VectorInsertDelete)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();

// The element ids in order, moved as the movable list moves them.
void move_in(std::vector<IdLp>& ids, std::size_t from, std::size_t to) {
  // The copy is taken first because the erase destroys the slot. `to` counts positions after the
  // removal: moving 1 to 3 in A B C D leaves A C D, then gives A C D B.
  const IdLp e = ids[from];
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(from));
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(to), e);
}

void BM_MovableListMove(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  MovableListState list(kMovable);
  const auto values = std::make_shared<std::vector<VornValue>>(numbers(n));
  list.apply_local_op(ListInsert{ListValueRun::range(values, 0, static_cast<std::uint32_t>(n)), 0}, IdFull{1, 0, 0});
  std::mt19937_64 rng(2);
  // Lamports go on from n, above the starting insert's, while the counter can restart at 0 because
  // the moves are made under a different id, 3.
  auto lamport = static_cast<Lamport>(n);
  Counter counter = 0;
  const auto len = static_cast<std::size_t>(n);
  for (auto _ : st) {
    const std::size_t from = rng() % len;
    const std::size_t to = rng() % len;
    // The move names its element as well as its index, so the id has to be looked up anew each
    // time: earlier moves have changed what stands at `from`. This lookup is part of the measured
    // time.
    const IdLp e = *list.element_id_at(from);
    list.apply_local_op(ListMoveOp{static_cast<std::uint32_t>(from), e, static_cast<std::uint32_t>(to)},
                        IdFull{3, lamport++, counter++});
  }
  // A move adds one slot and removes one, so both lengths must still be n however many iterations
  // ran.
  if (list.user_len() != len || list.op_len() != len) st.SkipWithError("the movable list lost track of its length");
  st.SetComplexityN(n);
}
BENCHMARK(BM_MovableListMove)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oLogN)->MeasureProcessCPUTime()->UseRealTime();

void BM_VectorMove(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  std::vector<IdLp> ids;
  for (std::int64_t i = 0; i < n; ++i) ids.push_back(IdLp{1, static_cast<Lamport>(i)});
  // Seeded like the movable list's loop and drawn in the same order, `from` then `to`, so both
  // make the same moves.
  std::mt19937_64 rng(2);
  for (auto _ : st) {
    const std::size_t from = rng() % ids.size();
    const std::size_t to = rng() % ids.size();
    move_in(ids, from, to);
    benchmark::DoNotOptimize(ids.data());
  }
  st.SetComplexityN(n);
}
BENCHMARK(BM_VectorMove)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();

const ContainerIdx kTree = ContainerIdx::make(3, ContainerType{ContainerKind::Tree});

// One draw gives four bytes, lowest first, and the upper half is dropped: a draw ending in
// 0x04030201 becomes 1, 2, 3, 4. Positions can repeat: among 100,000 of them about one equal pair
// is expected (n²/2 over 2^32).
FractionalIndex random_position(std::mt19937_64& rng) {
  const std::uint64_t r = rng();
  return std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                                static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)});
}

void BM_TreeFamilyMove(benchmark::State& st) {
  const auto n = static_cast<Counter>(st.range(0));
  TreeState tree(kTree, 1);
  std::mt19937_64 rng(3);
  Lamport lamport = 0;
  // Puts nodes 0 to n-1 directly under the root. The lamport runs on into the timed loop, so each
  // later move carries a higher one than all before it.
  for (Counter i = 0; i < n; ++i)
    (void)tree.move_node({1, i}, TreeParent::root(), {1, lamport++, i}, random_position(rng), true);
  Counter counter = 0;
  for (auto _ : st) {
    const TreeID target{1, static_cast<Counter>(rng() % static_cast<std::uint64_t>(n))};
    // The target is already a child of the root and stays one, so no cycle can arise and a refusal
    // is an error.
    if (!tree.move_node(target, TreeParent::root(), {2, lamport++, counter++}, random_position(rng), true))
      st.SkipWithError("a legal move was refused");
  }
  if (tree.children(TreeParent::root()).size() != static_cast<std::size_t>(n)) st.SkipWithError("the family lost a child");
  st.SetComplexityN(n);
}
// 16 is the largest family kept outside the sequence tree; the two larger sizes measure the tree
// itself.
BENCHMARK(BM_TreeFamilyMove)->Arg(16)->Arg(1'000)->Arg(100'000)->Complexity(benchmark::oLogN)->MeasureProcessCPUTime()->UseRealTime();

void BM_SortedVectorFamilyMove(benchmark::State& st) {
  const auto n = static_cast<Counter>(st.range(0));
  std::vector<TreeChild> family;
  std::mt19937_64 rng(3);
  Lamport lamport = 0;
  // Keeps the family sorted by position, which the binary search relies on. Finding the place
  // takes about log n comparisons, but the insert shifts everything after it.
  auto place = [&](TreeChild child) {
    auto at = std::lower_bound(family.begin(), family.end(), child.position,
                               [](const TreeChild& c, const NodePosition& key) { return c.position < key; });
    family.insert(at, std::move(child));
  };
  for (Counter i = 0; i < n; ++i) place({NodePosition{random_position(rng), IdLp{1, lamport++}}, TreeID{1, i}});
  for (auto _ : st) {
    const TreeID target{1, static_cast<Counter>(rng() % static_cast<std::uint64_t>(n))};
    // The family is sorted by position, not id, so the child is found by a linear scan. It is
    // always there: each erased child is placed again before the next draw.
    family.erase(std::find_if(family.begin(), family.end(), [&](const TreeChild& c) { return c.id == target; }));
    place({NodePosition{random_position(rng), IdLp{2, lamport++}}, target});
  }
  st.SetComplexityN(n);
}
BENCHMARK(BM_SortedVectorFamilyMove)->Arg(16)->Arg(1'000)->Arg(100'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();

// n nodes, each under the root or a random earlier node.
TreeState random_tree(Counter n) {
  TreeState tree(kTree, 1);
  std::mt19937_64 rng(4);
  for (Counter i = 0; i < n; ++i) {
    // The first node goes under the root, which also avoids a modulo by zero. Later ones do so one
    // time in eight, and otherwise pick a parent below i, which already exists, so no cycle can
    // form. For n = 1,000 about 126 nodes end up under the root.
    const TreeParent parent = i == 0 || rng() % 8 == 0 ? TreeParent::root()
                                                       : TreeParent::node({1, static_cast<Counter>(rng() % static_cast<std::uint64_t>(i))});
    (void)tree.move_node({1, i}, parent, {1, static_cast<Lamport>(i), i}, random_position(rng), true);
  }
  return tree;
}

void BM_TreeWalkDepthFirst(benchmark::State& st) {
  const auto n = static_cast<Counter>(st.range(0));
  const TreeState tree = random_tree(n);
  std::vector<TreeNodeEntry> out;
  out.reserve(static_cast<std::size_t>(n));
  for (auto _ : st) {
    // Clearing keeps the capacity reserved above, so the iterations do not pay for growing the
    // buffer.
    out.clear();
    tree.nodes_depth_first(TreeParent::root(), out);
    benchmark::DoNotOptimize(out.data());
  }
  // Every node descends from the root, so one walk must give exactly n entries.
  if (out.size() != static_cast<std::size_t>(n)) st.SkipWithError("the walk missed nodes");
  st.SetComplexityN(n);
}
BENCHMARK(BM_TreeWalkDepthFirst)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();

void BM_VectorCopyWalkEntries(benchmark::State& st) {
  const auto n = static_cast<Counter>(st.range(0));
  // The same seeded tree as in the walk, so the same entries are copied; building and walking it
  // stay outside the timing.
  const TreeState tree = random_tree(n);
  std::vector<TreeNodeEntry> source;
  tree.nodes_depth_first(TreeParent::root(), source);
  std::vector<TreeNodeEntry> out;
  out.reserve(source.size());
  for (auto _ : st) {
    out.clear();
    for (const auto& e : source) out.push_back(e);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetComplexityN(n);
}
BENCHMARK(BM_VectorCopyWalkEntries)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
