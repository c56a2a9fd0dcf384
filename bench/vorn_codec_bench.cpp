// The column codec on the change metadata of a real typing session, beside general-purpose
// compressors over the same values: counter, Lamport and timestamp columns of 1,000,000
// operations built from a recorded editing trace of the shared data (replayed until there are enough),
// written with delta-RLE and delta-of-delta and read back, beside zstd (level 3) and LZ4
// compressing and decompressing the same values as plain 8-byte integers. Each benchmark reports
// bytes per value; the aim is fewer bytes than zstd and encoding within twice its time.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "crdt/columnar/strategies.h"

namespace {

using namespace vorn;

// Parses a recorded trace once into three parallel columns, which the benchmarks then share
// read-only. The codec pair encodes the columns at their own integer widths. The zstd and LZ4
// pairs work on copies widened to 64 bits, compressing each column separately. Setup such as
// parsing, widening and packing the input for a decompressor runs before the timed loop, while
// output buffers are allocated inside it. Every benchmark ends by reporting the size of one
// encoded pass, so the figures can be compared across codecs.
constexpr std::size_t kOps = 1'000'000;

// Index i in each vector belongs to the same operation, so the three must stay equal in length.
struct Columns {
  std::vector<std::int32_t> counter;
  std::vector<std::uint32_t> lamport;
  std::vector<std::int64_t> timestamp;
};

// Seconds since the epoch of "2021-04-19T06:06:58.219Z".
std::int64_t parse_time(const char* p) {
  std::tm tm{};
  // The fraction and the Z after the seconds are left unread, so times have whole-second
  // resolution.
  if (std::sscanf(p, "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    throw std::runtime_error("bad time in trace");
  // struct tm counts years from 1900 and months from 0, so 2021-04 is stored as 121 and 3.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift them by the machine's local zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

// One operation per patch: its first counter, its Lamport time and its transaction's time. A
// patch's length in units is what it deletes plus the characters it inserts.
const Columns& columns() {
  // A function-local static, so the trace is unpacked and parsed on the first call only, and later
  // calls return the same columns. Callers make that first call before their timed loop.
  static const Columns cols = [] {
    std::FILE* f = popen(("zcat '" + tw::bench::shared_data_file("editing-traces/automerge-paper.json.gz") + "'").c_str(), "r");
    if (!f) throw std::runtime_error("cannot read the trace");
    std::string text;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    pclose(f);
    struct Op {
      std::int64_t time;
      std::int64_t units;
    };
    std::vector<Op> ops;
    std::int64_t now = 0;
    // Scans for the two markers that matter instead of parsing the JSON in full. Whichever comes
    // first decides the step: a time updates now, a [[ opens a patch list that takes the latest
    // time seen. If "txns" is missing, find returns npos, the loop never runs and the check for
    // empty ops below throws.
    for (std::size_t at = text.find("\"txns\""); at < text.size();) {
      const std::size_t t = text.find("\"time\":\"", at);
      const std::size_t p = text.find("[[", at);
      if (p == std::string::npos) break;
      if (t != std::string::npos && t < p) {
        // The marker "time":" is 8 characters long, so t + 8 is the first digit of the year.
        now = parse_time(text.c_str() + t + 8);
        at = t + 8;
        continue;
      }
      // [position, deleted, "inserted"]
      std::size_t q = p + 1;
      // q stands on the opening bracket of one patch at each turn, and on the list's closing
      // bracket when the loop ends.
      while (q < text.size() && text[q] == '[') {
        long pos = 0, del = 0;
        std::sscanf(text.c_str() + q, "[%ld,%ld,", &pos, &del);
        const std::size_t open = text.find('"', q);
        std::size_t close = open + 1;
        std::int64_t chars = 0;
        while (text[close] != '"') {
          if (text[close] == '\\') ++close;
          else if ((static_cast<unsigned char>(text[close]) & 0xC0) != 0x80) ++chars;
          ++close;
        }
        ops.push_back({now, del + chars});
        // Moves from the closing quote to the patch's own ], then past the comma. In
        // [[0,0,"a"],[1,2,""]] this goes from the first patch to the second, then to the outer ],
        // having recorded 1 and 2 units.
        q = text.find_first_of("[]", close);
        if (text[q] == ']') q = text.find_first_not_of(",", q + 1);
      }
      at = q;
    }
    if (ops.empty()) throw std::runtime_error("no operations in the trace");
    Columns c;
    c.counter.reserve(kOps);
    c.lamport.reserve(kOps);
    c.timestamp.reserve(kOps);
    // The extra 60 seconds put the first operation of each replay a minute after the last one of
    // the replay before, rather than at the same time.
    const std::int64_t span = ops.back().time - ops.front().time + 60;
    std::int64_t counter = 0, shift = 0;
    while (c.counter.size() < kOps) {
      for (const auto& op : ops) {
        // Stops partway through a replay, so that each column holds exactly kOps values, the count
        // the decoders are given.
        if (c.counter.size() == kOps) break;
        // The counter is stored before the patch's units are added: patches of 1, 3 and 2 units
        // get counters 0, 1 and 4, and Lamport times 1, 2 and 5.
        c.counter.push_back(static_cast<std::int32_t>(counter));
        c.lamport.push_back(static_cast<std::uint32_t>(counter + 1));
        c.timestamp.push_back(op.time + shift);
        counter += op.units;
      }
      shift += span;
    }
    return c;
  }();
  return cols;
}

struct Encoded {
  std::vector<std::uint8_t> counter, lamport, timestamp;
  std::size_t size() const { return counter.size() + lamport.size() + timestamp.size(); }
};

Encoded encode(const Columns& c) {
  DeltaRleEncoder<std::int32_t> counter;
  DeltaRleEncoder<std::uint32_t> lamport;
  DeltaOfDeltaEncoder timestamp;
  for (auto v : c.counter) counter.push(v);
  for (auto v : c.lamport) lamport.push(v);
  for (auto v : c.timestamp)
    if (!timestamp.push(v)) throw std::runtime_error("timestamp column overflow");
  return {counter.finish(), lamport.finish(), timestamp.finish()};
}

void report(benchmark::State& state, std::size_t bytes) {
  // Divides by the values of all three columns, so plain 8-byte integers would score 8.0 and
  // 3,000,000 bytes score 1.0.
  state.counters["bytes_per_value"] = static_cast<double>(bytes) / (3.0 * kOps);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ColumnCodecEncode(benchmark::State& state) {
  const auto& c = columns();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto e = encode(c);
    bytes = e.size();
    benchmark::DoNotOptimize(e);
  }
  report(state, bytes);
}
BENCHMARK(BM_ColumnCodecEncode)->Unit(benchmark::kMillisecond);

void BM_ColumnCodecDecode(benchmark::State& state) {
  const auto e = encode(columns());
  for (auto _ : state) {
    auto a = delta_rle_decode_n<std::int32_t>(e.counter, kOps);
    auto b = delta_rle_decode_n<std::uint32_t>(e.lamport, kOps);
    auto t = delta_of_delta_decode_n(e.timestamp, kOps);
    // Each decoded counter builds on the deltas before it, so comparing the last one also covers
    // the steps that led to it.
    if (!a || !b || !t || (*a)[kOps - 1] != columns().counter[kOps - 1]) throw std::runtime_error("decode failed");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(t);
  }
  report(state, e.size());
}
BENCHMARK(BM_ColumnCodecDecode)->Unit(benchmark::kMillisecond);

// The same values as plain 8-byte integers, one buffer per column.
std::vector<std::vector<std::int64_t>> plain_columns() {
  // Widening to 64 bits loses nothing for either 32-bit column and gives both compressors input of
  // the same layout.
  const auto& c = columns();
  return {std::vector<std::int64_t>(c.counter.begin(), c.counter.end()),
          std::vector<std::int64_t>(c.lamport.begin(), c.lamport.end()), c.timestamp};
}

void BM_ZstdLevel3Compress(benchmark::State& state) {
  const auto plain = plain_columns();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the report shows the size of one pass and not a sum over all
    // iterations.
    bytes = 0;
    for (const auto& col : plain) {
      std::vector<char> out(ZSTD_compressBound(col.size() * 8));
      const std::size_t n = ZSTD_compress(out.data(), out.size(), col.data(), col.size() * 8, 3);
      if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
      bytes += n;
      benchmark::DoNotOptimize(out);
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_ZstdLevel3Compress)->Unit(benchmark::kMillisecond);

void BM_ZstdLevel3Decompress(benchmark::State& state) {
  const auto plain = plain_columns();
  std::vector<std::vector<char>> packed;
  std::size_t bytes = 0;
  for (const auto& col : plain) {
    std::vector<char> out(ZSTD_compressBound(col.size() * 8));
    // Trims the buffer from its worst-case bound to the real frame, because decompression is
    // passed p.size() as the exact compressed length.
    out.resize(ZSTD_compress(out.data(), out.size(), col.data(), col.size() * 8, 3));
    bytes += out.size();
    packed.push_back(std::move(out));
  }
  for (auto _ : state) {
    for (const auto& p : packed) {
      std::vector<std::int64_t> back(kOps);
      const std::size_t n = ZSTD_decompress(back.data(), kOps * 8, p.data(), p.size());
      // zstd returns its errors as very large size_t values, so this one comparison catches both
      // an error and a short result.
      if (n != kOps * 8) throw std::runtime_error("zstd decompress failed");
      benchmark::DoNotOptimize(back);
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_ZstdLevel3Decompress)->Unit(benchmark::kMillisecond);

void BM_Lz4Compress(benchmark::State& state) {
  const auto plain = plain_columns();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& col : plain) {
      // LZ4 takes its sizes as int; a column is 8,000,000 bytes, well within that range.
      const int in = static_cast<int>(col.size() * 8);
      std::vector<char> out(LZ4_compressBound(in));
      const int n = LZ4_compress_default(reinterpret_cast<const char*>(col.data()), out.data(), in,
                                         static_cast<int>(out.size()));
      if (n <= 0) throw std::runtime_error("lz4 failed");
      bytes += static_cast<std::size_t>(n);
      benchmark::DoNotOptimize(out);
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_Lz4Compress)->Unit(benchmark::kMillisecond);

void BM_Lz4Decompress(benchmark::State& state) {
  const auto plain = plain_columns();
  std::vector<std::vector<char>> packed;
  std::size_t bytes = 0;
  for (const auto& col : plain) {
    const int in = static_cast<int>(col.size() * 8);
    std::vector<char> out(LZ4_compressBound(in));
    // An LZ4 block does not record its own length, so the vector's size has to carry it to the
    // decompressor.
    out.resize(static_cast<std::size_t>(
        LZ4_compress_default(reinterpret_cast<const char*>(col.data()), out.data(), in, static_cast<int>(out.size()))));
    bytes += out.size();
    packed.push_back(std::move(out));
  }
  for (auto _ : state) {
    for (const auto& p : packed) {
      std::vector<std::int64_t> back(kOps);
      const int n = LZ4_decompress_safe(p.data(), reinterpret_cast<char*>(back.data()), static_cast<int>(p.size()),
                                        static_cast<int>(kOps * 8));
      // A malformed block gives a negative result, which fails this comparison just as a wrong
      // length does.
      if (n != static_cast<int>(kOps * 8)) throw std::runtime_error("lz4 decompress failed");
      benchmark::DoNotOptimize(back);
    }
  }
  report(state, bytes);
}
BENCHMARK(BM_Lz4Decompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
