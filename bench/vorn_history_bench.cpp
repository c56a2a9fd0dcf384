// History at rest. Opening: a history of 100,000 one-character changes of one peer in 1,000
// blocks, exported whole; opening it and looking up one id decodes one block, beside decoding
// the header and change meta of every block of the same bytes (the aim: at least 20x less
// time). Block headers: writing and reading the header and change meta sections of a block of
// 1,000 changes, beside the column strategies alone writing and reading the same columns (the
// aim: within 3x). Whole blocks: the same 1,000 changes, each typing one character, written and
// read with their operations, beside the strategies alone on the header, op and value columns
// (the aim: within 3x), and each direction on its own beside the same columns' direction.
// Typing: the same changes inserted into a store one by one and written once.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/columnar/record_frame.h"
#include "crdt/columnar/strategies.h"
#include "crdt/dag/vorn_dag.h"
#include "crdt/oplog/change_store/block_key.h"

namespace {

using namespace vorn;

constexpr PeerID kPeer = 7;

std::vector<ChangeSummary> typing(Counter start, int n) {
  std::vector<ChangeSummary> out;
  for (int i = 0; i < n; ++i) {
    ChangeSummary c;
    c.id = {kPeer, start + i};
    c.len = 1;
    c.lamport = static_cast<Lamport>(start + i);
    if (c.id.counter > 0) c.deps.push({kPeer, c.id.counter - 1});
    c.timestamp = 1'700'000'000 + (start + i) / 3;
    if (i % 50 == 0) c.commit_msg = "typing";
    out.push_back(std::move(c));
  }
  return out;
}

Bytes encode_block(const std::vector<ChangeSummary>& changes) {
  PeerRegister peers;
  peers.index_of(kPeer);
  auto sections = encode_block_header(changes, peers);
  if (!sections) throw std::runtime_error("encode failed");
  EncodedBlock b;
  b.counter_start = b.lamport_start = static_cast<std::uint32_t>(changes.front().id.counter);
  b.counter_len = b.lamport_len = static_cast<std::uint32_t>(changes.size());
  b.n_changes = static_cast<std::uint32_t>(changes.size());
  b.header = sections->header;
  b.change_meta = sections->change_meta;
  return Bytes::take(write_encoded_block(b));
}

const Bytes& exported_history() {
  static const Bytes bytes = [] {
    ChangeStore store = ChangeStore::new_mem();
    for (int b = 0; b < 1000; ++b) {
      auto block = ChangesBlock::from_bytes(encode_block(typing(b * 100, 100)));
      if (!block) throw std::runtime_error("block failed");
      store.insert_block(*block);
    }
    auto out = store.encode_all(VersionVector{{kPeer, 100'000}}, Frontiers(ID{kPeer, 99'999}));
    if (!out) throw std::runtime_error("export failed");
    return *out;
  }();
  return bytes;
}

void BM_OpenHistoryAndLookUpOneId(benchmark::State& state) {
  const Bytes& bytes = exported_history();
  for (auto _ : state) {
    ChangeStore store = ChangeStore::new_mem();
    auto info = store.decode_all(bytes);
    if (!info) throw std::runtime_error("open failed");
    VornDag dag(store);
    if (!dag.init_from_store(*info)) throw std::runtime_error("init failed");
    auto change = store.get_change({kPeer, 50'000});
    if (!change) throw std::runtime_error("lookup failed");
    benchmark::DoNotOptimize(change->index);
  }
}
BENCHMARK(BM_OpenHistoryAndLookUpOneId)->Unit(benchmark::kMillisecond);

void BM_DecodeEveryBlock(benchmark::State& state) {
  const Bytes& bytes = exported_history();
  for (auto _ : state) {
    MemKvStore kv;
    if (!kv.import_all(bytes)) throw std::runtime_error("import failed");
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    std::size_t changes = 0;
    while (auto entry = scan->next()) {
      if (entry->first.size() != kBlockKeyLen) continue;
      auto block = ChangesBlock::from_bytes(entry->second);
      if (!block || !(*block)->parse()) throw std::runtime_error("decode failed");
      changes += (*block)->change_count();
    }
    if (changes != 100'000) throw std::runtime_error("missing changes");
  }
}
BENCHMARK(BM_DecodeEveryBlock)->Unit(benchmark::kMillisecond);

void BM_BlockHeaderRoundTrip(benchmark::State& state) {
  const auto changes = typing(1000, 1000);
  for (auto _ : state) {
    const Bytes bytes = encode_block(changes);
    auto block = ChangesBlock::from_bytes(bytes);
    if (!block || !(*block)->parse()) throw std::runtime_error("decode failed");
    benchmark::DoNotOptimize((*block)->header->lamports.data());
  }
}
BENCHMARK(BM_BlockHeaderRoundTrip)->Unit(benchmark::kMicrosecond);

// The same columns written and read with the strategies alone: no envelope, checks or records.
void BM_ColumnsAlone(benchmark::State& state) {
  const auto changes = typing(1000, 1000);
  for (auto _ : state) {
    std::vector<std::uint8_t> lengths;
    BoolRleEncoder flags;
    RleEncoder<std::uint64_t> counts;
    DeltaOfDeltaEncoder lamports, timestamps;
    RleEncoder<std::uint32_t> message_lens;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (i + 1 < changes.size()) {
        lengths.push_back(1);
        (void)lamports.push(changes[i].lamport);
      }
      flags.push(i > 0);
      counts.push(0);
      (void)timestamps.push(changes[i].timestamp);
      message_lens.push(changes[i].commit_msg ? 6 : 0);
    }
    const auto f = flags.finish();
    const auto c = counts.finish();
    const auto l = lamports.finish();
    const auto t = timestamps.finish();
    const auto m = message_lens.finish();
    auto rf = bool_rle_decode_n(f, 1000);
    auto rc = rle_decode_n<std::uint64_t>(c, 1000);
    auto rl = delta_of_delta_decode_n_u32(l, 999);
    auto rt = delta_of_delta_decode_n(t, 1000);
    auto rm = rle_decode_n<std::uint32_t>(m, 1000);
    if (!rf || !rc || !rl || !rt || !rm) throw std::runtime_error("decode failed");
    benchmark::DoNotOptimize(rl->data());
    benchmark::DoNotOptimize(lengths.data());
  }
}
BENCHMARK(BM_ColumnsAlone)->Unit(benchmark::kMicrosecond);

struct TypedBlock {
  SharedArena arena;
  std::vector<Change> changes;
};

const TypedBlock& typed_block() {
  static const TypedBlock* block = [] {
    auto* t = new TypedBlock;
    const ContainerIdx text = *t->arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
    for (const ChangeSummary& s : typing(1000, 1000)) {
      Change c;
      c.id = s.id;
      c.lamport = s.lamport;
      c.deps = s.deps;
      c.timestamp = s.timestamp;
      if (s.commit_msg) c.commit_msg = std::make_shared<const std::string>(*s.commit_msg);
      const StrAlloc a = *t->arena.append_text("k");
      c.ops.push_back({s.id.counter, text, ListOpContent{ListInsertText{a.slice, 1, static_cast<std::uint32_t>(s.id.counter - 1000)}}});
      t->changes.push_back(std::move(c));
    }
    return t;
  }();
  return *block;
}

void BM_WholeBlockRoundTrip(benchmark::State& state) {
  const TypedBlock& t = typed_block();
  for (auto _ : state) {
    const auto bytes = encode_block(t.changes, t.arena);
    SharedArena arena;
    auto changes = decode_block(bytes, arena);
    if (!changes || changes->size() != 1000) throw std::runtime_error("decode failed");
    benchmark::DoNotOptimize(changes->data());
  }
}
BENCHMARK(BM_WholeBlockRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_WholeBlockEncode(benchmark::State& state) {
  const TypedBlock& t = typed_block();
  for (auto _ : state) {
    const auto bytes = encode_block(t.changes, t.arena);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_WholeBlockEncode)->Unit(benchmark::kMicrosecond);

void BM_WholeBlockDecode(benchmark::State& state) {
  const TypedBlock& t = typed_block();
  const auto bytes = encode_block(t.changes, t.arena);
  for (auto _ : state) {
    SharedArena arena;
    auto changes = decode_block(bytes, arena);
    if (!changes || changes->size() != 1000) throw std::runtime_error("decode failed");
    benchmark::DoNotOptimize(changes->data());
  }
}
BENCHMARK(BM_WholeBlockDecode)->Unit(benchmark::kMicrosecond);

// The columns a whole block of these changes holds, written with the strategies alone: the header
// columns (change lengths, self-dependency flags, dependency counts, Lamport times), the change
// meta columns (timestamps, message lengths), the four op columns and the values stream. Left
// out: the envelope, the peer and container tables, the message text, every check, and the
// change and operation records a decoder builds; the empty dependency columns write nothing.
struct RawColumns {
  std::vector<std::uint8_t> lengths, flags, counts, lamports, timestamps, message_lens;
  std::vector<std::uint8_t> containers, props, kinds, lens, values;
};

RawColumns write_raw_columns(const std::vector<ChangeSummary>& changes) {
  RawColumns out;
  BoolRleEncoder flags;
  RleEncoder<std::uint64_t> counts;
  DeltaOfDeltaEncoder lamports, timestamps;
  RleEncoder<std::uint32_t> message_lens;
  DeltaRleEncoder<std::uint32_t> containers;
  DeltaRleEncoder<std::int32_t> props;
  RleEncoder<std::uint8_t> kinds;
  RleEncoder<std::uint32_t> lens;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i + 1 < changes.size()) {
      out.lengths.push_back(1);
      (void)lamports.push(changes[i].lamport);
    }
    flags.push(i > 0);
    counts.push(0);
    (void)timestamps.push(changes[i].timestamp);
    message_lens.push(changes[i].commit_msg ? 6 : 0);
    containers.push(0);
    props.push(static_cast<std::int32_t>(i));
    kinds.push(5);
    lens.push(1);
    out.values.push_back(1);
    out.values.push_back('k');
  }
  out.flags = flags.finish();
  out.counts = counts.finish();
  out.lamports = lamports.finish();
  out.timestamps = timestamps.finish();
  out.message_lens = message_lens.finish();
  out.containers = containers.finish();
  out.props = props.finish();
  out.kinds = kinds.finish();
  out.lens = lens.finish();
  return out;
}

// Every column read back to its values, and each value's text taken out of the stream.
void read_raw_columns(const RawColumns& c, std::size_t n) {
  auto rf = bool_rle_decode_n(c.flags, n);
  auto rc = rle_decode_n<std::uint64_t>(c.counts, n);
  auto rl = delta_of_delta_decode_n_u32(c.lamports, n - 1);
  auto rt = delta_of_delta_decode_n(c.timestamps, n);
  auto rm = rle_decode_n<std::uint32_t>(c.message_lens, n);
  auto roc = read_whole_column<std::uint32_t>(DeltaRleDecoder<std::uint32_t>(c.containers));
  auto rop = read_whole_column<std::int32_t>(DeltaRleDecoder<std::int32_t>(c.props));
  auto rok = rle_decode_n<std::uint8_t>(c.kinds, n);
  auto rol = rle_decode_n<std::uint32_t>(c.lens, n);
  if (!rf || !rc || !rl || !rt || !rm || !roc || !rop || !rok || !rol) throw std::runtime_error("decode failed");
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::size_t i = 0; i < c.values.size(); i += 2) texts.emplace_back(reinterpret_cast<const char*>(&c.values[i + 1]), c.values[i]);
  benchmark::DoNotOptimize(texts.data());
  benchmark::DoNotOptimize(c.lengths.data());
}

void BM_WholeBlockColumnsAlone(benchmark::State& state) {
  const auto changes = typing(1000, 1000);
  for (auto _ : state) read_raw_columns(write_raw_columns(changes), changes.size());
}
BENCHMARK(BM_WholeBlockColumnsAlone)->Unit(benchmark::kMicrosecond);

void BM_WholeBlockColumnsEncode(benchmark::State& state) {
  const auto changes = typing(1000, 1000);
  for (auto _ : state) {
    const RawColumns c = write_raw_columns(changes);
    benchmark::DoNotOptimize(c.values.data());
  }
}
BENCHMARK(BM_WholeBlockColumnsEncode)->Unit(benchmark::kMicrosecond);

void BM_WholeBlockColumnsDecode(benchmark::State& state) {
  const auto changes = typing(1000, 1000);
  const RawColumns c = write_raw_columns(changes);
  for (auto _ : state) read_raw_columns(c, changes.size());
}
BENCHMARK(BM_WholeBlockColumnsDecode)->Unit(benchmark::kMicrosecond);

// Typing into the store: 1,000 one-character changes of one peer inserted one by one, then the
// store written once. A block of new history is encoded when it is written, not at every change.
void BM_TypeIntoStoreAndWrite(benchmark::State& state) {
  const TypedBlock& t = typed_block();
  for (auto _ : state) {
    ChangeStore store = ChangeStore::new_mem();
    for (const Change& c : t.changes) store.insert_change(c, t.arena, true);
    auto bytes = store.encode_all(VersionVector{{kPeer, 2000}}, Frontiers(ID{kPeer, 1999}));
    if (!bytes) throw std::runtime_error("write failed");
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_TypeIntoStoreAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
