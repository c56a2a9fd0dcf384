// A map's diff: the keys it changes, each with its new value (none for a removal) and the
// (lamport, peer) of the write. Composing keeps, per key, the later write.
#pragma once

#include <map>
#include <optional>

#include "crdt/common/ids.h"
#include "crdt/common/value.h"

namespace vorn {

struct MapValue {
  std::optional<VornValue> value;  // none: the key was removed
  Lamport lamp = 0;
  PeerID peer = 0;
};

struct MapDelta {
  std::map<InternalString, MapValue> updated;

  // Folds `other` in: a key new to this delta is taken; for a key in both the greater
  // (lamport, peer) wins, and an equal pair keeps this delta's entry.
  void compose(const MapDelta& other) {
    for (const auto& [key, v] : other.updated) {
      auto [it, fresh] = updated.try_emplace(key, v);
      if (fresh) continue;
      const MapValue& w = it->second;
      if (v.lamp > w.lamp || (v.lamp == w.lamp && v.peer > w.peer)) it->second = v;
    }
  }
};

}  // namespace vorn
