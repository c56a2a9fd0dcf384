// Exports of history as a stream of change blocks: the changes asked for are cut to the asked
// counters and packed into a fresh store exactly as history is packed, whose blocks are then
// written in key order, each led by its length.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "crdt/change/block_body.h"
#include "crdt/common/diag_log.h"
#include "crdt/common/leb128.h"
#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

namespace {

// The part of `c` inside the counters [start, end), as offsets into it.
std::pair<Counter, Counter> offsets_within(const Change& c, Counter start, Counter end) {
  const std::int64_t n = c.content_len();
  const auto clamp = [&](Counter at) {
    return static_cast<Counter>(std::min<std::int64_t>(n, std::max<std::int64_t>(std::int64_t{at} - c.id.counter, 0)));
  };
  return {clamp(start), clamp(end)};
}

}  // namespace

bool ChangeStore::copy_range_into(ChangeStore& fresh, PeerID peer, Counter start, Counter end, const SharedArena& arena,
                                  bool whole) {
  auto runs = iter_changes_in_span(IdSpan{peer, {start, end}}, true);
  if (!runs) return false;
  Counter next = start;
  bool met_any = false;
  for (ChangesInBlock& run : *runs) {
    if (!run.block->changes) {
      auto decoded = std::make_shared<ChangesBlock>(*run.block);
      if (auto r = decoded->decode_ops(arena); !r) {
        record_block_error(ID{run.block->peer, run.block->counter_range.start}, r.error());
        return false;
      }
      run.block = std::move(decoded);
    }
    for (std::size_t i = run.first; i < run.end; ++i) {
      const Change& c = (*run.block->changes)[i];
      const auto [from, to] = offsets_within(c, next, end);
      if (from == to) continue;
      // Stored blocks that leave a hole in their peer's counters (only crafted bytes do) cannot
      // be packed: damaged history like a block that does not decode. History may begin above
      // the range (a shallow store).
      if (met_any && c.id.counter + from != next) {
        record_block_error(ID{run.block->peer, run.block->counter_range.start}, err::DecodeDataCorruptionError{});
        return false;
      }
      fresh.insert_change(c.slice(from, to), arena, false);
      next = c.id.counter + to;
      met_any = true;
    }
  }
  if (whole && (!met_any || next != end)) {
    record_block_error(ID{peer, met_any ? next : start}, err::DecodeDataCorruptionError{});
    return false;
  }
  return true;
}

ChangeStore ChangeStore::fresh_export_store() const {
  ChangeStore fresh = new_mem();
  fresh.s_->merge_interval.store(s_->merge_interval.load());
  return fresh;
}

void ChangeStore::export_blocks_from(const VersionVector& from, const ImVersionVector& start_vv, const VersionVector& to,
                                     const SharedArena& arena, std::vector<std::uint8_t>& out) {
  LogSpan span("export_blocks_from");
  ChangeStore fresh = fresh_export_store();
  for (const auto& [peer, end] : to.entries()) {
    const auto held = from.get(peer);
    if (!held && end < 1) continue;
    Counter start = std::max<Counter>(held.value_or(0), 0);
    if (const auto shallow = start_vv.get(peer)) start = std::max(start, *shallow);
    if (start >= end) continue;
    if (!copy_range_into(fresh, peer, start, end, arena, true)) return;
  }
  write_blocks(std::move(fresh), out);
}

void ChangeStore::export_blocks_in_range(std::span<const IdSpan> spans, const SharedArena& arena,
                                         std::vector<std::uint8_t>& out) {
  LogSpan span("export_blocks_in_range");
  std::unordered_map<PeerID, std::vector<CounterSpan>> by_peer;
  for (const IdSpan& s : spans) {
    // A reversed span (end below start) stands for the counters end + 1 up to start + 1.
    const bool reversed = s.counter.end < s.counter.start;
    const std::int64_t lo = reversed ? std::int64_t{s.counter.end} + 1 : s.counter.start;
    const std::int64_t hi = reversed ? std::int64_t{s.counter.start} + 1 : s.counter.end;
    const std::int64_t start = std::max<std::int64_t>(lo, 0);
    if (hi <= start) continue;
    const auto limit = [](std::int64_t v) { return static_cast<Counter>(std::min<std::int64_t>(v, std::numeric_limits<Counter>::max())); };
    by_peer[s.peer].push_back(CounterSpan{limit(start), limit(hi)});
  }
  std::vector<std::vector<std::pair<PeerID, CounterSpan>>> passes;
  for (auto& [peer, ranges] : by_peer) {
    std::sort(ranges.begin(), ranges.end(),
              [](const CounterSpan& a, const CounterSpan& b) { return std::pair{a.start, a.end} < std::pair{b.start, b.end}; });
    std::vector<CounterSpan> merged;
    for (const CounterSpan& r : ranges) {
      if (!merged.empty() && r.start <= merged.back().end) merged.back().end = std::max(merged.back().end, r.end);
      else merged.push_back(r);
    }
    if (passes.size() < merged.size()) passes.resize(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) passes[i].emplace_back(peer, merged[i]);
  }
  for (const auto& pass : passes) {
    ChangeStore fresh = fresh_export_store();
    for (const auto& [peer, range] : pass) {
      if (!copy_range_into(fresh, peer, range.start, range.end, arena, false)) return;
    }
    write_blocks(std::move(fresh), out);
  }
}

void ChangeStore::write_blocks(ChangeStore store, std::vector<std::uint8_t>& out) {
  std::lock_guard inner(store.s_->inner_mu);
  for (const auto& [key, block] : store.s_->inner.parsed_blocks) {
    const Bytes bytes = block->to_bytes();
    write_uleb(out, bytes.size());
    out.insert(out.end(), bytes.data(), bytes.data() + bytes.size());
  }
}

}  // namespace vorn
