/*
 * Rebuilds a tracker from the text state at the shallow root. The root's version is worked out
 * first and compared with the target to choose the version to cover; the chunks read from the
 * history cache are then trimmed to it and become runs in text order. Those runs go into the
 * tracker in id order, while prefix sums over the lengths already placed turn each run's rank in
 * the text into its insert position.
 */
#include "crdt/diff/richtext_seed.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

// Prefix sums over piece order, so that n placements cost O(n log n).
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t i, std::uint64_t v) {
    // The index becomes 1-based, then grows by its lowest set bit: with n = 5, add(2) updates
    // slots 3 and 4, and before(3) reads 3 and 2.
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
  }
  std::uint64_t before(std::size_t i) const {  // sum of [0, i)
    std::uint64_t s = 0;
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

 private:
  std::vector<std::uint64_t> tree_;
};

}  // namespace

Status seed_tracker_in_order(Tracker& tracker, std::vector<SeedRun> runs) {
  std::vector<std::size_t> by_id(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) by_id[i] = i;
  // Sorting by peer and counter brings runs with overlapping ids together; stability lets the
  // earlier in the text win when ids are equal.
  std::stable_sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(runs[a].peer, runs[a].counter) < std::tie(runs[b].peer, runs[b].counter);
  });
  Fenwick placed(runs.size());
  std::map<PeerID, std::int64_t> taken;
  return guard_entry([&]() -> Status {
    for (std::size_t order : by_id) {
      SeedRun& s = runs[order];
      // The minimum value lets a peer's first run through uncut.
      auto [t, none] = taken.try_emplace(s.peer, INT64_MIN);
      const std::int64_t end = std::int64_t{s.counter} + static_cast<std::int64_t>(s.len);
      if (end <= t->second) continue;
      if (s.counter < t->second) {  // only unknown runs overlap: anchors and slots are one unit
        // With ids taken up to 7, a run at counter 5 of length 4 loses 2 units and becomes counter
        // 7, length 2.
        const auto cut = static_cast<std::uint64_t>(t->second - s.counter);
        s.counter += static_cast<Counter>(cut);
        s.lamport += static_cast<Lamport>(cut);
        s.len -= cut;
        s.content = RichtextChunk::unknown(static_cast<std::uint32_t>(s.len));
      }
      t->second = end;
      // Only runs already inserted count towards the position, since later ids are not in the
      // tracker yet.
      tracker.insert(placed.before(order), s.content, IdFull{s.peer, s.lamport, s.counter}, true);
      placed.add(order, s.len);
    }
    return {};
  });
}

Status seed_tracker_from_chunks(std::unique_ptr<Tracker>& tracker, StyleList& styles,
                                const std::vector<RichtextStateChunk>& chunks, const VersionVector& version) {
  // Both outputs are reset before seeding, so an error does not bring back their earlier contents.
  tracker = std::make_unique<Tracker>();
  styles.clear();
  std::vector<SeedRun> runs;
  std::map<ID, std::uint32_t> style_index;
  for (const RichtextStateChunk& chunk : chunks) {
    if (chunk.is_text()) {
      const TextChunk& t = chunk.text();
      const std::int64_t v = version.counter_of(t.peer);
      if (t.unicode_len == 0 || v <= t.counter) continue;
      // A chunk at counter 10 with 5 units under a version ending at 12 keeps its first 2.
      const std::int64_t n = std::min<std::int64_t>(std::int64_t{t.counter} + t.unicode_len, v) - t.counter;
      runs.push_back(SeedRun{t.peer, t.counter, t.lamport, static_cast<std::uint64_t>(n),
                             RichtextChunk::unknown(static_cast<std::uint32_t>(n))});
      continue;
    }
    const StyleAnchor& anchor = std::get<StyleAnchor>(chunk.value);
    const StyleOp& op = *anchor.style;
    // The end anchor owns the id after the start's, so a version can cover the start alone.
    const ID id{op.peer, anchor.is_start ? op.cnt : op.cnt + 1};
    if (!version.includes(id)) continue;
    // Both anchors look up the start operation's id and so share one index into the styles.
    auto [at, fresh] = style_index.try_emplace(op.id(), static_cast<std::uint32_t>(styles.size()));
    if (fresh) styles.push_back(TrackedStyle{anchor.style, 0});
    runs.push_back(SeedRun{id.peer, id.counter, op.lamport + (anchor.is_start ? 0u : 1u), 1,
                           RichtextChunk::style_anchor(anchor.is_start, at->second)});
  }
  return seed_tracker_in_order(*tracker, std::move(runs));
}

Result<std::optional<VersionVector>> shallow_root_state_vv(OpLog& log) {
  VornDag& dag = log.dag();
  if (dag.shallow_root_vv().size() == 0) return std::optional<VersionVector>();
  auto root = dag.frontiers_to_vv(dag.shallow_root_frontiers());
  if (!root) return fail(root.error());
  // When the frontiers yield no version, the shallow root's own vector stands in.
  return std::optional<VersionVector>(*root ? std::move(**root) : dag.shallow_root_vv().to_vv());
}

Status seed_richtext_tracker_from_shallow_root(ContainerIdx container, OpLog& log, std::unique_ptr<Tracker>& tracker,
                                               StyleList& styles, const VersionVector& target) {
  auto root = shallow_root_state_vv(log);
  if (!root) return fail(root.error());
  if (!*root) return {};
  const VersionVector& root_vv = **root;
  const auto o = target.partial_cmp(root_vv);
  // Unordered versions fall to the target too, not just smaller ones.
  const VersionVector& version = o == std::partial_ordering::greater || o == std::partial_ordering::equivalent ? root_vv : target;
  Result<std::vector<RichtextStateChunk>> chunks;
  {
    auto lock = log.history_cache_lock();
    chunks = log.history_cache().shallow_text_chunks(container);
  }
  if (!chunks) return fail(chunks.error());
  return seed_tracker_from_chunks(tracker, styles, *chunks, version);
}

}  // namespace vorn
