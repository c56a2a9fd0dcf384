/*
 * Each map question stops at the first entry that meets its condition, so the order of the
 * unordered map never changes the answer. Ranges and walk items are compared in 64 bits, which
 * keeps counters at the 32-bit ends from wrapping.
 */
#include "crdt/version/version_queries.h"

#include <algorithm>
#include <limits>

namespace vorn {

namespace {

template <class Pred>
bool any_entry(const PeerCounterMap& ids, Pred&& pred) {
  return std::any_of(ids.begin(), ids.end(), [&](const auto& e) { return pred(e.first, e.second); });
}

}  // namespace

bool any_id_not_in_version(const PeerCounterMap& ids, const VersionVector& v) {
  return any_entry(ids, [&](PeerID p, Counter c) {
    const auto end = v.get(p);
    return c < 0 || !end || *end <= c;
  });
}

bool any_id_not_in_first_knowing(const PeerCounterMap& ids, const VersionVector& a, const VersionVector& b) {
  return any_entry(ids, [&](PeerID p, Counter c) {
    auto x = a.get(p);
    // Only a missing entry in `a` lets `b` decide: with a[p] = 2, b[p] = 9 and c = 3 the answer is
    // true.
    if (!x) x = b.get(p);
    return c >= x.value_or(0);
  });
}

bool any_id_in_im_version(const PeerCounterMap& ids, const ImVersionVector& iv) {
  if (iv.size() == 0) return false;
  return any_entry(ids, [&](PeerID p, Counter c) {
    const auto end = iv.get(p);
    return c >= 0 && end && *end > c;
  });
}

bool any_id_is_head(const PeerCounterMap& ids, const Frontiers& f) {
  if (f.empty()) return false;
  return any_entry(ids, [&](PeerID p, Counter c) { return f.contains(ID{p, c}); });
}

bool version_range_holds(const VersionRange& range, const ID& id) {
  auto it = range.find(id.peer);
  if (it == range.end()) return false;
  const auto [start, end] = it->second;
  // In 64 bits, so that end - 1 and end + 1 cannot wrap.
  const std::int64_t c = id.counter;
  if (start < end) return start <= c && c <= std::int64_t{end} - 1;
  // The pair (5, 2) holds 5, 4 and 3; an equal pair (2, 2) would need 3 <= c <= 2, so it holds
  // nothing.
  return std::int64_t{end} + 1 <= c && c <= start;
}

Counter WalkItem::last() const {
  const std::int64_t l = std::int64_t{first} + length - 1;
  return static_cast<Counter>(std::clamp<std::int64_t>(l, std::numeric_limits<Counter>::min(),
                                                       std::numeric_limits<Counter>::max()));
}

void drop_covered_walk_items(std::vector<WalkItem>& items, const WalkItem& x) {
  // Copied first: x may be one of the items.
  const PeerID peer = x.peer;
  const std::int64_t lo = x.first;
  // Left unclamped, so a cover of the largest counter still has an end above it.
  const std::int64_t hi = std::int64_t{x.first} + x.length;
  // Only the last counter decides: under a cover of 4 to 7, an item spanning 0 to 4 goes, while
  // one spanning 6 to 8 stays.
  std::erase_if(items, [&](const WalkItem& item) {
    const std::int64_t c = item.last();
    return item.peer == peer && lo <= c && c < hi;
  });
}

}  // namespace vorn
