// The CRDT engine's stores and columns beside the raw work underneath: a store's export beside
// LZ4-frame compression plus xxHash32 of the same bytes, point reads of an exported store beside
// std::map::find over the same entries, and the column strategies beside plain LEB128.
#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <malloc.h>
#include <xxhash.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crdt/columnar/strategies.h"
#include "crdt/kv_store/kv_store.h"

namespace {

using namespace vorn;

constexpr int kEntries = 100'000;

struct Entries {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  Entries() {
    std::mt19937_64 rng(42);
    for (int i = 0; i < kEntries; ++i) {
      char key[13];
      std::snprintf(key, sizeof key, "k%011d", i);  // 12-byte keys in order
      keys.emplace_back(key, 12);
      std::string v(100, '\0');
      // Half-random values: compressible as real document states are, not trivially so.
      for (int j = 0; j < 100; ++j) v[j] = static_cast<char>(j < 50 ? 'a' + (rng() % 16) : 'x');
      values.push_back(std::move(v));
    }
  }
};
const Entries& entries() {
  static const Entries e;
  return e;
}

MemKvStore filled_store() {
  MemKvStore store;
  const auto& e = entries();
  for (int i = 0; i < kEntries; ++i) store.set(as_bytes(e.keys[i]), Bytes::from(e.values[i]));
  return store;
}

void BM_StoreExport(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MemKvStore store = filled_store();
    state.ResumeTiming();
    auto bytes = store.export_all();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_StoreExport)->Unit(benchmark::kMillisecond);

// What the export's figure leaves out: filling the store. Writes copy small keys and values into
// the memory table's blocks, which is what lets an export free them all at once. Freed blocks go
// back to the kernel, so on a machine where page faults are dear a store filled after another
// was dropped pays for touching its blocks again.
void BM_StoreWrites(benchmark::State& state) {
  const auto& e = entries();
  std::vector<Bytes> values;
  for (int i = 0; i < kEntries; ++i) values.push_back(Bytes::from(e.values[i]));
  for (auto _ : state) {
    auto store = std::make_unique<MemKvStore>();
    for (int i = 0; i < kEntries; ++i) store->set(as_bytes(e.keys[i]), values[i]);
    benchmark::DoNotOptimize(store->mem_entries());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreWrites)->Unit(benchmark::kMillisecond);

// The floor: the same plain bytes compressed as one LZ4 frame per 4 KiB block and hashed.
void BM_Lz4AndXxhashFloor(benchmark::State& state) {
  const auto& e = entries();
  std::string plain;
  for (int i = 0; i < kEntries; ++i) plain += e.keys[i] + e.values[i];
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  std::vector<char> out(LZ4F_compressFrameBound(4096, &prefs));
  for (auto _ : state) {
    std::uint32_t h = 0;
    for (std::size_t at = 0; at < plain.size(); at += 4096) {
      const std::size_t n = std::min<std::size_t>(4096, plain.size() - at);
      const std::size_t c = LZ4F_compressFrame(out.data(), out.size(), plain.data() + at, n, &prefs);
      h ^= XXH32(out.data(), c, 0x4E524F56);
    }
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_Lz4AndXxhashFloor)->Unit(benchmark::kMillisecond);

void BM_StorePointReads(benchmark::State& state) {
  MemKvStore source = filled_store();
  MemKvStore store;
  if (!store.import_all(source.export_all().value())) state.SkipWithError("import failed");
  const auto& e = entries();
  std::mt19937 rng(7);
  std::vector<int> order(kEntries);
  for (int i = 0; i < kEntries; ++i) order[i] = static_cast<int>(rng() % kEntries);
  for (auto _ : state) {
    std::size_t found = 0;
    for (int i : order) found += store.get(as_bytes(e.keys[i])).value().has_value();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StorePointReads)->Unit(benchmark::kMillisecond);

void BM_MapFindFloor(benchmark::State& state) {
  const auto& e = entries();
  std::map<std::string, std::string> map;
  for (int i = 0; i < kEntries; ++i) map.emplace(e.keys[i], e.values[i]);
  std::mt19937 rng(7);
  std::vector<int> order(kEntries);
  for (int i = 0; i < kEntries; ++i) order[i] = static_cast<int>(rng() % kEntries);
  for (auto _ : state) {
    std::size_t found = 0;
    for (int i : order) found += map.find(e.keys[i]) != map.end();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MapFindFloor)->Unit(benchmark::kMillisecond);

constexpr int kValues = 1'000'000;

std::vector<std::int64_t> column_values() {
  std::vector<std::int64_t> v(kValues);
  std::mt19937 rng(3);
  std::int64_t t = 1'700'000'000;
  for (int i = 0; i < kValues; ++i) {
    t += rng() % 4 == 0 ? rng() % 50 : 1;  // mostly steady, like counters and timestamps
    v[i] = t;
  }
  return v;
}

// This machine's page faults cost more than the column work itself, and how many of them a side
// pays depends on when the allocator hands large freed blocks back to the kernel. While a column
// benchmark runs the allocator keeps freed memory, and one untimed pass first touches the pages,
// so both sides reuse the same pages and the figures are the work of the code, not the kernel's.
class KeepFreedMemory {
 public:
  KeepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ~KeepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }
  KeepFreedMemory(const KeepFreedMemory&) = delete;
  KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;
};

// Both column benchmarks write four columns of the same values (three of the 64-bit values, one
// of their low bits) into fresh byte vectors, read each back into a fresh vector of the type the
// readers give (64-bit integers, and bools for the last), and keep all eight until the pass
// ends: the same memory, held for the same time, and freed at the same point. Neither side knows
// a column's length in bytes in advance, so neither reserves its written bytes; both reserve the
// values read back.
void column_strategies_pass(const std::vector<std::int64_t>& values) {
  RleEncoder<std::int64_t> r;
  DeltaRleEncoder<std::int64_t> d;
  DeltaOfDeltaEncoder dd;
  BoolRleEncoder b;
  for (auto v : values) {
    r.push(v);
    d.push(v);
    (void)dd.push(v);
    b.push(v & 1);
  }
  const auto rb = r.finish(), db = d.finish(), ddb = dd.finish(), bb = b.finish();
  auto r1 = rle_decode_n<std::int64_t>(rb, kValues);
  auto r2 = delta_rle_decode_n<std::int64_t>(db, kValues);
  auto r3 = delta_of_delta_decode_n(ddb, kValues);
  auto r4 = bool_rle_decode_n(bb, kValues);
  benchmark::DoNotOptimize(r1);
  benchmark::DoNotOptimize(r2);
  benchmark::DoNotOptimize(r3);
  benchmark::DoNotOptimize(r4);
}

void BM_ColumnStrategies(benchmark::State& state) {
  const auto values = column_values();
  const KeepFreedMemory keep;
  column_strategies_pass(values);
  for (auto _ : state) column_strategies_pass(values);
}
BENCHMARK(BM_ColumnStrategies)->Unit(benchmark::kMillisecond);

// The floor: the same four columns as plain zigzag LEB128, one varint per value, written and read
// back with the same checked varint reader. What it leaves out is the strategies' own work:
// finding runs and literals, taking differences and differences of differences, packing bits,
// and the readers' run-count limits.
void plain_leb128_pass(const std::vector<std::int64_t>& values) {
  std::array<std::vector<std::uint8_t>, 4> columns;
  for (auto v : values) {
    put_uleb(columns[0], zigzag64(v));
    put_uleb(columns[1], zigzag64(v));
    put_uleb(columns[2], zigzag64(v));
    put_uleb(columns[3], zigzag64(v & 1));
  }
  std::array<std::vector<std::int64_t>, 3> back;
  for (int col = 0; col < 3; ++col) {
    WireReader reader(columns[col]);
    back[col].reserve(kValues);
    for (int i = 0; i < kValues; ++i) back[col].push_back(reader.i64().value());
  }
  std::vector<bool> bits;
  bits.reserve(kValues);
  WireReader reader(columns[3]);
  for (int i = 0; i < kValues; ++i) bits.push_back(reader.i64().value() != 0);
  benchmark::DoNotOptimize(back);
  benchmark::DoNotOptimize(bits);
}

void BM_PlainLeb128Floor(benchmark::State& state) {
  const auto values = column_values();
  const KeepFreedMemory keep;
  plain_leb128_pass(values);
  for (auto _ : state) plain_leb128_pass(values);
}
BENCHMARK(BM_PlainLeb128Floor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
