#include "crdt/version/version_vector.h"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

using Entries = VersionVector::Entries;

Entries::const_iterator lower_bound_of(const Entries& e, PeerID peer) {
  return std::lower_bound(e.begin(), e.end(), peer, [](const auto& entry, PeerID p) { return entry.first < p; });
}

Entries::iterator lower_bound_of(Entries& e, PeerID peer) {
  return std::lower_bound(e.begin(), e.end(), peer, [](const auto& entry, PeerID p) { return entry.first < p; });
}

Counter at_least_zero(Counter c) { return std::max(c, Counter{0}); }

// Calls `f(peer, mine, theirs)` once for every peer either sorted side names, in ascending peer
// order, with 0 for the side that lacks it and the raw counter otherwise.
template <class F>
void walk_both(const Entries& mine, const Entries& theirs, F&& f) {
  auto a = mine.begin();
  auto b = theirs.begin();
  while (a != mine.end() || b != theirs.end()) {
    if (b == theirs.end() || (a != mine.end() && a->first < b->first)) {
      f(a->first, a->second, Counter{0}, true, false);
      ++a;
    } else if (a == mine.end() || b->first < a->first) {
      f(b->first, Counter{0}, b->second, false, true);
      ++b;
    } else {
      f(a->first, a->second, b->second, true, true);
      ++a;
      ++b;
    }
  }
}

// Raises every peer of `into` to its counter in `from` (both sorted); counters of `from` below 1
// are skipped.
void raise_all(Entries& into, const Entries& from) {
  if (into.empty()) {
    // The first version another is built from (a node's first dependency): taken over as it
    // is, bar counters below 1, without the sorted merge.
    if (from.empty()) return;
    into.reserve(from.size());
    for (const auto& entry : from) {
      if (entry.second > 0) into.push_back(entry);
    }
    return;
  }
  // Most merges add no peer: raise in place and only fall back to a sorted merge for new ones.
  bool adds_peers = false;
  auto a = into.begin();
  for (const auto& [peer, c] : from) {
    if (c <= 0) continue;
    while (a != into.end() && a->first < peer) ++a;
    if (a != into.end() && a->first == peer) {
      a->second = std::max(a->second, c);
    } else {
      adds_peers = true;
    }
  }
  if (!adds_peers) return;
  Entries merged;
  merged.reserve(into.size() + from.size());
  walk_both(into, from, [&](PeerID peer, Counter mine, Counter theirs, bool has_mine, bool) {
    if (has_mine) {
      merged.emplace_back(peer, theirs > 0 ? std::max(mine, theirs) : mine);
    } else if (theirs > 0) {
      merged.emplace_back(peer, theirs);
    }
  });
  into = std::move(merged);
}

}  // namespace

VersionVector::VersionVector(std::initializer_list<std::pair<const PeerID, Counter>> entries) {
  map_.reserve(entries.size());
  for (const auto& [peer, c] : entries)
    if (!find(peer)) set(peer, c);
}

std::optional<Counter> VersionVector::get(PeerID peer) const {
  const Counter* c = find(peer);
  if (!c) return std::nullopt;
  return *c;
}

void VersionVector::set(PeerID peer, Counter counter) {
  auto it = lower_bound_of(map_, peer);
  if (it != map_.end() && it->first == peer) {
    it->second = counter;
  } else {
    map_.insert(it, {peer, counter});
  }
}

void VersionVector::insert_absent(PeerID peer, Counter counter) { map_.insert(lower_bound_of(map_, peer), {peer, counter}); }

void VersionVector::remove(PeerID peer) {
  auto it = lower_bound_of(map_, peer);
  if (it != map_.end() && it->first == peer) map_.erase(it);
}

void VersionVector::merge(const VersionVector& other) { raise_all(map_, other.map_); }

void VersionVector::extend(const ImVersionVector& other) {
  if (other.map_) raise_all(map_, *other.map_);
}

VersionVector VersionVector::intersection(const VersionVector& other) const {
  VersionVector out;
  walk_both(map_, other.map_, [&](PeerID peer, Counter mine, Counter theirs, bool has_mine, bool has_theirs) {
    if (!has_mine || !has_theirs) return;
    const Counter m = std::min(mine, theirs);
    if (m > 0) out.map_.emplace_back(peer, m);
  });
  return out;
}

void VersionVector::intersect_with(const VersionVector& other) {
  std::erase_if(map_, [&](std::pair<PeerID, Counter>& entry) {
    const Counter* o = other.find(entry.first);
    entry.second = std::min(entry.second, o ? *o : 0);
    return entry.second <= 0;
  });
}

void VersionVector::intersect_clamped(const VersionVector& other) {
  std::erase_if(map_, [&](std::pair<PeerID, Counter>& entry) {
    entry.second = std::min(at_least_zero(entry.second), other.counter_of(entry.first));
    return entry.second == 0;
  });
}

void VersionVector::append_spans_beyond(const VersionVector& other, std::vector<IdSpan>& out) const {
  walk_both(map_, other.map_, [&](PeerID peer, Counter end, Counter theirs, bool has_mine, bool) {
    if (!has_mine) return;
    const Counter start = at_least_zero(theirs);
    if (start < end) out.push_back({peer, {start, end}});
  });
}

std::vector<IdSpan> VersionVector::spans_beyond(const VersionVector& other) const {
  std::vector<IdSpan> out;
  append_spans_beyond(other, out);
  return out;
}

std::vector<IdSpan> VersionVector::spans_from_zero() const {
  return spans_beyond(VersionVector{});
}

std::uint64_t VersionVector::uncovered_len(const VersionVector& other, std::uint64_t start) const {
  walk_both(map_, other.map_, [&](PeerID, Counter end, Counter theirs, bool has_mine, bool) {
    const Counter covered = at_least_zero(theirs);
    if (has_mine && end > covered) start += static_cast<std::uint64_t>(static_cast<std::int64_t>(end) - covered);
  });
  return start;
}

std::pair<std::vector<IdSpan>, std::vector<IdSpan>> VersionVector::diff(const VersionVector& other) const {
  std::vector<IdSpan> left, right;
  walk_both(map_, other.map_, [&](PeerID peer, Counter mine, Counter theirs, bool, bool) {
    const Counter c1 = at_least_zero(mine);
    const Counter c2 = at_least_zero(theirs);
    if (c1 == c2) return;
    IdSpan span{peer, {std::min(c1, c2), std::max(c1, c2)}};
    (c1 > c2 ? left : right).push_back(span);
  });
  return {std::move(left), std::move(right)};
}

std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  bool greater = false, less = false;
  walk_both(map_, other.map_, [&](PeerID, Counter mine, Counter theirs, bool, bool) {
    const Counter a = at_least_zero(mine);
    const Counter b = at_least_zero(theirs);
    if (a > b) greater = true;
    if (a < b) less = true;
  });
  if (!greater && !less) return std::partial_ordering::equivalent;
  if (!less) return std::partial_ordering::greater;
  if (!greater) return std::partial_ordering::less;
  return std::partial_ordering::unordered;
}

bool operator==(const VersionVector& a, const VersionVector& b) {
  return a.partial_cmp(b) == std::partial_ordering::equivalent;
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) {
  ImVersionVector out;
  out.map_ = std::make_shared<const VersionVector::Entries>(vv.entries());
  return out;
}

ImVersionVector ImVersionVector::from_vv(VersionVector&& vv) {
  ImVersionVector out;
  out.map_ = std::make_shared<const VersionVector::Entries>(std::move(vv.map_));
  return out;
}

std::optional<Counter> ImVersionVector::get(PeerID peer) const {
  if (!map_) return std::nullopt;
  auto it = lower_bound_of(*map_, peer);
  if (it == map_->end() || it->first != peer) return std::nullopt;
  return it->second;
}

void ImVersionVector::insert(PeerID peer, Counter counter) {
  // Copy on write: other holders keep the entries they saw.
  auto fresh = map_ ? std::make_shared<VersionVector::Entries>(*map_) : std::make_shared<VersionVector::Entries>();
  auto it = lower_bound_of(*fresh, peer);
  if (it != fresh->end() && it->first == peer) {
    it->second = counter;
  } else {
    fresh->insert(it, {peer, counter});
  }
  map_ = std::move(fresh);
}

void ImVersionVector::extend(const ImVersionVector& other) {
  if (!other.map_ || other.map_->empty()) return;
  auto fresh = map_ ? std::make_shared<VersionVector::Entries>(*map_) : std::make_shared<VersionVector::Entries>();
  raise_all(*fresh, *other.map_);
  map_ = std::move(fresh);
}

void VersionVector::assign(const ImVersionVector& other) {
  if (other.map_) {
    map_ = *other.map_;
  } else {
    map_.clear();
  }
}

VersionVector ImVersionVector::to_vv() const {
  VersionVector out;
  if (map_) out.map_ = *map_;
  return out;
}

std::string debug_text(const VersionVector& vv) {
  std::string out = "VersionVector({";
  bool first = true;
  for (const auto& [peer, c] : vv.entries()) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(peer) + ": " + std::to_string(c);
  }
  return out + "})";
}

}  // namespace vorn
