#include "crdt/diff/richtext_seed.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/oplog/op_log.h"

namespace vorn {

namespace {

struct SeedSpan {
  PeerID peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
  std::size_t order = 0;  // the piece's index in text order
  std::uint64_t len = 0;
  RichtextChunk content;  // unknown content, or an anchor naming its style
};

// Prefix sums over piece order, so that n placements cost O(n log n).
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t i, std::uint64_t v) {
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

Status seed_tracker_from_chunks(std::unique_ptr<Tracker>& tracker, StyleList& styles,
                                const std::vector<RichtextStateChunk>& chunks, const VersionVector& version) {
  tracker = std::make_unique<Tracker>();
  styles.clear();
  std::vector<SeedSpan> spans;
  std::map<ID, std::uint32_t> style_index;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const RichtextStateChunk& chunk = chunks[i];
    if (chunk.is_text()) {
      const TextChunk& t = chunk.text();
      const std::int64_t v = version.counter_of(t.peer);
      if (t.unicode_len == 0 || v <= t.counter) continue;
      const std::int64_t n = std::min<std::int64_t>(std::int64_t{t.counter} + t.unicode_len, v) - t.counter;
      spans.push_back(SeedSpan{t.peer, t.counter, t.lamport, i, static_cast<std::uint64_t>(n),
                               RichtextChunk::unknown(static_cast<std::uint32_t>(n))});
      continue;
    }
    const StyleAnchor& anchor = std::get<StyleAnchor>(chunk.value);
    const StyleOp& op = *anchor.style;
    const ID id{op.peer, anchor.is_start ? op.cnt : op.cnt + 1};
    if (!version.includes(id)) continue;
    auto [at, fresh] = style_index.try_emplace(op.id(), static_cast<std::uint32_t>(styles.size()));
    if (fresh) styles.push_back(TrackedStyle{anchor.style, 0});
    spans.push_back(SeedSpan{id.peer, id.counter, op.lamport + (anchor.is_start ? 0u : 1u), i, 1,
                             RichtextChunk::style_anchor(anchor.is_start, at->second)});
  }
  std::sort(spans.begin(), spans.end(),
            [](const SeedSpan& a, const SeedSpan& b) { return std::tie(a.peer, a.counter) < std::tie(b.peer, b.counter); });

  Fenwick placed(chunks.size());
  std::map<PeerID, std::int64_t> taken;
  return guard_entry([&]() -> Status {
    for (SeedSpan& s : spans) {
      auto [t, none] = taken.try_emplace(s.peer, INT64_MIN);
      const std::int64_t end = std::int64_t{s.counter} + static_cast<std::int64_t>(s.len);
      if (end <= t->second) continue;
      if (s.counter < t->second) {  // only text overlaps: an anchor is one unit
        const auto cut = static_cast<std::uint64_t>(t->second - s.counter);
        s.counter += static_cast<Counter>(cut);
        s.lamport += static_cast<Lamport>(cut);
        s.len -= cut;
        s.content = RichtextChunk::unknown(static_cast<std::uint32_t>(s.len));
      }
      t->second = end;
      tracker->insert(placed.before(s.order), s.content, IdFull{s.peer, s.lamport, s.counter}, true);
      placed.add(s.order, s.len);
    }
    return {};
  });
}

Status seed_richtext_tracker_from_shallow_root(ContainerIdx container, OpLog& log, std::unique_ptr<Tracker>& tracker,
                                               StyleList& styles, const VersionVector& target) {
  VornDag& dag = log.dag();
  if (dag.shallow_root_vv().size() == 0) return {};
  auto root = dag.frontiers_to_vv(dag.shallow_root_frontiers());
  if (!root) return fail(root.error());
  VersionVector root_vv = *root ? std::move(**root) : dag.shallow_root_vv().to_vv();
  const auto o = target.partial_cmp(root_vv);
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
