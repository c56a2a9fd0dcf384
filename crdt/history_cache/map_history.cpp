/*
 * Keeps map writes in one ordered set and finds which write to a key wins at a given version. Both
 * recording calls number the key through the shared register, and a lookup takes that number, so
 * it must come from the same cache. The lookup bounds the key's run in the set and tests its
 * writes from the newest down.
 */
#include "crdt/history_cache/map_history.h"

#include <limits>
#include <tuple>

#include "crdt/common/fault.h"

namespace vorn {

bool history_value_visible(const HistoryValue& value, PeerID peer, const VersionVector& vv) {
  // The version's counter is an exclusive end: at 5, counter 4 is visible and counter 5 is not.
  if (const auto* stored = std::get_if<StoredValue>(&value)) return stored->counter < vv.counter_of(peer);
  return true;
}

bool MapHistoryOrder::operator()(const MapHistoryEntry& a, const MapHistoryEntry& b) const {
  return std::tie(a.container.raw, a.key, a.lamport, a.peer) < std::tie(b.container.raw, b.key, b.lamport, b.peer);
}

std::uint32_t MapHistoryCache::intern_key(const InternalString& key) {
  return keys_.register_value(key);
}

std::optional<std::uint32_t> MapHistoryCache::key_number(const InternalString& key) const {
  return keys_.position_of(key);
}

void MapHistoryCache::record_op(const OpView& view) {
  const auto* set = std::get_if<MapSet>(&view.op->content);
  check(set != nullptr, "internal error: entered unreachable code");
  entries_.insert(MapHistoryEntry{view.op->container, intern_key(set->key), view.lamport_at_start(), view.peer,
                                  StoredValue{view.counter_at_start()}});
}

void MapHistoryCache::record_from_state(ContainerIdx container, const InternalString& key,
                                        std::optional<VornValue> value, PeerID peer, Lamport lamport) {
  // A deleted key still gets an entry, holding an empty optional, so a lookup can tell a deletion
  // from a key with no visible write (null).
  entries_.insert(MapHistoryEntry{container, intern_key(key), lamport, peer,
                                  std::make_shared<const std::optional<VornValue>>(std::move(value))});
}

const MapHistoryEntry* MapHistoryCache::last_entry_at(ContainerIdx container, std::uint32_t key,
                                                      const VersionVector& vv) const {
  // The bounds span every lamport and peer of this key; their values are fillers, since the order
  // ignores them.
  const MapHistoryEntry low{container, key, 0, 0, StoredValue{}};
  const MapHistoryEntry high{container, key, std::numeric_limits<Lamport>::max(), std::numeric_limits<PeerID>::max(),
                             StoredValue{}};
  const auto first = entries_.lower_bound(low);
  for (auto it = entries_.upper_bound(high); it != first;) {
    --it;
    if (history_value_visible(it->value, it->peer, vv)) return &*it;
  }
  return nullptr;
}

}  // namespace vorn
