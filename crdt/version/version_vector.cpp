/*
 * Keeps peer counters as entries sorted by peer and computes merges, intersections, differences
 * and ordering between two such versions. Lookups that change entries find their place by binary
 * search, while `walk_both` steps through two sorted sides together and hands each peer to a
 * callback. `merge` and both `extend` methods share `raise_all`. The code depends on every block
 * staying sorted with one entry per peer, and since a stored counter below 1 means the same as an
 * absent peer, comparisons and differences read it as 0. `ImVersionVector` never edits a block it
 * may share: changes build a new block and then swap the handle.
 */
#include "crdt/version/version_vector.h"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

using Entries = VersionVector::Entries;

// Gives the first entry whose peer is not below `peer`, which may be the end or a different peer,
// so callers must check before treating it as a match. The entries must be sorted by peer.
template <class E>
auto lower_bound_of(const E& e, PeerID peer) {
  return std::lower_bound(e.begin(), e.end(), peer, [](const auto& entry, PeerID p) { return entry.first < p; });
}

// Chosen over the template for a version's own changeable entries, because inserting, erasing and
// overwriting start from a mutable iterator.
Entries::iterator lower_bound_of(Entries& e, PeerID peer) {
  return std::lower_bound(e.begin(), e.end(), peer, [](const auto& entry, PeerID p) { return entry.first < p; });
}

Counter at_least_zero(Counter c) { return std::max(c, Counter{0}); }

// Calls `f(peer, mine, theirs)` once for every peer either sorted side names, in ascending peer
// order, with 0 for the side that lacks it and the raw counter otherwise.
template <class A, class B, class F>
void walk_both(const A& mine, const B& theirs, F&& f) {
  auto a = mine.begin();
  auto b = theirs.begin();
  while (a != mine.end() || b != theirs.end()) {
    // The end tests come before the peer comparison so that neither iterator is read past its end.
    // With mine {1: 4, 3: 2} and theirs {3: 5}, the calls are (1, 4, 0, true, false) and then (3,
    // 2, 5, true, true).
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
void raise_all(Entries& into, std::span<const std::pair<PeerID, Counter>> from) {
  if (into.empty()) {
    // The first version another is built from (a node's first dependency): taken over as it
    // is, bar counters below 1, without the sorted merge.
    if (from.empty()) return;
    into.reserve(from.size());
    for (const auto& entry : from) {
      // Appending is enough to keep `into` sorted, because `from` is already in peer order.
      if (entry.second > 0) into.push_back(entry);
    }
    return;
  }
  // Most merges add no peer: raise in place and only fall back to a sorted merge for new ones.
  bool adds_peers = false;
  // `a` is never reset: both sides ascend, so a peer passed for one entry of `from` cannot match a
  // later one, and the whole pass stays linear.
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
  // Peers held by both sides were already raised in the pass above, so taking the maximum again
  // changes nothing for them; this walk is what puts the new peers in order.
  walk_both(into, from, [&](PeerID peer, Counter mine, Counter theirs, bool has_mine, bool) {
    if (has_mine) {
      // A counter of `from` below 1, or a missing one passed as 0, must not touch what is held: a
      // stored -2 against 0 stays -2, as it does in the in-place pass.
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
  // The list may come in any order, since `set` finds each peer's place: {9: 1, 7: 3, 9: 5} ends
  // as {7: 3, 9: 1}.
  for (const auto& [peer, c] : entries)
    if (!find(peer)) set(peer, c);
}

std::optional<Counter> VersionVector::get(PeerID peer) const {
  const Counter* c = find(peer);
  if (!c) return std::nullopt;
  return *c;
}

// Stores the counter exactly as given, so unlike `raise` it can lower a counter or store one below
// 1.
void VersionVector::set(PeerID peer, Counter counter) {
  auto it = lower_bound_of(map_, peer);
  if (it != map_.end() && it->first == peer) {
    it->second = counter;
  } else {
    map_.insert(it, {peer, counter});
  }
}

// Does not look for an existing entry: calling it for a held peer would leave two entries for that
// peer. `raise` calls it only after `counter_slot` returned null.
void VersionVector::insert_absent(PeerID peer, Counter counter) { map_.insert(lower_bound_of(map_, peer), {peer, counter}); }

void VersionVector::remove(PeerID peer) {
  auto it = lower_bound_of(map_, peer);
  if (it != map_.end() && it->first == peer) map_.erase(it);
}

void VersionVector::merge(const VersionVector& other) { raise_all(map_, other.map_); }

void VersionVector::extend(const ImVersionVector& other) { raise_all(map_, other.entries()); }

VersionVector VersionVector::intersection(const VersionVector& other) const {
  VersionVector out;
  walk_both(map_, other.map_, [&](PeerID peer, Counter mine, Counter theirs, bool has_mine, bool has_theirs) {
    if (!has_mine || !has_theirs) return;
    const Counter m = std::min(mine, theirs);
    // The walk runs in ascending peer order, so appending leaves `out` sorted.
    if (m > 0) out.map_.emplace_back(peer, m);
  });
  return out;
}

void VersionVector::intersect_with(const VersionVector& other) {
  // `kept` marks where the next surviving entry goes. It never gets ahead of the entry being read,
  // so survivors move forward in order without a second block, and the leftover tail is erased at
  // the end.
  auto kept = map_.begin();
  for (auto& [peer, counter] : map_) {
    const Counter* o = other.find(peer);
    const Counter c = std::min(counter, o ? *o : 0);
    if (c > 0) *kept++ = {peer, c};
  }
  map_.erase(kept, map_.end());
}

void VersionVector::intersect_clamped(const VersionVector& other) {
  auto kept = map_.begin();
  for (auto& [peer, counter] : map_) {
    const Counter c = std::min(at_least_zero(counter), other.counter_of(peer));
    // Both sides were raised to 0 first, so `c` cannot be negative and testing against 0 drops
    // just the peers without a shared operation.
    if (c != 0) *kept++ = {peer, c};
  }
  map_.erase(kept, map_.end());
}

void VersionVector::append_spans_beyond(const VersionVector& other, std::vector<IdSpan>& out) const {
  walk_both(map_, other.map_, [&](PeerID peer, Counter end, Counter theirs, bool has_mine, bool) {
    if (!has_mine) return;
    const Counter start = at_least_zero(theirs);
    // Mine {7: 5} against a stored -1 gives {7, {0, 5}}; an end at or below `start` gives no span,
    // which also rules out ends below 1.
    if (start < end) out.push_back({peer, {start, end}});
  });
}

std::vector<IdSpan> VersionVector::spans_beyond(const VersionVector& other) const {
  std::vector<IdSpan> out;
  append_spans_beyond(other, out);
  return out;
}

std::vector<IdSpan> VersionVector::spans_from_zero() const {
  // Against an empty version every start reads as 0.
  return spans_beyond(VersionVector{});
}

std::uint64_t VersionVector::uncovered_len(const VersionVector& other, std::uint64_t start) const {
  walk_both(map_, other.map_, [&](PeerID, Counter end, Counter theirs, bool has_mine, bool) {
    const Counter covered = at_least_zero(theirs);
    // `end` is above a `covered` of at least 0, so the difference is positive before it becomes
    // unsigned. {1: 5, 2: 3} beyond {1: 2} with `start` 10 gives 10 + 3 + 3 = 16.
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
    // A peer lands on one side at most, with the span running from the lower counter to the
    // higher. {7: 5} against {7: 2, 9: 1} puts {7, {2, 5}} in `left` and {9, {0, 1}} in `right`.
    IdSpan span{peer, {std::min(c1, c2), std::max(c1, c2)}};
    (c1 > c2 ? left : right).push_back(span);
  });
  return {std::move(left), std::move(right)};
}

std::partial_ordering VersionVector::partial_cmp(const VersionVector& other) const {
  // Compared for nearly every step a diff takes: one walk over both sorted blocks, which stops
  // once each side is known to hold something the other lacks.
  bool greater = false, less = false;
  auto a = map_.begin();
  auto b = other.map_.begin();
  const auto a_end = map_.end();
  const auto b_end = other.map_.end();
  while (a != a_end && b != b_end) {
    if (a->first == b->first) {
      const Counter x = at_least_zero(a->second);
      const Counter y = at_least_zero(b->second);
      greater |= x > y;
      less |= x < y;
      ++a;
      ++b;
    } else if (a->first < b->first) {
      // A peer missing on the other side counts only with a counter above 0, so a stored 0 does
      // not make this version greater.
      greater |= a->second > 0;
      ++a;
    } else {
      less |= b->second > 0;
      ++b;
    }
    if (greater && less) return std::partial_ordering::unordered;
  }
  // At most one side has entries left here. The tail can still set the second flag, as with {1: 2}
  // against {1: 1, 2: 4}, so the unordered result is needed again at the end.
  for (; a != a_end; ++a) greater |= a->second > 0;
  for (; b != b_end; ++b) less |= b->second > 0;
  if (!greater && !less) return std::partial_ordering::equivalent;
  if (!less) return std::partial_ordering::greater;
  if (!greater) return std::partial_ordering::less;
  return std::partial_ordering::unordered;
}

bool operator==(const VersionVector& a, const VersionVector& b) {
  // Versions compared equal mostly hold the same entries: one pass over them answers. Others may
  // still be equal where a counter below 1 stands for an absent peer.
  if (a.map_ == b.map_) return true;
  return a.partial_cmp(b) == std::partial_ordering::equivalent;
}

// Copies the entries as they stand, without sorting or dropping counters below 1, so the caller
// must pass them in peer order. An empty input leaves the block null and the size 0.
ImVersionVector ImVersionVector::from_entries(std::span<const Entry> entries) {
  ImVersionVector out;
  if (entries.empty()) return out;
  auto data = std::make_shared<Entry[]>(entries.size());
  std::copy(entries.begin(), entries.end(), data.get());
  out.data_ = std::move(data);
  out.size_ = entries.size();
  return out;
}

ImVersionVector ImVersionVector::from_vv(const VersionVector& vv) { return from_entries(vv.entries()); }

ImVersionVector ImVersionVector::from_vv(VersionVector&& vv) { return from_entries(vv.entries()); }

std::optional<Counter> ImVersionVector::get(PeerID peer) const {
  const auto e = entries();
  auto it = lower_bound_of(e, peer);
  if (it == e.end() || it->first != peer) return std::nullopt;
  return it->second;
}

void ImVersionVector::insert(PeerID peer, Counter counter) {
  // Copy on write: other holders keep the entries they saw. The new block is made at its size and
  // filled around the entry, with no vector in between.
  const std::span<const Entry> e = entries();
  // `at` is both the number of entries copied before the new one and its index in the new block.
  const auto at = static_cast<std::size_t>(lower_bound_of(e, peer) - e.begin());
  const bool held = at < e.size() && e[at].first == peer;
  const std::size_t n = e.size() + (held ? 0 : 1);
  auto data = std::make_shared<Entry[]>(n);
  std::copy(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(at), data.get());
  data[at] = Entry{peer, counter};
  // A held peer's old entry is skipped, otherwise the tail shifts by one. From {3: 1, 7: 2},
  // inserting 7: 9 gives {3: 1, 7: 9}, while inserting 5: 4 gives {3: 1, 5: 4, 7: 2}.
  std::copy(e.begin() + static_cast<std::ptrdiff_t>(at + (held ? 1 : 0)), e.end(), data.get() + at + 1);
  // Replaced only after both copies, because `e` looks into the old block, which is freed here if
  // this was its last holder.
  data_ = std::move(data);
  size_ = n;
}

void ImVersionVector::extend(const ImVersionVector& other) {
  // Nothing to add, so the handle goes on sharing its current block instead of making an equal
  // one.
  if (other.size_ == 0) return;
  // The raising happens in a private copy, so other holders of the old block see no change.
  VersionVector fresh = to_vv();
  raise_all(fresh.map_, other.entries());
  *this = from_entries(fresh.entries());
}

void VersionVector::assign(const ImVersionVector& other) {
  const auto e = other.entries();
  map_.assign(e.begin(), e.end());
}

VersionVector ImVersionVector::to_vv() const {
  VersionVector out;
  const auto e = entries();
  // The shared entries are already sorted by peer, so they become the version's own block
  // directly.
  out.map_.assign(e.begin(), e.end());
  return out;
}

// Prints stored counters unchanged, including those below 1, so two versions that compare equal
// can give different texts. An empty version gives VersionVector({}).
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
