// The map part of the history cache: every write to every key of every Map container, ordered so
// that the writes to one key lie together in (lamport, peer) order. A write names its operation
// by counter and leaves the value in the change store; only writes seeded from the state at the
// shallow root, which have no operation, hold their value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/common/ids.h"
#include "crdt/common/value_register.h"
#include "crdt/common/value.h"
#include "crdt/op/change_op.h"
#include "crdt/version/version_vector.h"

namespace vorn {

// The value of a recorded write: the operation (peer of the entry, this counter) carries it, or
// the entry holds it (none for a key deleted at the shallow root).
struct StoredValue {
  Counter counter = 0;
};
using InlineValue = std::shared_ptr<const std::optional<VornValue>>;
using HistoryValue = std::variant<StoredValue, InlineValue>;

// Whether `vv` holds a recorded write: a held value always, a stored one when its counter is
// below the version's counter for its peer (0 for a peer the version lacks).
bool history_value_visible(const HistoryValue& value, PeerID peer, const VersionVector& vv);

struct MapHistoryEntry {
  ContainerIdx container;
  std::uint32_t key = 0;  // the key's number in `MapHistoryCache::keys`
  Lamport lamport = 0;
  PeerID peer = 0;
  HistoryValue value;
};

// (container, key, lamport, peer), all unsigned; the value takes no part.
struct MapHistoryOrder {
  bool operator()(const MapHistoryEntry& a, const MapHistoryEntry& b) const;
};

// One operation as the cache records it: the counter and Lamport time recorded are those of
// unit `start` of the operation.
struct OpView {
  const ChangeOp* op = nullptr;
  PeerID peer = 0;
  Lamport lamport = 0;  // of the operation's first unit
  std::uint32_t start = 0;

  Counter counter_at_start() const { return op->counter + static_cast<Counter>(start); }
  Lamport lamport_at_start() const { return lamport + start; }
};

class MapHistoryCache {
 public:
  // The key's number, registering the key when new.
  std::uint32_t intern_key(const InternalString& key);
  std::optional<std::uint32_t> key_number(const InternalString& key) const;
  const InternalString& key(std::uint32_t number) const { return keys_.values().at(number); }

  // A map set; any other content is a fault. An entry equal in its order keys stays as it was.
  void record_op(const OpView& view);
  // A key's value at the shallow root (none: the key was deleted there) and its last write.
  void record_from_state(ContainerIdx container, const InternalString& key, std::optional<VornValue> value,
                         PeerID peer, Lamport lamport);
  // The last-writer-wins winner among the writes to the key that `vv` holds, walking down from the
  // newest write; none when the version holds none of them.
  const MapHistoryEntry* last_entry_at(ContainerIdx container, std::uint32_t key, const VersionVector& vv) const;

  std::size_t size() const { return entries_.size(); }

 private:
  KeyValueRegister keys_;  // every key met, numbered in order of first use
  std::set<MapHistoryEntry, MapHistoryOrder> entries_;
};

}  // namespace vorn
