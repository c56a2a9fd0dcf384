// Versions named by counter ends: for every peer, one past the last counter the version reaches
// (the exclusive end of its counters). Over trimmed history that end counts the operations below
// the root as well, so it is not how many operations are held. A counter below 1 means the same as
// no entry; merges never store one.
//
// A document has few peers and a version is read far more often than it grows, so the entries are
// a short block sorted by peer, the first few held inside the version (version_entries.h): a
// look-up is a short scan of one block, a copy of a version of a few peers allocates nothing,
// and walking two versions side by side needs no look-ups at all. Callers see the entries only as
// a sorted sequence of (peer, counter) pairs, never as a container they could change.
// `ImVersionVector` is the same content behind a shared, copy-on-write handle, so that holding a
// version per DAG node costs one reference count per copy; its entries live in the same block as
// that count, so making one costs a single allocation.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crdt/common/ids.h"
#include "crdt/version/version_entries.h"

namespace vorn {

class ImVersionVector;

class VersionVector {
 public:
  // The entries, sorted by peer, one per peer. `Map` is the name older callers know it by.
  using Entries = VersionEntries;
  using Map = Entries;

  VersionVector() = default;
  // A peer named twice keeps its first counter.
  VersionVector(std::initializer_list<std::pair<const PeerID, Counter>> entries);

  std::optional<Counter> get(PeerID peer) const;
  // The counter read as the rules read it: 0 when absent or below 1. Inline: replays and walks
  // read it for nearly every step.
  Counter counter_of(PeerID peer) const {
    const Counter* c = find(peer);
    return c && *c > 0 ? *c : 0;
  }
  bool contains(PeerID peer) const { return find(peer) != nullptr; }
  // Drops every entry, keeping the storage for the next version built here.
  void clear() { map_.clear(); }
  // Room for `peers` entries, so that a version built entry by entry allocates once.
  void reserve(std::size_t peers) { map_.reserve(peers); }
  void set(PeerID peer, Counter counter);
  // Raises the counter of `peer` to `counter` when it reads lower (absent or below 1 reads as 0),
  // with one look-up; a counter below 1 changes nothing.
  void raise(PeerID peer, Counter counter) {
    if (counter <= 0) return;
    if (Counter* held = counter_slot(peer)) {
      if (*held < counter) *held = counter;
      return;
    }
    insert_absent(peer, counter);
  }
  // The stored counter of `peer`, to read and raise in place with one look-up; null when absent.
  // Valid until the next change of this version's peers.
  Counter* counter_slot(PeerID peer) { return scan(map_, peer); }
  void remove(PeerID peer);
  bool includes(const ID& id) const { return id.counter >= 0 && id.counter < counter_of(id.peer); }

  void merge(const VersionVector& other);
  void extend(const ImVersionVector& other);
  // Becomes equal to `other`, reusing the storage this one holds (a scratch version set once per
  // replayed change).
  void assign(const ImVersionVector& other);
  VersionVector intersection(const VersionVector& other) const;
  void intersect_with(const VersionVector& other);
  // (what this has beyond `other`, what `other` has beyond this).
  std::pair<std::vector<IdSpan>, std::vector<IdSpan>> diff(const VersionVector& other) const;
  // In place: each counter becomes the smaller of it and other's, both raised to 0 first; zero
  // entries go. An empty `other` empties this.
  void intersect_clamped(const VersionVector& other);
  // The spans this has beyond `other`, {peer, other's counter (0 when absent or below 0), end},
  // in peer order; `append_spans_beyond` adds them to `out`.
  std::vector<IdSpan> spans_beyond(const VersionVector& other) const;
  void append_spans_beyond(const VersionVector& other, std::vector<IdSpan>& out) const;
  // {peer, 0, end} for every entry with an end above 0.
  std::vector<IdSpan> spans_from_zero() const;
  // `start` plus how many operations this has beyond `other`.
  std::uint64_t uncovered_len(const VersionVector& other, std::uint64_t start = 0) const;
  std::partial_ordering partial_cmp(const VersionVector& other) const;
  friend bool operator==(const VersionVector& a, const VersionVector& b);
  // The partial order of versions: a <= b when b holds every operation a holds; two versions
  // that each hold operations the other lacks compare neither way.
  friend std::partial_ordering operator<=>(const VersionVector& a, const VersionVector& b) { return a.partial_cmp(b); }

  // Every entry, in ascending peer order.
  const Entries& entries() const { return map_; }
  std::size_t size() const { return map_.size(); }

 private:
  friend class ImVersionVector;
  // Versions hold a handful of peers: a scan of one short block beats a search. Both are read on
  // every operation a replay places, so they are inline.
  const Counter* find(PeerID peer) const { return scan(map_, peer); }
  template <class E>
  static auto scan(E& entries, PeerID peer) -> decltype(&entries.front().second) {
    for (auto& entry : entries) {
      if (entry.first >= peer) return entry.first == peer ? &entry.second : nullptr;
    }
    return nullptr;
  }
  // Adds `peer`, which this version does not hold, in its place.
  void insert_absent(PeerID peer, Counter counter);
  Entries map_;
};

class ImVersionVector {
 public:
  ImVersionVector() = default;
  static ImVersionVector from_vv(const VersionVector& vv);
  // The same, taking the entries of a version that is not needed afterwards.
  static ImVersionVector from_vv(VersionVector&& vv);

  std::optional<Counter> get(PeerID peer) const;
  void insert(PeerID peer, Counter counter);
  void extend(const ImVersionVector& other);
  VersionVector to_vv() const;
  std::size_t size() const { return size_; }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [p, c] : entries()) f(p, c);
  }

 private:
  friend class VersionVector;
  using Entry = std::pair<PeerID, Counter>;
  std::span<const Entry> entries() const { return {data_.get(), size_}; }
  static ImVersionVector from_entries(std::span<const Entry> entries);
  // Null when empty.
  std::shared_ptr<const Entry[]> data_;
  std::size_t size_ = 0;
};

// VersionVector({7: 3, 9: 1}): each peer with its counter, sorted by peer.
std::string debug_text(const VersionVector& vv);

}  // namespace vorn
