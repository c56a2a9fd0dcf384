// Rebuilding a text's merge tracker from its history: the history of a 100,000-operation text
// typed by two peers who sync every few dozen keystrokes (one character per change, a tenth of
// them backspaces) is walked in causal order out of the op log's change store and replayed into
// a new tracker with its text store, beside the raw work underneath: the same operations, already
// in memory with their versions and positions, in the order the walk visits them, checked out
// and applied to a bare tracker. The
// ratio is what walking the stored history and keeping the texts costs on top (the aim: within
// 3x).
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/oplog/op_log.h"

namespace {

using namespace vorn;

constexpr PeerID kPeers[2] = {3, 4};
constexpr std::size_t kOps = 100'000;

struct RawOp {
  VersionVector before;
  bool insert = true;
  IdFull id;
  std::uint64_t pos = 0;
  ID target;  // delete
};

struct TypedText {
  OpLog log;
  ContainerIdx text;
  std::vector<RawOp> raw;
  VersionVector all;
  std::size_t visible = 0;
};

std::size_t shown(const Tracker& t) { return static_cast<std::size_t>(t.len()) - Tracker::kUnknownRunLen; }

TypedText& typed_text() {
  static TypedText* made = [] {
    auto* h = new TypedText;
    h->text = *h->log.arena().register_container(ContainerID::root("markdown", {ContainerKind::Text}));
    std::mt19937 rng(2024);
    Tracker sim;
    VersionVector known[2];
    int since_sync = 0;
    for (std::size_t i = 0; i < kOps; ++i) {
      const int who = static_cast<int>(rng() % 2);
      if (++since_sync > 40) {
        known[0].merge(known[1]);
        known[1] = known[0];
        since_sync = 0;
      }
      VersionVector& at = known[who];
      const PeerID peer = kPeers[who];
      sim.checkout(at, false);
      const std::size_t len = shown(sim);
      Change c;
      c.id = h->log.next_id(peer);
      c.deps = *h->log.dag().vv_to_frontiers(at);
      c.lamport = *h->log.dag().frontiers_next_lamport(c.deps);
      RawOp raw{at, true, IdFull{peer, c.lamport, c.id.counter}, 0, {}};
      const std::size_t near = len > 50 ? len - 50 : 0;
      if (len > 0 && rng() % 10 == 0) {
        raw.insert = false;
        raw.pos = near + rng() % (len - near);
        raw.target = sim.rope().id_span_at(raw.pos)->first;
        c.ops.push_back(ChangeOp{c.id.counter, h->text, ListOpContent{DeleteSpanWithId{raw.target, DeleteSpan{static_cast<std::int64_t>(raw.pos), 1}}}});
        sim.delete_span(ID{peer, c.id.counter}, raw.target, raw.pos, 1, false);
      } else {
        raw.pos = near + rng() % (len - near + 1);
        const char letter[2] = {static_cast<char>('a' + rng() % 26), 0};
        c.ops.push_back(ChangeOp{c.id.counter, h->text,
                                 ListOpContent{ListInsertText{h->log.arena().append_text(letter)->slice, 1, static_cast<std::uint32_t>(raw.pos)}}});
        sim.insert(raw.pos, RichtextChunk{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)}, raw.id, true);
      }
      h->raw.push_back(std::move(raw));
      h->log.insert_new_change(std::move(c), false);
      at.set(peer, at.counter_of(peer) + 1);
    }
    h->all = h->log.dag().vv();
    sim.checkout(h->all, false);
    h->visible = shown(sim);
    // The bare replay takes the operations in the walk's order, at the walk's versions.
    std::map<ID, RawOp> by_id;
    for (RawOp& op : h->raw) by_id.emplace(ID{op.id.peer, op.id.counter}, std::move(op));
    h->raw.clear();
    auto walked = replay_container_history(h->text, h->log, h->all, [&](VersionVector& v, const RichOp& op) -> Status {
      // Typing folds into longer operations in the store: one bare step per unit.
      for (Counter k = 0; k < op.op().atom_len(); ++k) {
        RawOp& raw = by_id.at(ID{op.peer, op.op().counter + k});
        raw.before = v;
        raw.before.set(op.peer, op.op().counter + k);
        h->raw.push_back(std::move(raw));
      }
      return {};
    });
    if (!walked || h->raw.size() != kOps) throw std::runtime_error("the history walk missed operations");
    return h;
  }();
  return *made;
}

void BM_RebuildTextTrackerFromHistory(benchmark::State& state) {
  TypedText& h = typed_text();
  for (auto _ : state) {
    auto rebuilt = rebuild_richtext_tracker(h.text, h.log, h.all);
    if (!rebuilt) throw std::runtime_error(rebuilt.error().debug_text());
    (*rebuilt)->tracker->checkout(h.all, false);
    if (shown(*(*rebuilt)->tracker) != h.visible) throw std::runtime_error("the rebuilt tracker shows another text");
    benchmark::DoNotOptimize(rebuilt);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
}
BENCHMARK(BM_RebuildTextTrackerFromHistory)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReplayOpsIntoBareTracker(benchmark::State& state) {
  TypedText& h = typed_text();
  for (auto _ : state) {
    Tracker t;
    std::uint32_t next = 0;
    for (const RawOp& op : h.raw) {
      t.checkout(op.before, false);
      if (op.insert) {
        t.insert(op.pos, RichtextChunk{next, next + 1}, op.id, true);
        ++next;
      } else {
        t.delete_span(ID{op.id.peer, op.id.counter}, op.target, op.pos, 1, false);
      }
    }
    t.checkout(h.all, false);
    if (shown(t) != h.visible) throw std::runtime_error("the bare tracker shows another text");
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
}
BENCHMARK(BM_ReplayOpsIntoBareTracker)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"text tracker rebuilt from 100,000 stored operations vs the same operations replayed bare",
        "BM_RebuildTextTrackerFromHistory/process_time/real_time", "BM_ReplayOpsIntoBareTracker/process_time/real_time", 3}});
}
