// Questions and bookkeeping over maps from peer to counter, each entry read as the operation id
// (peer, counter): whether such ids lie in a version, and which of them fall in a version range.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/common/ids.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {

using PeerCounterMap = std::unordered_map<PeerID, Counter>;

// Each is true at the first entry (p, c) that meets its condition; all are false for no entries.
// c < 0, or v lacks p, or v[p] <= c.
bool any_id_not_in_version(const PeerCounterMap& ids, const VersionVector& v);
// c >= x, with x = a[p] when a has p, else b[p] when b has p, else 0.
bool any_id_not_in_first_knowing(const PeerCounterMap& ids, const VersionVector& a, const VersionVector& b);
// c >= 0 and iv[p] > c.
bool any_id_in_im_version(const PeerCounterMap& ids, const ImVersionVector& iv);
// (p, c) is a head of f.
bool any_id_is_head(const PeerCounterMap& ids, const Frontiers& f);

// Per peer, a pair of counters (start, end); start above end names the range backwards.
using VersionRange = std::unordered_map<PeerID, std::pair<Counter, Counter>>;

// Whether (p, c) lies in the range: start <= c < end, or for a backward pair end < c <= start.
bool version_range_holds(const VersionRange& range, const ID& id);

// For every id of `ids` inside `range`, appends `v` to `out[id]`; returns `count` plus the number
// of ids appended.
template <class IdSet>
std::uint64_t record_ids_in_range(const IdSet& ids, const VersionRange& range, std::map<ID, std::vector<ID>>& out,
                                  const ID& v, std::uint64_t count) {
  for (const ID& id : ids) {
    if (!version_range_holds(range, id)) continue;
    out[id].push_back(v);
    ++count;
  }
  return count;
}

// An item of a walk over change history: `length` counters of `peer` from `first`, and what the
// walk keeps for it (released when the item is dropped).
struct WalkItem {
  PeerID peer = 0;
  Counter first = 0;
  Counter length = 0;
  std::shared_ptr<const void> hold;

  // first + length - 1, held at the ends of the 32-bit range when it would pass them.
  Counter last() const;
};

// Removes, keeping the order of the rest, every item of x's peer whose last counter lies in
// [x.first, x.first + x.length).
void drop_covered_walk_items(std::vector<WalkItem>& items, const WalkItem& x);

}  // namespace vorn
