// The merge tracker of texts: replaying n concurrent operations from 2, 10 or 100 peers, checking
// the tracker out between two versions, and computing the difference between them, beside the
// same operations applied in one causal order to a std::string (the edits already resolved to
// positions of the merged text, which is the least work any merge must end in).
//
// The history: each operation is made by a random peer at a version that lags the newest one by
// up to 8 operations of others (so inserts at one place and overlapping deletes meet), typing a
// run of 1 to 4 characters or deleting up to 3. Every run checks that the tracker's text equals
// the string's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crdt/container/richtext/tracker/tracker.h"

namespace {

using namespace vorn;

struct Op {
  bool insert = true;
  IdFull id;
  std::uint64_t pos = 0;
  std::uint32_t len = 1;
  RichtextChunk chunk;
  ID target;
  VersionVector deps;
};

// One resolved edit of the merged text.
struct Edit {
  bool insert = true;
  std::uint64_t pos = 0;
  std::string text;  // insert
  std::uint64_t len = 0;  // delete
};

struct History {
  std::vector<Op> ops;
  std::vector<Edit> edits;
  VersionVector half;
  VersionVector all;
  std::string text;       // the merged text at `all`
  std::string half_text;  // at `half`
};

char letter(std::uint32_t v) { return static_cast<char>('a' + v % 26); }

std::string text_of(const Tracker& t) {
  std::string out;
  t.rope().for_each([&](LeafIndex, const FugueSpan& s) {
    if (!s.status.is_active() || !s.content.is_text()) return;
    for (std::uint32_t v = s.content.start; v < s.content.end; ++v) out.push_back(letter(v));
  });
  return out;
}

void apply(Tracker& t, const Op& op) {
  t.checkout(op.deps, false);
  if (op.insert) {
    t.insert(op.pos, op.chunk, op.id, true);
  } else {
    t.delete_span(ID{op.id.peer, op.id.counter}, op.target, op.pos, op.len, false);
  }
}

std::uint64_t text_len(const Tracker& t) {
  return static_cast<std::uint64_t>(t.len()) - Tracker::kUnknownRunLen;
}

History make_history(int peers, std::size_t n) {
  std::mt19937 rng(static_cast<std::uint32_t>(peers * 1000003 + n));
  History h;
  Tracker t;
  std::vector<VersionVector> prefix{VersionVector{}};  // the version after the first i operations
  std::vector<std::size_t> seen(peers, 0);
  std::uint32_t next_value = 0;
  Lamport lamport = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int p = static_cast<int>(rng() % peers);
    PeerID peer = static_cast<PeerID>(p + 1);
    std::size_t lag = rng() % 9;
    seen[p] = std::max(seen[p], i > lag ? i - lag : 0);
    VersionVector deps = prefix[seen[p]];
    // The peer's own earlier operations are always in its version.
    for (const auto& [q, c] : prefix[i].entries()) {
      if (q == peer) deps.set(q, c);
    }
    t.checkout(deps, false);
    Op op;
    op.deps = deps;
    op.id = IdFull{peer, lamport, deps.counter_of(peer)};
    std::uint64_t len = text_len(t);
    if (len < 4 || rng() % 3 != 0) {
      op.len = 1 + rng() % 4;
      op.pos = rng() % (len + 1);
      op.chunk = RichtextChunk{next_value, next_value + op.len};
      next_value += op.len;
    } else {
      op.insert = false;
      op.pos = rng() % len;
      auto at = t.rope().id_span_at(op.pos);
      op.target = at->first;
      op.len = static_cast<std::uint32_t>(std::min<std::uint64_t>(1 + rng() % 3, at->second));
    }
    lamport += op.len;
    apply(t, op);
    VersionVector next = prefix[i];
    next.set(peer, op.id.counter + static_cast<Counter>(op.len));
    prefix.push_back(next);
    // The op's effect on the merged text, as retain/insert/delete steps.
    t.checkout(prefix[i], false);
    t.checkout(next, true);
    TrackerRope::DiffIter it = t.rope().diff();
    std::uint64_t at = 0;
    while (auto step = it.next()) {
      if (step->kind == RopeDelta::Kind::Retain) {
        at += step->len;
      } else if (step->kind == RopeDelta::Kind::Delete) {
        h.edits.push_back(Edit{false, at, {}, step->len});
      } else {
        std::string s;
        for (std::uint32_t v = step->chunk.start; v < step->chunk.end; ++v) s.push_back(letter(v));
        h.edits.push_back(Edit{true, at, s, 0});
        at += s.size();
      }
    }
    h.ops.push_back(std::move(op));
  }
  h.all = prefix.back();
  h.half = prefix[n / 2];
  t.checkout(h.half, false);
  h.half_text = text_of(t);
  t.checkout(h.all, false);
  h.text = text_of(t);
  return h;
}

const History& history(int peers, std::size_t n) {
  static std::map<std::pair<int, std::size_t>, History> cache;
  auto key = std::pair{peers, n};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make_history(peers, n)).first;
  return it->second;
}

Tracker replayed(const History& h) {
  Tracker t;
  for (const Op& op : h.ops) apply(t, op);
  t.checkout(h.all, false);
  return t;
}

void check(benchmark::State& st, const std::string& got, const std::string& want) {
  if (got != want) st.SkipWithError("the texts did not converge");
}

void BM_TrackerReplay(benchmark::State& st) {
  const History& h = history(static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
  std::string got;
  for (auto _ : st) {
    Tracker t = replayed(h);
    st.PauseTiming();
    got = text_of(t);
    st.ResumeTiming();
  }
  check(st, got, h.text);
  st.SetComplexityN(st.range(1));
}

void BM_StringReplay(benchmark::State& st) {
  const History& h = history(static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
  std::string s;
  for (auto _ : st) {
    s.clear();
    for (const Edit& e : h.edits) {
      if (e.insert) {
        s.insert(e.pos, e.text);
      } else {
        s.erase(e.pos, e.len);
      }
    }
    benchmark::DoNotOptimize(s.data());
  }
  check(st, s, h.text);
  st.SetComplexityN(st.range(1));
}

void BM_TrackerCheckout(benchmark::State& st) {
  const History& h = history(static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
  Tracker t = replayed(h);
  for (auto _ : st) {
    t.checkout(h.half, false);
    t.checkout(h.all, false);
  }
  check(st, text_of(t), h.text);
  st.SetComplexityN(st.range(1));
}

void BM_TrackerDifference(benchmark::State& st) {
  const History& h = history(static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
  Tracker t = replayed(h);
  std::string merged;
  for (auto _ : st) {
    t.checkout(h.half, false);
    t.checkout(h.all, true);
    merged.clear();
    std::size_t at = 0;
    TrackerRope::DiffIter it = t.rope().diff();
    while (auto step = it.next()) {
      if (step->kind == RopeDelta::Kind::Retain) {
        merged.append(h.half_text, at, step->len);
        at += step->len;
      } else if (step->kind == RopeDelta::Kind::Delete) {
        at += step->len;
      } else {
        for (std::uint32_t v = step->chunk.start; v < step->chunk.end; ++v) merged.push_back(letter(v));
      }
    }
    if (at < h.half_text.size()) merged.append(h.half_text, at);
  }
  check(st, merged, h.text);
  st.SetComplexityN(st.range(1));
}

}  // namespace

// One family per peer count, so that each complexity fit runs over n alone.
int main(int argc, char** argv) {
  struct Family {
    const char* name;
    void (*fn)(benchmark::State&);
    benchmark::BigO fit;
  };
  const Family families[] = {{"TrackerReplay", BM_TrackerReplay, benchmark::oNLogN},
                             {"StringReplay", BM_StringReplay, benchmark::oAuto},
                             {"TrackerCheckout", BM_TrackerCheckout, benchmark::oNLogN},
                             {"TrackerDifference", BM_TrackerDifference, benchmark::oNLogN}};
  for (int peers : {2, 10, 100}) {
    for (const Family& f : families) {
      auto* b = benchmark::RegisterBenchmark((std::string(f.name) + "/peers:" + std::to_string(peers)).c_str(), f.fn);
      for (int n : {1'000, 10'000, 100'000, 1'000'000}) b->Args({peers, n});
      b->Unit(benchmark::kMillisecond)->Complexity(f.fit);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
