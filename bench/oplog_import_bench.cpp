// Taking in received history: an op log of 100,000 changes (10 peers) takes in 10,000 changes of
// 10 other peers from one exported body, decoded and handed over in an order where every third
// change arrives before its predecessor and so waits as pending until it is released. Beside it,
// decoding the same blocks alone. After each round the import is rolled back (not timed) so that
// every round starts from the same log. The ratio of the two is printed at the end, in CPU and
// wall time; target within 3x.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crdt/oplog/op_log.h"

namespace {

using namespace vorn;

constexpr int kPeers = 10;
constexpr int kBaseChangesPerPeer = 10'000;
constexpr int kNewChangesPerPeer = 1'000;

// `count` one-insert changes of `peer`, each typed a second after the one before, so that none
// folds into another.
void type_changes(OpLog& log, PeerID peer, int count) {
  const ContainerIdx text = *log.arena().register_container(ContainerID::root("text", {ContainerKind::Text}));
  for (int i = 0; i < count; ++i) {
    Change c;
    c.id = {peer, i * 4};
    c.lamport = static_cast<Lamport>(i * 4);
    if (i > 0) c.deps = Frontiers(ID{peer, i * 4 - 1});
    c.timestamp = i;
    const StrAlloc a = *log.arena().append_text("abcd");
    c.ops.push_back({i * 4, text, ListOpContent{ListInsertText{a.slice, 4, static_cast<std::uint32_t>(i * 4)}}});
    log.insert_new_change(std::move(c), false);
  }
}

struct Setup {
  OpLog base;
  std::vector<Bytes> body;           // the encoded blocks of the new history
  std::vector<std::size_t> arrival;  // decoded change index in the order handed over
  std::size_t changes = 0;
};

Setup& setup() {
  static Setup* made = [] {
    auto* s = new Setup;
    for (int p = 0; p < kPeers; ++p) type_changes(s->base, static_cast<PeerID>(100 + p), kBaseChangesPerPeer);
    OpLog source;
    for (int p = 0; p < kPeers; ++p) type_changes(source, static_cast<PeerID>(200 + p), kNewChangesPerPeer);
    for (const auto& [peer, end] : source.dag().vv().entries()) {
      auto runs = source.change_store().iter_changes_in_span(IdSpan{peer, {0, end}}, true);
      if (!runs) throw std::runtime_error("source history unreadable");
      const ChangesBlock* last = nullptr;
      for (const ChangesInBlock& run : *runs) {
        if (run.block.get() == last) continue;
        last = run.block.get();
        s->body.push_back(run.block->to_bytes());
      }
    }
    s->changes = static_cast<std::size_t>(kPeers * kNewChangesPerPeer);
    for (std::size_t i = 0; i < s->changes; ++i) s->arrival.push_back(i);
    // Within each peer's run, every third change swaps places with its successor and waits.
    for (std::size_t i = 0; i + 1 < s->changes; i += 3) {
      if ((i + 1) % kNewChangesPerPeer != 0) std::swap(s->arrival[i], s->arrival[i + 1]);
    }
    return s;
  }();
  return *made;
}

std::vector<Change> decode_body(OpLog& into, const std::vector<Bytes>& body) {
  std::vector<Change> out;
  for (const Bytes& b : body) {
    auto decoded = into.change_store().decode_received_block(b, into.dag().vv(), into.arena());
    if (!decoded) throw std::runtime_error(decoded.error().to_string());
    for (Change& c : *decoded) out.push_back(std::move(c));
  }
  return out;
}

// `changes` rearranged so that position i holds the change at `arrival[i]`: in place, one cycle
// of the permutation at a time, as a receiver reorders what it was sent.
std::vector<Change> arrival_order(std::vector<Change> changes, const std::vector<std::size_t>& arrival) {
  std::vector<bool> placed(changes.size());
  for (std::size_t start = 0; start < changes.size(); ++start) {
    if (placed[start]) continue;
    Change held = std::move(changes[start]);
    std::size_t at = start;
    while (arrival[at] != start) {
      changes[at] = std::move(changes[arrival[at]]);
      placed[at] = true;
      at = arrival[at];
    }
    changes[at] = std::move(held);
    placed[at] = true;
  }
  return changes;
}

void BM_ImportShuffledChanges(benchmark::State& state) {
  Setup& s = setup();
  const VersionVector before = s.base.dag().vv();
  for (auto _ : state) {
    state.PauseTiming();
    s.base.begin_import_record(s.base.arena().checkpoint());
    state.ResumeTiming();
    std::vector<Change> decoded = decode_body(s.base, s.body);
    auto r = s.base.import_changes(arrival_order(std::move(decoded), s.arrival), s.base.arena());
    if (!r || !s.base.pending().empty() ||
        s.base.dag().vv().counter_of(200) != 4 * kNewChangesPerPeer)
      throw std::runtime_error("import incomplete");
    state.PauseTiming();
    s.base.rollback_import();
    if (!(s.base.dag().vv() == before)) throw std::runtime_error("rollback incomplete");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.changes));
}
BENCHMARK(BM_ImportShuffledChanges)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawDecodeBlocks(benchmark::State& state) {
  Setup& s = setup();
  OpLog scratch;
  for (auto _ : state) {
    std::vector<Change> decoded = decode_body(scratch, s.body);
    if (decoded.size() != s.changes) throw std::runtime_error("decode incomplete");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.changes));
}
BENCHMARK(BM_RawDecodeBlocks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(argc, argv, {
      {"import of 10,000 shuffled changes", "BM_ImportShuffledChanges/process_time/real_time",
       "BM_RawDecodeBlocks/process_time/real_time", 3},
  });
}
